// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/poll_pacing.h"

#include <gtest/gtest.h>

namespace {

// Polls of a loop that finds nothing, 100 us apart, the clock read at `clock_us`.
uint64_t FirstRest(PollPacer& p, uint64_t start_us, bool news = false) {
  for (uint64_t t = start_us; t < start_us + 2000; t += 100) {
    if (uint64_t until = p.Poll(t, news)) return until;
    p.PollEnded(t);
  }
  return 0;
}

TEST(PollPacer, RestsUntilTheNextHundredthAfterAFewEmptyPolls) {
  PollPacer p;
  p.ClockRead(123400);
  p.PollEnded(123400);
  EXPECT_EQ(FirstRest(p, 123500), 130000u);  // the fourth empty poll rests
}

TEST(PollPacer, AClockUnreadForASecondRestsUntilAnInputOrAWhile) {
  PollPacer p;
  p.ClockRead(0);
  p.PollEnded(2000000);
  uint64_t until = FirstRest(p, 2000100);
  EXPECT_EQ(until, 2000400u + 100000u);
}

TEST(PollPacer, NewsOrWorkBetweenPollsStartsTheCountAgain) {
  PollPacer p;
  p.ClockRead(0);
  p.PollEnded(0);
  EXPECT_EQ(FirstRest(p, 100, /*news=*/true), 0u);  // always something new: never a rest
  // Three empty polls, then work of the program (a gap, a poll that counts
  // for nothing), then three more: no rest; the fourth after the gap rests.
  PollPacer q;
  q.ClockRead(0);
  q.PollEnded(0);
  for (uint64_t t : {100u, 200u, 300u, 5000u, 5100u, 5200u, 5300u}) {
    EXPECT_EQ(q.Poll(t, false), 0u) << t;
    q.PollEnded(t);
  }
  EXPECT_EQ(q.Poll(5400, false), 10000u);
}

}  // namespace
