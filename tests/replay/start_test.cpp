// SPDX-License-Identifier: GPL-2.0-or-later
// A round's start in the second format: the generator's state follows from
// its seed and draws alone, and what the format leaves out (the picture, the
// graphics library, the mouse, the speaker) changes nothing a round does.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hosts/script/host_script.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "replay/file.h"
#include "replay/playback.h"

namespace {

TEST(RandomOrigin, AJumpGivesTheStateOfThatManyDraws) {
  for (uint32_t seed : {0u, 1u, 4320000u, 0xFFFFFFFFu}) {
    MachineSetup setup;
    setup.seed_given = true;
    setup.seed = seed;
    ResetMachine(setup);
    SeedRandom();
    uint64_t drawn = 0;
    for (uint64_t draws : {0ull, 1ull, 2ull, 37ull, 1000ull, 4096ull}) {
      for (; drawn < draws; ++drawn) RandomBelow(12);
      RandomOrigin now = CurrentRandomOrigin();
      EXPECT_EQ(now.source, SeedSource::Given);
      EXPECT_EQ(now.draws, draws);
      EXPECT_EQ(RandomStateAfter(seed, draws), now.state) << "seed " << seed << ", " << draws << " draws";
    }
  }
}

TEST(RandomOrigin, ASeedFromTheClockIsTheClockAtTheStart) {
  MachineSetup setup;
  setup.start_clock = 12 * 360000 + 34;
  ResetMachine(setup);
  RunScripted(ScriptRun{setup}, [] { SeedRandom(); });
  RandomOrigin o = CurrentRandomOrigin();
  EXPECT_EQ(o.source, SeedSource::Clock);
  EXPECT_EQ(o.seed, static_cast<uint32_t>(setup.start_clock));
  EXPECT_EQ(o.state, RandomStateAfter(o.seed, 0));
}

std::vector<std::string> FirstFormatRounds() {
  std::vector<std::string> paths;
  for (const auto& e : std::filesystem::directory_iterator(FLOKSI_SOURCE_DIR "/tests/replays/corpus")) {
    ReplayFile f;
    std::string why;
    if (ReadReplay(e.path().string(), f, why) == ReplayRead::Ok && f.format == 1 &&
        f.kind == ReplayKind::Round)
      paths.push_back(e.path().string());
  }
  return paths;
}

// The corpus's rounds of the first format kept the whole machine. Played from
// only what the second format keeps, each plays to the same outcome.
TEST(RoundStart, WhatTheSecondFormatLeavesOutChangesNothingARoundDoes) {
  std::vector<std::string> paths = FirstFormatRounds();
  ASSERT_GE(paths.size(), 3u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    ReplayFile f;
    std::string why;
    ASSERT_EQ(ReadReplay(path, f, why), ReplayRead::Ok) << why;
    for (bool derive : {false, true}) {
      ScriptRun run;
      run.machine = f.setup;
      run.replay = true;
      run.quiet = true;
      PlayOptions options;
      options.derive_start = derive;
      EXPECT_EQ(RunScripted(run, [&] { PlayReplay(f, options); }), 0) << ReplayFailure();
      RoundOutcome got;
      ASSERT_TRUE(PlayedOutcome(got));
      EXPECT_EQ(OutcomeDifference(f.outcome, got), "") << (derive ? "derived start" : "kept start");
    }
  }
}

// And the picture drawn again is the screen the player saw when the round
// began, but for the menu's column: there the round draws its well at once,
// and the focus colour of a label the arrows moved is not kept.
TEST(RoundStart, ThePictureDrawnAgainIsTheScreenTheRoundStartedFrom) {
  for (const std::string& path : FirstFormatRounds()) {
    SCOPED_TRACE(path);
    ReplayFile f;
    std::string why;
    ASSERT_EQ(ReadReplay(path, f, why), ReplayRead::Ok) << why;
    RoundStart start;
    ASSERT_TRUE(StartOfFirstFormat(f, start));
    ResetMachine(f.setup);
    ASSERT_TRUE(RestoreMachineState(f.machine_state));
    std::vector<uint8_t> kept(VideoMemory, VideoMemory + kVideoBytes);
    ResetMachine(f.setup);
    RunScripted(ScriptRun{f.setup}, [&] { EnterRoundStart(start); });
    int differ = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; x += 4) {
        if (x + 3 >= 102 && x <= 217) continue;  // the menu's column
        int i = (y & 1) * 8192 + (y >> 1) * 80 + (x >> 2);
        differ += kept[i] != VideoMemory[i];
      }
    EXPECT_EQ(differ, 0) << "bytes of the picture beside the menu differ";
  }
}

}  // namespace
