// SPDX-License-Identifier: GPL-2.0-or-later
// The monkey's short run: a few fixed seeds of random play through every
// screen, with the game's state checked at every poll. The long run is
// `make soak`. A failing seed prints itself; play it again with
//   FLOKSI_MONKEY_SEED=N [FLOKSI_MONKEY_EVENTS=M] floksi_tests --gtest_filter=Monkey.Replay
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "monkey/monkey.h"

namespace {

constexpr uint64_t kEvents = 20000;  // commands per seed
constexpr const char* kReplay =
    "FLOKSI_MONKEY_SEED=%u floksi_tests --gtest_filter=Monkey.Replay";

MonkeyCounts PlaySeeds(uint32_t first, uint32_t count, uint64_t events) {
  InstallMonkeyCrashReport(kReplay);
  MonkeyCounts all;
  for (uint32_t seed = first; seed < first + count; ++seed) {
    std::printf("monkey: seed %u, %llu events\n", seed, static_cast<unsigned long long>(events));
    std::fflush(stdout);
    MonkeyResult r = PlayMonkeySeed(seed, events);
    EXPECT_EQ(r.fault, "") << "seed " << seed;
    std::printf("monkey: seed %u: %s\n", seed, CountsLine(r.counts).c_str());
    all.Add(r.counts);
  }
  return all;
}

class MonkeyPlay : public ::testing::TestWithParam<uint32_t> {};

// Each seed alone, so ctest plays them side by side.
TEST_P(MonkeyPlay, RandomPlayKeepsEveryInvariantAndEndsOnlyByTheProgramsOwnExits) {
  PlaySeeds(GetParam(), 1, kEvents);
}

INSTANTIATE_TEST_SUITE_P(Seeds, MonkeyPlay, ::testing::Range(1u, 21u));

// The checks mean something only where the streams get: together a few
// seeds must have seen every screen, every way out, a record saved and read
// again at the next start, and commands arriving while a turn was on trial.
TEST(Monkey, StreamsReachEveryScreenAndEveryExit) {
  MonkeyCounts n = PlaySeeds(101, 3, kEvents);
  EXPECT_GT(n.titles, 0u);
  EXPECT_GT(n.menus, 0u);
  EXPECT_GT(n.instructions, 0u);
  EXPECT_GT(n.boss_screens, 0u);
  EXPECT_GT(n.speed_rounds, 0u);
  EXPECT_GT(n.score_rounds, 0u);
  EXPECT_GT(n.name_entries, 0u);
  EXPECT_GT(n.saves, 0u);
  EXPECT_GT(n.loads_of_saved, 0u);
  EXPECT_GT(n.quits, 0u);
  EXPECT_GT(n.boss_exits, 0u);
  EXPECT_GT(n.ran_out, 0u);
  EXPECT_GT(n.trial_moments, 0u);
  EXPECT_GT(n.round_polls, 0u);
}

TEST(Monkey, Replay) {
  const char* seed = std::getenv("FLOKSI_MONKEY_SEED");
  if (!seed) GTEST_SKIP() << "set FLOKSI_MONKEY_SEED to play one seed again";
  const char* events = std::getenv("FLOKSI_MONKEY_EVENTS");
  PlaySeeds(static_cast<uint32_t>(std::strtoul(seed, nullptr, 10)), 1,
            events ? std::strtoull(events, nullptr, 10) : kEvents);
}

}  // namespace
