// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/sound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "support/scripted.h"

namespace {

// Checks the sound routines against the script's virtual clock and its log of speaker changes, so
// pitches and times are compared exactly. The fanfare is measured by how long it takes, the warble
// by each tone's pitch and start, and the full key buffer by its beeps. SoundOn is set inside the
// scripted body, before the sound it governs can occur.
TEST(PlayFanfare, ItsWaitsAddUpAtEachTempoAndItEndsSilent) {
  // The total is not simply proportional to the tempo: 20 and 40 give 112 ms per unit, but 30
  // gives 111, so each has its own number.
  struct Case {
    int16_t tempo;
    uint64_t total_us;
  } cases[] = {{20, 2240000}, {30, 3330000}, {40, 4480000}};
  for (const Case& c : cases) {
    uint64_t took = 0;
    RunWithScript({"wait 10000"}, [&] {
      SoundOn = 1;
      PlayFanfare(c.tempo);
      took = ScriptNowUs();
    });
    EXPECT_EQ(took, c.total_us) << c.tempo;
    ASSERT_FALSE(ScriptSpeakerLog().empty());
    EXPECT_FALSE(ScriptSpeakerLog().back().on);
  }
}

TEST(PlayFanfare, WithTheSoundOffTakesNoTimeAndMakesNoSound) {
  // Starts at 1 so that the 0 expected below can only come from the clock.
  uint64_t took = 1;
  RunWithScript({}, [&] {
    SoundOn = 0;
    PlayFanfare(40);
    took = ScriptNowUs();
  });
  EXPECT_EQ(took, 0u);
  EXPECT_TRUE(ScriptSpeakerLog().empty());
}

// The buffer holds 15 keys. Each further one beeps once, so 17 keys give two beeps, all at 100 ms
// because no wait separates the keys.
TEST(KeyBuffer, AKeyIntoAFullBufferBeepsOnlyWhileTheSoundIsOn) {
  struct Case {
    int16_t sound_on;
    int keys;
    size_t beeps;
  } cases[] = {{1, 15, 0}, {1, 16, 1}, {1, 17, 2}, {0, 17, 0}};
  for (const Case& c : cases) {
    std::vector<std::string> lines = {"wait 100"};
    for (int k = 0; k < c.keys; ++k) lines.emplace_back("key a");
    lines.emplace_back("wait 100");
    // These pointers refer to the strings in lines, which must not change until the run is over.
    std::vector<const char*> raw;
    for (const std::string& l : lines) raw.push_back(l.c_str());
    RunWithScript(raw, [&] {
      SoundOn = c.sound_on;
      WaitMs(1000);  // reads no key meanwhile
    });
    size_t beeps = 0;
    for (const SpeakerChange& s : ScriptSpeakerLog()) {
      if (!s.beep) continue;
      ++beeps;
      EXPECT_EQ(s.us, 100000u);
    }
    EXPECT_EQ(beeps, c.beeps) << c.keys << " keys, sound " << c.sound_on;
  }
}

// The raised pitches are cut to whole hertz: 131 gives 137.55 and 134.93, played as 137 and 134.
// The second argument is not the total length: 320 gives sixty tones of 8 ms, 480 ms in all.
TEST(Warble, CyclesThePitchFiveAndThreePercentUp) {
  struct Case {
    int16_t f;
    uint16_t up5, up3;
  } cases[] = {{123, 129, 126}, {131, 137, 134}, {147, 154, 151},
               {165, 173, 169}, {184, 193, 189}, {196, 205, 201}};
  for (const Case& c : cases) {
    RunWithScript({}, [&] {
      Warble(c.f, 320);
      ToneOff();
    });
    const auto& log = ScriptSpeakerLog();
    // Stops the test on a wrong count, since the loop below indexes the log without checking.
    ASSERT_EQ(log.size(), 61u);  // sixty tones, then the caller's ToneOff
    for (int i = 0; i < 60; ++i) {
      uint16_t want = i % 3 == 0 ? c.f : i % 3 == 1 ? c.up5 : c.up3;
      EXPECT_EQ(log[i].hz, want) << c.f << " tone " << i;
      EXPECT_EQ(log[i].us, uint64_t(i) * 8000);  // 320 div 40 = 8 ms each
    }
  }
}

}  // namespace
