// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/instructions.h"

#include <gtest/gtest.h>

#include "platform/graphics/graph.h"
#include "platform/pc/video.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

// Runs the instructions screen under scripted keys and checks what ends it and what it leaves in
// the shared shell state. The first test calls StartUp and ShowInstructions directly and tells a
// return from endless waiting by a flag and the exit code; the second goes through Main, into the
// screen with F3 and back to the menu.
struct Case {
  const char* what;
  std::vector<const char*> script;
  bool returned;
  // SoundOn afterwards. Quiet starts it at 0, so one F9 gives 1 and two give 0 again.
  int16_t sound;
};

TEST(ShowInstructions, OnlySpaceOrAScanCodeOf32EndsIt) {
  Case cases[] = {
      {"Space", {"key Space"}, true, 0},
      {"Alt+D has scan code 32", {"key Alt+D"}, true, 0},
      {"other keys are read and ignored", {"type xyz", "key Enter", "key F1", "wait 3000"}, false, 0},
      {"F9 flips the sound", {"key F9", "key Space"}, true, 1},
      {"F9 twice leaves it", {"key F9", "key F9", "key Space"}, true, 0},
      {"Esc, Enter: back and still waiting", {"key Esc", "key Enter", "wait 3000"}, false, 0},
      {"Esc, Enter, Space", {"key Esc", "key Enter", "key Space"}, true, 0},
  };
  for (const Case& c : cases) {
    ResetGraphLibrary();
    bool returned = false;
    std::vector<const char*> script = {"wait 10"};
    script.insert(script.end(), c.script.begin(), c.script.end());
    script.push_back("wait 100");
    int code = RunWithScript(script, [&] {
      StartUp();
      ShowInstructions();
      returned = true;
      // Both ways out leave 32 here: Space as its character, Alt+D as the scan code read after its
      // 0.
      EXPECT_EQ(LastKey, 32);
    }, Quiet());
    EXPECT_EQ(returned, c.returned) << c.what;
    EXPECT_EQ(code, c.returned ? 0 : 124) << c.what;
    EXPECT_EQ(SoundOn, c.sound) << c.what;
  }
}

TEST(ShowInstructions, BringsTheMenuBackAndTheNextInputPauses) {
  ResetGraphLibrary();
  uint64_t quit_read_at = 0;
  RunWithScript({"wait 10", "key F3", "wait 200", "key Space", "type Й"}, [&] {
    Main();
  }, Quiet());
  // Space comes at 210 ms and Й right behind it with no wait, so the time beyond 210 ms is the
  // pause.
  quit_read_at = ScriptNowUs();
  // Space left in LastKey makes the next ReadInput wait 250 ms.
  EXPECT_GE(quit_read_at, 210000u + 250000u);
}

}  // namespace
