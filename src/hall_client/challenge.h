// SPDX-License-Identifier: GPL-2.0-or-later
// A challenge of the hall, and the rules for keeping one at hand: what the
// game (which takes one as a round starts) and floksi-send (which asks for
// them) both go by.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hall_client {

// A challenge of the hall: the seed to start the game with, and the token that
// goes with each replay of that run, so the hall can tell it issued the seed.
struct Challenge {
  std::string token;
  uint32_t seed = 0;
};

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
// without a hall: what is held, since when (steady milliseconds, the machine's
// monotonic clock, which the game and floksi-send share), and whether a round
// took it.
struct HeldChallenge {
  std::optional<Challenge> challenge;
  int64_t asked_ms = 0;  // when the asking that brought it began
  bool used = false;
};
// Whether a round starting at `now_ms` may take what is held.
bool IsFresh(const HeldChallenge& held, int64_t now_ms);
// Whether a new one should be asked for at `now_ms`, with the menu shown or not.
bool WantsAnother(const HeldChallenge& held, int64_t now_ms, bool menu_shown);
// Now on the monotonic clock, in milliseconds.
int64_t SteadyMs();

}  // namespace hall_client
