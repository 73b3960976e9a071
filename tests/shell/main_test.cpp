// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/main.h"

#include <gtest/gtest.h>

#include "platform/graphics/graph.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

// Drives the program from Main or StartUp with scripted keys and checks how it starts and ends.
// RunMain resets the graphics library, starts with a parameter, so that the title is skipped and
// the sound is off, and gives the exit code. The tests then read the shared shell state, the video
// mode and the last text line, which stay readable after the run. Quitting gives 0, Ctrl+Break
// 255.
MachineSetup WithParameter() {
  MachineSetup s;
  s.parameters = {"x"};
  return s;
}

int RunMain(const std::vector<const char*>& script, MachineSetup setup = WithParameter()) {
  ResetGraphLibrary();
  return RunWithScript(script, [] { Main(); }, setup);
}

// Й is byte 137, and Ctrl+F11 sends 0 and then 137; both must quit. The characters ;, <, = and C
// in the third script are bytes 59, 60, 61 and 67, the scan codes of F1, F2, F3 and F9, and must
// do nothing when typed.
TEST(MainLoop, TheQuitKeyEndsWithTheFarewellLine) {
  struct Case {
    const char* what;
    std::vector<const char*> script;
  } cases[] = {
      {"the capital Й", {"type Й"}},
      {"an extended key with scan code 137", {"key Ctrl+F11"}},
      {"after keys that do nothing", {"type ;<=C", "key Enter", "key Space", "key Up", "type Й"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunMain(c.script), 0) << c.what;
    EXPECT_EQ(LastLineBeforeEnd(), "Program terminate normally.") << c.what;
    EXPECT_EQ(CurrentVideoMode, VideoMode::Text);
    const char* farewell = "Program terminate normally.";
    for (int i = 0; farewell[i]; ++i) EXPECT_EQ(TextChar(i, 0), farewell[i]);
  }
}

TEST(MainLoop, F9FlipsTheSoundButTheSameCharacterTypedDoesNot) {
  struct Case {
    std::vector<const char*> script;
    int16_t sound;
  } cases[] = {
      {{"key F9", "type Й"}, 1},
      {{"key F9", "key F9", "type Й"}, 0},
      {{"type C", "type Й"}, 0},  // "C" is byte 67, F9's scan code
  };
  for (const Case& c : cases) {
    RunMain(c.script);
    EXPECT_EQ(SoundOn, c.sound);
  }
}

// Exit code 0 is the proof that 137 still quits after a lone 0: without a quit the runner would
// stop the program with 124.
TEST(MainLoop, AScanCodeLeftPendingIsReadAsAPlainKey) {
  // The plain byte 137 quits; the lower-case й (169) is nothing.
  EXPECT_EQ(RunMain({"type й", "byte 0", "wait 10", "type Й"}), 0);
}

// The start without a parameter is run in title_test.cpp, where SoundOn ends at 1.
TEST(StartUp, AParameterMeansSoundOffAndNoneMeansSoundOn) {
  RunMain({"type Й"});
  EXPECT_EQ(SoundOn, 0);
  EXPECT_EQ(Rank, 1);
  EXPECT_EQ(Debut, 1);
  EXPECT_EQ(SelectedField, 1);
  EXPECT_EQ(DriverNumber, 1);
  EXPECT_EQ(ModeNumber, 0);
  ASSERT_NE(VideoSave, nullptr);
}

TEST(StartUp, TheMouseIsSetUpForTheMenusThresholds) {
  // A pointer put far down and right stops at the ranges set at start (639, 349).
  MouseRegisters r;
  ResetGraphLibrary();
  RunWithScript({}, [&] {
    StartUp();
    // Function 4 places the pointer at (cx, dx); 2000 lies past both ranges, so function 3 must
    // read back the two maxima.
    r.ax = 4, r.cx = 2000, r.dx = 2000;
    MouseCall(r);
    r.ax = 3;
    MouseCall(r);
  }, WithParameter());
  EXPECT_EQ(r.cx, 639);
  EXPECT_EQ(r.dx, 349);
}

}  // namespace

namespace {

TEST(CtrlBreak, EndsTheProgramWith255AtTheNextKeyReadOrTextWrite) {
  struct Case {
    const char* what;
    std::vector<const char*> script;
    VideoMode mode;
  } cases[] = {
      // The menu polls without reading; the break comes with the next key read.
      {"in the menu, at the next key", {"wait 500", "key Ctrl+Break", "wait 100", "key a"},
       VideoMode::Graphics},
      {"in the instructions, waiting for a key", {"wait 500", "key F3", "wait 300", "key Ctrl+Break"},
       VideoMode::Graphics},
      {"on the boss screen", {"wait 500", "key Esc", "wait 50", "key Ctrl+Break"},
       VideoMode::Text},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RunMain(c.script), 255) << c.what;
    EXPECT_EQ(LastLineBeforeEnd(), "") << c.what;
    EXPECT_EQ(CurrentVideoMode, c.mode) << c.what;  // no going back to the text mode
  }
}

}  // namespace
