// SPDX-License-Identifier: GPL-2.0-or-later
// The hall in the desktop program: the challenge asked for at the start, each
// new record's replay into the outbox, the sender's start and end, and
// `floksi --submit`. main.cpp and the SDL host's end call these.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hall_client/client.h"

namespace hall_client {

// How long the start may wait for the hall's challenge, all told.
constexpr long kChallengeWaitMs = 500;

// Asks the hall at `hall_url` for a challenge, in a thread of its own, so the
// window opens meanwhile.
void AskForChallenge(const std::string& hall_url);
// The challenge, if the hall gave one within kChallengeWaitMs of the asking;
// waits for what is left of that time. Nothing when none was asked for.
std::optional<Challenge> TakeChallenge();

// From now on each new record's replay (kept by the recorder, which must be
// hearing the game's news already) also goes into the outbox, with the token
// of `challenge` beside it, and the sender sends what is there.
void SendNewRecords(const std::string& hall_url, const std::optional<Challenge>& challenge);

// The program ends: a replay kept at the end goes into the outbox too, and
// the sender stops at once. Nothing when no hall was set.
void AtProgramEnd();

// floksi --submit: sends each file now and prints "FILE: ID STATE",
// "FILE: refused: REASON" or "FILE: not sent: REASON". The exit code: 0 when
// the hall acknowledged every one, 1 otherwise.
int SubmitNow(const std::string& hall_url, const std::vector<std::string>& files);

}  // namespace hall_client
