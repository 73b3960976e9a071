// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/drawing_kit/drawing_kit.h"

#include <gtest/gtest.h>

#include "platform/graphics/graph.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

// Floods the whole 320 by 200 screen with one colour, so that a test can tell the pixels a later
// call painted from those it left alone.
void Paint(int colour) {
  SetFillStyle(SolidFill, colour);
  Bar(0, 0, 319, 199);
}

// The boxes the game draws and exactly the areas they paint.
TEST(OpenBox, PaintsTheAreasTheScreensRelyOn) {
  // The expected edges follow from the parity of each span. An even one is painted to its end: 299
  // - 243 = 56, so column 299 is filled. An odd one stops a pixel short: 217 - 102 = 115, so the
  // last column is 216. `shown` is the colour read back on a four-colour screen, where 7 reads as
  // 3.
  struct Case {
    int16_t colour, x1, y1, x2, y2;
    int left, top, right, bottom, shown;
  } cases[] = {
      {2, 0, 0, 100, 199, 0, 0, 100, 198, 2},        {2, 219, 0, 319, 199, 219, 0, 319, 198, 2},
      {1, 102, 0, 217, 199, 102, 0, 216, 198, 1},    {0, 105, 0, 214, 195, 105, 0, 213, 194, 0},
      {7, 219, 0, 319, 199, 219, 0, 319, 198, 3},    {7, 0, 0, 100, 199, 0, 0, 100, 198, 3},
      {0, 243, 126, 299, 174, 243, 126, 299, 174, 0}, {0, 24, 126, 80, 174, 24, 126, 80, 174, 0},
  };
  for (const Case& c : cases) {
    RunWithScript({}, [&] {
      EnterGraphics();
      // Always a different colour from `shown` (3 gives 0, 0 gives 1), so a pixel missed inside
      // the box counts as wrong just as one painted outside it does.
      int background = (c.shown + 1) % 4;
      Paint(background);
      OpenBox(c.colour, c.x1, c.y1, c.x2, c.y2);
      int wrong = 0;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
          bool inside = x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
          if (GetPixel(x, y) != (inside ? c.shown : background)) ++wrong;
        }
      EXPECT_EQ(wrong, 0) << "OpenBox(" << c.colour << ", " << c.x1 << ", " << c.y1 << ", "
                          << c.x2 << ", " << c.y2 << ")";
    });
  }
}

TEST(OpenBox, TheWellFrameLeavesABorderOpenAtTheTop) {
  RunWithScript({}, [] {
    EnterGraphics();
    Paint(2);
    OpenBox(1, 102, 0, 217, 199);
    OpenBox(0, 105, 0, 214, 195);
    for (int y = 0; y <= 198; ++y) {
      // The second box covers columns 105 to 213 of the first, which leaves three columns of frame
      // on either side: 102 to 104 and 214 to 216.
      for (int x : {102, 104, 214, 216}) ASSERT_EQ(GetPixel(x, y), 1) << x << "," << y;
      ASSERT_EQ(GetPixel(217, y), 2);  // never painted
    }
    for (int x = 105; x <= 213; ++x) {
      // Both boxes start at row 0, so the inner one reaches the top edge and no frame is left
      // above it.
      EXPECT_EQ(GetPixel(x, 0), 0);
      EXPECT_EQ(GetPixel(x, 194), 0);
      for (int y = 195; y <= 198; ++y) ASSERT_EQ(GetPixel(x, y), 1);
      EXPECT_EQ(GetPixel(x, 199), 2);
    }
  });
}

// Ten clicks whose pitch range narrows, a 1 ms pause after each whatever the
// sound, and ten random numbers taken either way.
TEST(OpenBox, ClicksTenTimesAndTakesTenRandomNumbersWithOrWithoutSound) {
  // Indexed by the sound switch: the random number drawn right after the box in each run.
  uint16_t after[2];
  for (int16_t sound : {0, 1}) {
    MachineSetup setup;
    // Both runs must start from the same seed, or the two numbers compared at the end would say
    // nothing.
    setup.seed_given = true;
    setup.seed = 99;
    RunWithScript({}, [&] {
      EnterGraphics();
      SeedRandom();
      SoundOn = sound;
      uint64_t start = ScriptNowUs();
      OpenBox(1, 102, 0, 217, 199);
      EXPECT_EQ(ScriptNowUs() - start, 10000u);
      after[sound] = RandomBelow(60000);
    }, setup);
    const auto& log = ScriptSpeakerLog();
    if (sound == 0) {
      EXPECT_TRUE(log.empty());
      continue;
    }
    // Each audible click is switched on and off at the same moment; clicks of
    // 18 Hz or less make no sound.
    ASSERT_EQ(log.size() % 2, 0u);
    for (std::size_t i = 0; i < log.size(); i += 2) {
      EXPECT_TRUE(log[i].on);
      EXPECT_FALSE(log[i + 1].on);
      EXPECT_EQ(log[i].us, log[i + 1].us);
      int step = 10 - static_cast<int>(log[i].us / 1000);  // g = 10 at 0 ms, 9 at 1 ms...
      // The bound falls with the step: under 1000 Hz for the click at 0 ms, under 100 Hz for the
      // one at 9 ms.
      EXPECT_LT(log[i].hz, 100 * step);
      EXPECT_GT(log[i].hz, 18);
    }
  }
  // Equal next numbers mean that the generator stood at the same point after the silent box as
  // after the audible one.
  EXPECT_EQ(after[0], after[1]);
}

