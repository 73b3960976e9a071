// SPDX-License-Identifier: GPL-2.0-or-later
// The outbox: new records' replays on their way to the hall, one file each
// in $XDG_STATE_HOME/floksi/outbox/ (NAME.replay; NAME.written beside it, when
// it was dropped in, in milliseconds since 1970 UTC; and NAME.token when the
// round was seeded by the hall's challenge). The game drops files in;
// floksi-send (send/sender.h) sends them and keeps each until the hall
// acknowledges it. A file is in the outbox before anything is sent, so that
// whatever becomes of the sending, the next start finds it there.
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

// The outbox's own files, which the sender (floksi-send) reads and moves.
constexpr const char* kReplayEnd = ".replay";
constexpr const char* kTokenEnd = ".token";
constexpr const char* kAnswerEnd = ".answer";
constexpr const char* kWrittenEnd = ".written";
bool EndsWith(const std::string& s, const char* end);
// `bytes` into a new hidden file in the folder `dir`, flushed; its name in
// `temp`. False with errno set.
bool WriteTemp(int dir, std::span<const uint8_t> bytes, std::string& temp);
// Whether `name` is in the folder `dir`, whatever it is (a link is not followed).
bool Exists(int dir, const std::string& name);

}  // namespace hall_client
