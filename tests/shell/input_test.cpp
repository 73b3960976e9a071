// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/input.h"

#include <gtest/gtest.h>

#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "game/shell/shell_state.h"
#include "support/scripted.h"

namespace {

// The mouse ranges StartUp sets, then one ReadInput.
void OneReadInput() {
  // MouseRequest is shared and outlives a run, so the registers are cleared first. Function 8 sets
  // the vertical range and function 7 the horizontal one, minimum in cx and maximum in dx; both
  // must be in place before ReadInput watches the pointer.
  MouseRequest = {};
  MouseRequest.ax = 8, MouseRequest.cx = 0, MouseRequest.dx = 349;
  MouseCall(MouseRequest);
  MouseRequest.ax = 7, MouseRequest.cx = 0, MouseRequest.dx = 639;
  MouseCall(MouseRequest);
  ReadInput();
}

struct Case {
  const char* what;
  std::vector<const char*> script;
  uint8_t key;
  // MouseEventKind as ReadInput leaves it: 1 for a movement, 2 for a button, 0 when the key came
  // from the keyboard.
  int16_t kind;
  int keys_left;  // presses still in the buffer afterwards
};

class ReadInputCases : public ::testing::TestWithParam<Case> {};

// A movement counts only past its threshold: from x = 320 a move of -51 gives 269, below 270, so
// the key is 75 (Left); -50 gives exactly 270, and the call waits on until the a arrives.
TEST_P(ReadInputCases, GivesTheKeyTheInputStandsFor) {
  const Case& c = GetParam();
  // LastKey outlives a row. The middle-button row leaves 32 in it, which would make the next
  // ReadInput pause, so each row starts from NoKey.
  LastKey = NoKey;
  RunWithScript(c.script, OneReadInput);
  EXPECT_EQ(LastKey, c.key) << c.what;
  EXPECT_EQ(MouseEventKind, c.kind) << c.what;
  // An unread press stays counted: the a that lost to the mouse, or the 59 of F1 after its 0 was
  // read.
  EXPECT_EQ(KeysInBuffer(), c.keys_left) << c.what;
}

// The pointer starts each call at (320, 80); a key after a "no event" proves
// the mouse gave nothing.
INSTANTIATE_TEST_SUITE_P(
    Thresholds, ReadInputCases,
    ::testing::Values(
        Case{"left past 270", {"mouse move -51 0"}, 75, 1, 0},
        Case{"exactly 270 is nothing", {"mouse move -50 0", "wait 5", "key a"}, 'a', 0, 0},
        Case{"right past 370", {"mouse move 51 0"}, 77, 1, 0},
        Case{"exactly 370 is nothing", {"mouse move 50 0", "wait 5", "key a"}, 'a', 0, 0},
        Case{"up past 55", {"mouse move 0 -26"}, 72, 1, 0},
        Case{"exactly 55 is nothing", {"mouse move 0 -25", "wait 5", "key a"}, 'a', 0, 0},
        Case{"down past 105", {"mouse move 0 26"}, 80, 1, 0},
        Case{"exactly 105 is nothing", {"mouse move 0 25", "wait 5", "key a"}, 'a', 0, 0},
        Case{"vertical beats horizontal", {"mouse move -60 -30"}, 72, 1, 0},
        Case{"left button", {"mouse press left"}, 13, 2, 0},
        Case{"right button", {"mouse press right"}, 27, 2, 0},
        Case{"middle button", {"mouse press middle"}, 32, 2, 0},
        Case{"a button beats a movement", {"mouse move 0 40", "mouse press left"}, 13, 2, 0},
        Case{"two buttons are nothing",
             {"mouse press left", "mouse press right", "wait 5", "key b"}, 'b', 0, 0},
        Case{"left and middle are nothing",
             {"mouse press left", "mouse press middle", "wait 5", "key b"}, 'b', 0, 0},
        Case{"a mouse event wins over a waiting key", {"key a", "mouse move 0 -30"}, 72, 1, 1},
        Case{"an extended key leaves its scan code", {"key F1"}, 0, 0, 1},
        Case{"a plain key", {"type Й"}, 137, 0, 0}));

TEST(ReadInput, PausesAfterEnterEscAndSpaceOnly) {
  struct Pause {
    uint8_t before;
    bool pauses;
  } cases[] = {{13, true}, {27, true}, {32, true}, {7, false}, {0, false}, {'a', false}};
  for (const Pause& p : cases) {
    LastKey = p.before;
    uint64_t returned_at = 0;
    // The z is due at time 0, so the time at return is the pause itself.
    RunWithScript({"key z"}, [&] {
      OneReadInput();
      returned_at = ScriptNowUs();
    });
    EXPECT_EQ(LastKey, 'z');
    if (p.pauses)
      EXPECT_GE(returned_at, 250000u) << int(p.before);
    else
      EXPECT_LT(returned_at, 1000u) << int(p.before);
  }
}

TEST(ReadInput, WithoutAMouseDriverWaitsForTheKeyboard) {
  LastKey = NoKey;
  MachineSetup no_mouse;
  no_mouse.mouse = false;
  // With a driver the movement alone would end the call, as y would fall below 55. Here the q, 20
  // ms later, must be what ends it.
  RunWithScript({"mouse move -100 -100", "mouse press left", "wait 20", "key q"}, OneReadInput,
                no_mouse);
  EXPECT_EQ(LastKey, 'q');
  EXPECT_EQ(MouseEventKind, 0);
}

}  // namespace
