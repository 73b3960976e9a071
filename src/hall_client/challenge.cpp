// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall_client/challenge.h"

#include <chrono>

namespace hall_client {

// Judges a held challenge by its age: an unused one may seed a round for 5000 ms, but is due for
// replacement sooner.
bool IsFresh(const HeldChallenge& held, int64_t now_ms) {
  return held.challenge && !held.used && now_ms >= held.asked_ms &&
         now_ms - held.asked_ms < kChallengeFreshMs;
}

bool WantsAnother(const HeldChallenge& held, int64_t now_ms, bool menu_shown) {
  if (!menu_shown) return false;
  // Asked at 1000, it is replaced from 4000 yet stays fresh through 5999.
  return !held.challenge || held.used || now_ms < held.asked_ms ||
         now_ms - held.asked_ms >= kChallengeRenewMs;
}

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace hall_client
