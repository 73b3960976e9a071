// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/kit/poll_pacing.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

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

TEST(PollPacer, AWatchedHundredthAheadIsRestedUntilOneSoonerIsNot) {
  struct Case {
    uint64_t watched_us, rest_until;
  } cases[] = {
      {0, 130000},        // no watch: the next hundredth
      {950000, 950000},   // a round's step due in 0.82 s: rest until it
      {120000, 130000},   // due within this hundredth: the next one all the same
  };
  for (const Case& c : cases) {
    PollPacer p;
    p.ClockRead(123400);
    p.PollEnded(123400);
    uint64_t until = 0;
    for (uint64_t t = 123500; !until && t < 125000; t += 100) {
      until = p.Poll(t, false, c.watched_us);
      p.PollEnded(t);
    }
    EXPECT_EQ(until, c.rest_until) << c.watched_us;
  }
}

TEST(ClockWatch, GivesTheHostTimeOfTheWatchedHundredthAndForgetsOneDueOrStale) {
  struct Case {
    int32_t start_clock;  // the time of day at host time 0
    uint64_t now_us;
    int32_t watched;
    uint64_t want_us;
  } cases[] = {
      {1000, 0, 1093, 930000},                 // 93 hundredths ahead
      {1000, 455000, 1093, 930000},            // the same watch, half-way there
      {1000, 930000, 1093, 0},                 // reached
      {1000, 940000, 1093, 0},                 // past: it would be a day ahead
      {1000, 0, 1000 + 5000, 0},               // 50 s ahead: no wait of a round
      {kHundredthsPerDay - 10, 0, 30, 400000},  // across midnight
  };
  for (const Case& c : cases) {
    MachineSetup setup;
    setup.start_clock = c.start_clock;
    ResetMachine(setup);
    EXPECT_EQ(ClockWatchedUs(c.now_us), 0u);  // nothing watched after a start
    WatchClockFor(c.watched);
    EXPECT_EQ(ClockWatchedUs(c.now_us), c.want_us) << c.start_clock << " " << c.now_us;
  }
}

}  // namespace

// Keys the program leaves in the buffer (a round reads none while a dropped
// piece falls) are news once: after that its polls rest as if none were there.
TEST(PollPacer, KeysLeftWaitingAreNewsOnlyWhenTheyCome) {
  PollPacer p;
  p.ClockRead(0);
  p.PollEnded(0);
  const struct {
    int waiting;
    bool news;
  } polls[] = {{0, false}, {2, true}, {2, false}, {2, false}, {1, false}, {3, true}, {3, false}};
  for (const auto& poll : polls) EXPECT_EQ(p.NewKeys(poll.waiting), poll.news) << poll.waiting;
  uint64_t rest = 0;
  for (uint64_t t = 100; t < 2000 && !rest; t += 100) {
    rest = p.Poll(t, p.NewKeys(3));
    if (!rest) p.PollEnded(t);
  }
  EXPECT_EQ(rest, 10000u);
}
