// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/boss.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/graphics/graph.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "support/scripted.h"

namespace {

// Rows count from 0 here. Blanks at the end are cut off, so an empty row compares equal to "".
std::string TextRow(int row) {
  std::string s;
  for (int c = 0; c < kTextColumns; ++c) s += static_cast<char>(TextChar(c, row));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST(BossScreen, EnterBringsThePictureBackPixelForPixelWithTheCallersTextStyle) {
  struct Case {
    int16_t style;
    int16_t font, mx, dx;
  } cases[] = {{0, SmallFont, 2, 3}, {1, DefaultFont, 1, 1}, {2, SmallFont, 1, 1}};
  for (const Case& c : cases) {
    ResetGraphLibrary();
    uint8_t before[kVideoBytes];
    std::string prompt[5];
    RunWithScript({"wait 10", "type abc", "key F1", "key Space", "key Enter", "wait 5000"}, [&] {
      StartUp();
      // Copied after StartUp has drawn and before the boss screen covers it.
      std::memcpy(before, VideoMemory, sizeof before);
      // Cleared so that the 13 below can only come from the Enter that leaves the boss screen; the
      // keys before it must not end it.
      LastKey = NoKey;
      BossScreen(c.style);
      EXPECT_EQ(LastKey, 13);
      EXPECT_EQ(CurrentVideoMode, VideoMode::Graphics);
      // The even rows take 8000 bytes from 0 and the odd rows 8000 from 8192, so the picture ends
      // at 8192 + 8000 = 16192.
      EXPECT_EQ(std::memcmp(before, VideoMemory, 16192), 0);
      EXPECT_EQ(Graph.font, c.font);
      EXPECT_EQ(Graph.mx, c.mx);
      EXPECT_EQ(Graph.dx, c.dx);
      EXPECT_EQ(Graph.colour, 3);  // the rest is back at its defaults
    }, Quiet());
  }
}

TEST(BossScreen, ShowsTheFakePromptAndEscEndsTheProgramThere) {
  ResetGraphLibrary();
  int code = RunWithScript({"wait 10", "key Esc", "wait 10", "type dir", "key Up", "key Esc"},
                           [] { Main(); }, Quiet());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(LastLineBeforeEnd(), "");  // no farewell line
  EXPECT_EQ(CurrentVideoMode, VideoMode::Text);
  const char* rows[] = {"", "C:\\TP\\TPROF>ddir", "Bad command or file name", "", "C:\\TP\\TPROF>"};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(TextRow(r), rows[r]) << r;
  // The cursor counts from 1: the prompt is 12 characters long, so it stands in column 13, and row
  // 5 is TextRow's row 4.
  EXPECT_EQ(TextCursorColumn(), 13);
  EXPECT_EQ(TextCursorRow(), 5);
}

}  // namespace
