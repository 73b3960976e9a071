// SPDX-License-Identifier: GPL-2.0-or-later
// A round seeded from a hall's challenge: the machine seeds the generator
// again from it as the round starts, for that round only; the round's replay
// keeps that start; and the desktop takes only a fresh challenge for a round.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "hall_client/desktop.h"
#include "platform/base/bytes.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "platform/pc/pc.h"
#include "records/record_dir.h"
#include "replay/file.h"
#include "replay/recorder.h"
#include "game/shell/main.h"
#include "support/record_round.h"
#include "support/scripted.h"

namespace {

bool Same(const RandomOrigin& a, const RandomOrigin& b) {
  return a.source == b.source && a.seed == b.seed && a.draws == b.draws && a.state == b.state;
}
std::string Text(const RandomOrigin& o) {
  return "source " + std::to_string(static_cast<int>(o.source)) + ", seed " +
         std::to_string(o.seed) + ", draws " + std::to_string(o.draws) + ", state " +
         std::to_string(o.state);
}

RandomOrigin HeardAtStart;
void NoteStart() {
  HeardAtStart = CurrentRandomOrigin();
}

// Whoever listens to the round's start (the recorder) hears the new origin.
class RoundSeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = outside::GameNewsHeard();
    outside::GameNews news;
    news.round_starts = NoteStart;
    outside::HearGameNews(news);
    MachineSetup setup;
    setup.seed_given = true;
    setup.seed = 7;
    ResetMachine(setup);
    SeedRandom();
    for (int i = 0; i < 5; ++i) RandomBelow(12);
  }
  void TearDown() override {
    outside::HearGameNews(saved_);
    SetRoundSeedSource(nullptr);
  }
  // A round starts: what its listener heard, checked against what the machine holds.
  static RandomOrigin Round() {
    RoundStarts();
    EXPECT_TRUE(Same(HeardAtStart, CurrentRandomOrigin()));
    for (int i = 0; i < 3; ++i) RandomBelow(12);  // the round draws
    return HeardAtStart;
  }
  static RandomOrigin Challenge(uint32_t seed) {
    return {SeedSource::Challenge, seed, 0, RandomStateAfter(seed, 0)};
  }
  outside::GameNews saved_;
};

TEST_F(RoundSeedTest, OnlyTheRoundAfterASeedIsSetStartsFromIt) {
  const RandomOrigin before = CurrentRandomOrigin();
  EXPECT_TRUE(Same(Round(), before)) << "without a seed a round draws on from the program's";

  SetRoundSeed(99);
  RandomBelow(12);  // what is drawn between the setting and the round changes nothing
  EXPECT_TRUE(Same(Round(), Challenge(99))) << Text(HeardAtStart);
  EXPECT_FALSE(RoundSeedIsSet());

  const RandomOrigin after = CurrentRandomOrigin();
  EXPECT_TRUE(Same(Round(), after)) << "a challenge serves one round: " << Text(HeardAtStart);
  EXPECT_EQ(after.source, SeedSource::Challenge);
  EXPECT_EQ(after.draws, 3u);
  EXPECT_EQ(after.state, RandomStateAfter(99, 3));

  SetRoundSeed(5);
  ResetMachine(MachineSetup{});
  EXPECT_FALSE(RoundSeedIsSet()) << "a new program starts with no challenge";
}

bool SourceGives = false;
int SourceAsked = 0;
bool Source(uint32_t& seed) {
  ++SourceAsked;
  seed = 1234;
  return SourceGives;
}

TEST_F(RoundSeedTest, TheHostsSourceIsAskedAtEachStartWithoutASeedSet) {
  SetRoundSeedSource(Source);
  SourceAsked = 0;
  SourceGives = false;
  const RandomOrigin before = CurrentRandomOrigin();
  EXPECT_TRUE(Same(Round(), before)) << "a source without a seed leaves the round as it was";
  SourceGives = true;
  EXPECT_TRUE(Same(Round(), Challenge(1234))) << Text(HeardAtStart);
  SetRoundSeed(77);
  EXPECT_TRUE(Same(Round(), Challenge(77))) << "a seed set goes first";
  EXPECT_EQ(SourceAsked, 2);
}