TEST(DrawCell, MapsWellCellsToSquaresAndClipsAtTheTop) {
  struct Case {
    int16_t col, row;
    // A cell is 7 pixels square on a pitch of 8, with left = 8 * col + 92 and top = 8 * row - 45.
    // Row 5 would start at -5, so only its rows 0 and 1 remain on the screen.
    int left, top, right, bottom;
  } cases[] = {{2, 5, 108, 0, 114, 1}, {14, 29, 204, 187, 210, 193}, {8, 7, 156, 11, 162, 17}};
  for (const Case& c : cases) {
    RunWithScript({}, [&] {
      EnterGraphics();
      SetFillStyle(SolidFill, 2);
      DrawCell(c.col, c.row);
      int painted = 0;
      for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
          if (GetPixel(x, y)) {
            ++painted;
            EXPECT_TRUE(x >= c.left && x <= c.right && y >= c.top && y <= c.bottom) << x << "," << y;
          }
      // No painted pixel lies outside the rectangle, so a count equal to its area means that it is
      // filled without holes.
      EXPECT_EQ(painted, (c.right - c.left + 1) * (c.bottom - c.top + 1));
    });
  }
}

// Corners in half-cell units around five cells in a row: the outermost cells, at -2 and 2, reach
// to 2 * -2 - 1 = -5 and 2 * 2 + 1 = 5. Vertices count from 1.
PieceOutline StraightOutline() {
  PieceOutline o;
  o.n = 4;
  o.vertex[1] = {-5, -1};
  o.vertex[2] = {-5, 1};
  o.vertex[3] = {5, 1};
  o.vertex[4] = {5, -1};
  return o;
}

PieceCells StraightCells() {
  PieceCells c;
  for (int i = 1; i <= 5; ++i) c.x[i] = static_cast<int16_t>(i - 3), c.y[i] = 0;
  return c;
}

TEST(DrawOutline, RunsAlongTheGapsAroundTheCellsAndErasesWithoutTouchingThem) {
  RunWithScript({}, [] {
    EnterGraphics();
    FillPiece(StraightCells(), 8, 7, 1);
    // FillPiece leaves its fill style for whoever draws next.
    EXPECT_EQ(Graph.fill_pattern, SolidFill);
    EXPECT_EQ(Graph.fill_colour, 1);
    DrawOutline(StraightOutline(), 8, 7, 15);
    // The reference cell (8, 7) has its centre at (159, 14) and a half cell is 4 pixels, so the
    // corners fall at 159 ± 20 and 14 ± 4, in the one-pixel gaps beside the squares.
    for (int x = 139; x <= 179; ++x) {
      EXPECT_EQ(GetPixel(x, 10), 3);
      EXPECT_EQ(GetPixel(x, 18), 3);
    }
    for (int y = 10; y <= 18; ++y) {
      EXPECT_EQ(GetPixel(139, y), 3);
      EXPECT_EQ(GetPixel(179, y), 3);
    }
    for (int sq : {140, 148, 156, 164, 172})
      for (int x = sq; x <= sq + 6; ++x)
        for (int y = 11; y <= 17; ++y) ASSERT_EQ(GetPixel(x, y), 1);
    DrawOutline(StraightOutline(), 8, 7, 0);
    int cells = 0, other = 0;
    // A black pixel adds nothing to either count; `other` catches whatever is left of the outline.
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) (GetPixel(x, y) == 1 ? cells : other) += GetPixel(x, y) != 0;
    EXPECT_EQ(cells, 5 * 49);
    EXPECT_EQ(other, 0);
  });
}

TEST(OutlinedText, DrawsTheInkInsideAHaloOfOnePixel) {
  RunWithScript({}, [] {
    EnterGraphics();
    SetTextStyle(SmallFont, HorizDir, 1);
    SetColor(1);
    OutTextXY(50, 50, "СЧЕТ"_cp866);
    // The plain text is drawn first to learn which pixels are ink; the outlined text is then
    // checked against that list.
    std::vector<std::pair<int, int>> ink;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x)
        if (GetPixel(x, y)) ink.push_back({x, y});
    ClearDevice();
    OutlinedText(2, 3, 50, 50, "СЧЕТ"_cp866);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        bool is_ink = std::find(ink.begin(), ink.end(), std::make_pair(x, y)) != ink.end();
        bool near_ink = false;
        for (auto [ix, iy] : ink) near_ink |= std::abs(ix - x) <= 1 && std::abs(iy - y) <= 1;
        // Ink is tested first, since an ink pixel is also near ink, namely itself. Diagonal
        // neighbours belong to the halo too.
        ASSERT_EQ(GetPixel(x, y), is_ink ? 3 : near_ink ? 2 : 0) << x << "," << y;
      }
  });
}

}  // namespace
