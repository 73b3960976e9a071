// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/kit/poll_pacing.h"

namespace {

constexpr uint64_t kHundredthUs = 10000;
// Empty polls in a row before a rest. After a rest the program gets that many
// to look at what changed (a round reads the keyboard and the clock in each
// pass) before the next one.
constexpr int kPollsBeforeRest = 4;
// A poll this long after the one before follows some work of the program: it
// starts a new count.
constexpr uint64_t kWorkGapUs = 1000;
// The clock unread this long: the program cannot see the hundredths go by.
constexpr uint64_t kClockQuietUs = 1000000;
constexpr uint64_t kQuietRestUs = 100000;

}  // namespace

uint64_t PollPacer::Poll(uint64_t now_us, bool news, uint64_t watched_us) {
  if (news || now_us - last_poll_end_us_ > kWorkGapUs) {
    empty_polls_ = 0;
    return 0;
  }
  if (++empty_polls_ < kPollsBeforeRest) return 0;
  if (now_us - last_clock_read_us_ >= kClockQuietUs) return now_us + kQuietRestUs;
  uint64_t next_hundredth = (now_us / kHundredthUs + 1) * kHundredthUs;
  return watched_us > next_hundredth ? watched_us : next_hundredth;
}
