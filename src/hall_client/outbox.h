// SPDX-License-Identifier: GPL-2.0-or-later
// The outbox: new records' replays on their way to the hall, one file each
// in $XDG_STATE_HOME/floksi/outbox/ (NAME.replay; NAME.written beside it, when
// it was dropped in, in milliseconds since 1970 UTC; and NAME.token when the
// round was seeded by the hall's challenge). A thread of its own
// sends them and keeps each until the hall acknowledges it; the game's thread
// only drops files in and pokes it, and never waits on it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace hall_client {

constexpr const char* kRefusedFolder = "refused";  // in the outbox: what the hall will never take

// $XDG_STATE_HOME/floksi/outbox, or empty when there is no such place.
std::string OutboxFolder();

// Puts a replay into `folder` (made if missing) under `name` (NAME.replay),
// with the challenge's `token` beside it when there is one, and the moment it
// was written: each file written under a hidden name of its own, flushed, and
// renamed, the replay last, so that the sender never sees a replay without
// its token, nor half a file.
// A name taken gets "-2", "-3"... False and why.
bool DropIntoOutbox(const std::string& folder, const std::string& name,
                    std::span<const uint8_t> bytes, const std::string& token, std::string& why);

// The sender: a thread that sends what is in `folder` to the hall at
// `hall_url`, oldest name first, and again whenever poked. An acknowledged
// replay is removed; one the hall will never take goes to refused/ with the
// hall's answer beside it (NAME.answer); a busy or absent hall is asked again
// after its Retry-After, or after a pause that grows with each failure.
void StartSender(const std::string& hall_url, const std::string& folder);
// Something new is in the outbox. Never waits.
void PokeSender();
// Stops the sender at once, a request in flight abandoned (its file stays for
// the next start). Waits a moment at most.
void StopSender();

}  // namespace hall_client