// A record's round, seeded from `round_seed` when `set`.
int PlayARecord(uint32_t round_seed, bool set) {
  return RunWithScript(
      RecordRoundScript(),
      [&] {
        if (set) SetRoundSeed(round_seed);  // as a host does once the machine is up
        Main();
      },
      Quiet());
}

std::vector<uint8_t> OnlyKeptReplay() {
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(kReplayFolder)) kept.push_back(e.path());
  EXPECT_EQ(kept.size(), 1u);
  if (kept.empty()) return {};
  std::ifstream in(kept[0], std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The start as a replay's file holds it: the seed's source, the seed, the
// draws since, the state.
std::vector<uint8_t> StartBytes(const RandomOrigin& o) {
  ByteWriter w;
  w.U8(static_cast<uint8_t>(o.source));
  w.U32(o.seed);
  w.U64(o.draws);
  w.U32(o.state);
  return w.Bytes();
}

bool Holds(const std::vector<uint8_t>& file, const std::vector<uint8_t>& part) {
  return std::search(file.begin(), file.end(), part.begin(), part.end()) != file.end();
}

class RoundSeedReplayTest : public RecordDirTest {
 protected:
  void SetUp() override {
    RecordDirTest::SetUp();
    RecordFiles = RecordFileServices();
    KeepReplays(true);
    WriteEasyTables();
  }
};

// The record's replay starts where the challenge put the generator: source
// 2, its seed, no draw, the seeded state.
TEST_F(RoundSeedReplayTest, ARoundFromAChallengeKeepsItsStartInItsReplay) {
  ASSERT_EQ(PlayARecord(31337, true), 0);
  const std::vector<uint8_t> file = OnlyKeptReplay();
  EXPECT_TRUE(
      Holds(file, StartBytes({SeedSource::Challenge, 31337, 0, RandomStateAfter(31337, 0)})))
      << "the replay does not start from the challenge's seed";
}

// Without one the round starts as it always did, from the clock's seed.
TEST_F(RoundSeedReplayTest, ARoundWithoutAChallengeStartsAsAlways) {
  ASSERT_EQ(PlayARecord(0, false), 0);
  std::vector<std::filesystem::path> kept;
  for (const auto& e : std::filesystem::directory_iterator(kReplayFolder)) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  ReplayFile f;
  std::string why;
  ASSERT_EQ(ReadReplay(kept[0].string(), f, why), ReplayRead::Ok) << why;
  EXPECT_EQ(f.start.random.source, SeedSource::Clock);
  EXPECT_EQ(f.start.random.seed, static_cast<uint32_t>(f.setup.start_clock));
  EXPECT_EQ(f.start.random.state, RandomStateAfter(f.start.random.seed, f.start.random.draws));
}

// The desktop's rules for the challenge it holds: a round takes only one
// asked for within the last few seconds and not taken before; another is
// asked for while the menu shows once the one held is old or taken.
TEST(FreshChallenge, ARoundTakesOnlyAFreshUntakenOne) {
  using hall_client::HeldChallenge;
  const hall_client::Challenge c{"t", 1};
  const int64_t at = 100000;
  struct Case {
    const char* what;
    HeldChallenge held;
    int64_t now;
    bool fresh, wanted;  // wanted with the menu shown; never without
  } cases[] = {
      {"none held", {std::nullopt, 0, false}, at, false, true},
      {"just come", {c, at, false}, at, true, false},
      {"taken", {c, at, true}, at + 10, false, true},
      {"due for renewal, still good",
       {c, at, false},
       at + hall_client::kChallengeRenewMs,
       true,
       true},
      {"one moment too old", {c, at, false}, at + hall_client::kChallengeFreshMs - 1, true, true},
      {"too old", {c, at, false}, at + hall_client::kChallengeFreshMs, false, true},
      {"from the future", {c, at, false}, at - 1, false, true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(hall_client::IsFresh(k.held, k.now), k.fresh) << k.what;
    EXPECT_EQ(hall_client::WantsAnother(k.held, k.now, true), k.wanted) << k.what;
    EXPECT_FALSE(hall_client::WantsAnother(k.held, k.now, false))
        << k.what << ": asked for outside the menu";
  }
}

}  // namespace
