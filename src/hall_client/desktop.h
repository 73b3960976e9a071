// SPDX-License-Identifier: GPL-2.0-or-later
// The hall in the desktop program: a fresh challenge held for each round, each
// new record's replay into the outbox with the token of the challenge its
// round started from, the sender's start and end, and `floksi --submit`.
// main.cpp and the SDL host call these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hall_client/client.h"

namespace hall_client {

// How long one request for a challenge may take, all told.
constexpr long kChallengeWaitMs = 500;
// A challenge serves a round that starts within this long of its asking (by
// the local clock: the hall issued it after we asked): the hall witnesses a
// round only when it began within seconds of the issue. One older than
// kChallengeRenewMs is replaced while the menu is shown, so that a fresh one
// is at hand whenever the player starts a round; a failed asking is tried
// again after kChallengeRetryMs.
constexpr long kChallengeFreshMs = 5000;
constexpr long kChallengeRenewMs = 3000;
constexpr long kChallengeRetryMs = 5000;
// How long the mark of a round's end may take on its way: the hall takes the
// well's end from the moment it arrives, so one that comes later than this
// would help the round little.
constexpr long kRoundEndWaitMs = 3000;

// The challenges' own small state, kept apart so that its rules can be tested
// without a hall: what is held, since when (steady milliseconds), and whether
// a round took it.
struct HeldChallenge {
  std::optional<Challenge> challenge;
  int64_t asked_ms = 0;  // when the asking that brought it began
  bool used = false;
};
// Whether a round starting at `now_ms` may take what is held.
bool IsFresh(const HeldChallenge& held, int64_t now_ms);
// Whether a new one should be asked for at `now_ms`, with the menu shown or not.
bool WantsAnother(const HeldChallenge& held, int64_t now_ms, bool menu_shown);

// From now on the hall at `hall_url` is asked for challenges in a thread of
// its own, and each round that starts with a fresh one is seeded by it (the
// machine's round seed); the game is never kept waiting for it.
void StartChallenges(const std::string& hall_url);
// The screen in front changed: challenges are asked for only while the title
// or the menu shows, where a round may start next.
void ScreenShown(bool menu);

// From now on each new record's replay (kept by the recorder, which must be
// hearing the game's news already) also goes into the outbox, with the token
// of the challenge its round started from, and the sender sends what is there;
// and the moment a round that took a challenge fills its well, the hall is
// told so in the background (SendRoundEnd), so that the name typed after it
// does not count against the round's witness.
void SendNewRecords(const std::string& hall_url);

// The program ends: a replay kept at the end goes into the outbox too, and
// the sender and the asking stop at once. Nothing when no hall was set.
void AtProgramEnd();

// floksi --submit: sends each file now and prints "FILE: ID STATE",
// "FILE: refused: REASON" or "FILE: not sent: REASON". The exit code: 0 when
// the hall acknowledged every one, 1 otherwise.
int SubmitNow(const std::string& hall_url, const std::vector<std::string>& files);

}  // namespace hall_client
