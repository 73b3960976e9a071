// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/graphics/graph.h"

#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "platform/graphics/fonts.h"
#include "hosts/script/host_script.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"

namespace {

// Each test starts from a reset machine and a reset library, already switched to the graphics
// mode, so no colour, style or pixel carries over from the test before. Results are read back
// pixel by pixel with GetPixel rather than from video memory.
class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine({});
    ResetGraphLibrary();
    int16_t driver = CGA, mode = CGAC0;
    InitGraph(driver, mode, "");
  }
  // Every pixel of the screen that differs from colour `background`.
  static std::set<std::pair<int, int>> PixelsNot(int background) {
    // A set ignores drawing order and counts a pixel once even where two lines cross, so whole
    // pictures can be compared with ==.
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x)
        if (GetPixel(x, y) != background) out.insert({x, y});
    return out;
  }
};

// Four pixels share a byte, the leftmost in the top two bits, and a row takes 80 bytes. Even rows
// start at 0 and odd rows at 8192. So (5, 3) is the second odd row: byte 8192 + 80 + 5 / 4 = 8192
// + 81, shift 6 - 2 * (5 % 4) = 4.
TEST(VideoLayout, PixelsLieWhereTheCardKeepsThem) {
  struct Case {
    int x, y, byte, shift;
  } cases[] = {{0, 0, 0, 6}, {3, 0, 0, 0}, {0, 1, 8192, 6}, {4, 2, 81, 6},
               {319, 199, 8192 + 99 * 80 + 79, 0}, {5, 3, 8192 + 80 + 1, 4}};
  for (const Case& c : cases) {
    // With all memory zero first, the whole byte can be compared: a stray bit in one of the three
    // neighbouring pixels fails the case too.
    for (uint8_t& b : VideoMemory) b = 0;
    PutPixel(c.x, c.y, 2);
    EXPECT_EQ(VideoMemory[c.byte], 2 << c.shift) << c.x << "," << c.y;
    EXPECT_EQ(GetPixel(c.x, c.y), 2);
  }
}

TEST_F(GraphTest, BarFillsBetweenCornersInAnyOrderBothIncludedAndClipped) {
  struct Case {
    int x1, y1, x2, y2;
    int left, top, right, bottom;  // what must be painted
  } cases[] = {
      {10, 20, 30, 40, 10, 20, 30, 40},      {30, 40, 10, 20, 10, 20, 30, 40},
      {30, 20, 10, 40, 10, 20, 30, 40},      {5, 5, 5, 5, 5, 5, 5, 5},
      {-10, -45, 12, 1, 0, 0, 12, 1},        {300, 190, 400, 250, 300, 190, 319, 199},
      {0, 0, 319, 199, 0, 0, 319, 199},
  };
  for (const Case& c : cases) {
    ClearDevice();
    SetFillStyle(SolidFill, 2);
    Bar(c.x1, c.y1, c.x2, c.y2);
    // The whole picture is compared, so a pixel too many fails as surely as one missing. The
    // clipped case from (-10, -45) to (12, 1) leaves 13 columns by 2 rows, 26 pixels.
    std::set<std::pair<int, int>> want;
    for (int y = c.top; y <= c.bottom; ++y)
      for (int x = c.left; x <= c.right; ++x) want.insert({x, y});
    EXPECT_EQ(PixelsNot(0), want) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2;
  }
  ClearDevice();
  Bar(-20, -20, -1, 100);  // wholly off the screen
  EXPECT_TRUE(PixelsNot(0).empty());
}

// The leftmost pattern column is the high bit. For InterleaveFill at (0, 0) the column is 4, and
// CC is 11001100, whose fifth bit from the left is set, so the pixel takes the fill colour; at (2,
// 0) the column is 6, a clear bit, so it is 0.
TEST_F(GraphTest, PatternsSitOnTheScreenGridAndClearBitsPaintBlack) {
  struct Case {
    int16_t pattern;
    int x, y, colour;
  } cases[] = {
      // InterleaveFill: CC on even rows, 33 on odd rows, column = (x + 4) mod 8
      {InterleaveFill, 0, 0, 3}, {InterleaveFill, 1, 0, 3}, {InterleaveFill, 2, 0, 0},
      {InterleaveFill, 3, 0, 0}, {InterleaveFill, 4, 0, 3}, {InterleaveFill, 6, 0, 0},
      {InterleaveFill, 0, 1, 0}, {InterleaveFill, 2, 1, 3}, {InterleaveFill, 7, 9, 3},
      // WideDotFill: 80 on rows 0 and 4, 08 on rows 2 and 6, nothing on odd rows
      {WideDotFill, 4, 0, 3},    {WideDotFill, 12, 8, 3},   {WideDotFill, 0, 0, 0},
      {WideDotFill, 0, 2, 3},    {WideDotFill, 8, 6, 3},    {WideDotFill, 4, 2, 0},
      {WideDotFill, 4, 1, 0},    {WideDotFill, 4, 4, 3},
      {SolidFill, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SetFillStyle(SolidFill, 1);
    Bar(0, 0, 319, 199);  // clear bits must paint 0, not leave this
    SetFillStyle(c.pattern, 3);
    // This covers four repeats of the pattern across and two down, enough to hold every point in
    // the table, such as (12, 8), which must match (4, 0).
    Bar(0, 0, 31, 15);
    EXPECT_EQ(GetPixel(c.x, c.y), c.colour) << "pattern " << c.pattern << " at " << c.x << "," << c.y;
  }
}

// The limit holds for the fill colour and the line colour alike, so each is set and drawn with
// separately.
TEST_F(GraphTest, ColoursAboveThreeDrawAsThree) {
  SetFillStyle(SolidFill, 7);
  Bar(0, 0, 3, 3);
  EXPECT_EQ(GetPixel(2, 2), 3);
  SetColor(15);
  PointType line[] = {{10, 10}, {20, 10}};
  DrawPoly(2, line);
  EXPECT_EQ(GetPixel(15, 10), 3);
}

TEST_F(GraphTest, DrawPolyJoinsThePointsAndClosesWhenTheFirstIsRepeated) {
  // The outline of the straight piece in the well: a rectangle through four corners.
  PointType box[] = {{139, 10}, {139, 18}, {179, 18}, {179, 10}, {139, 10}};
  SetColor(3);
  // The count is of points, not sides: five points give four sides, the fifth being the first
  // again.
  DrawPoly(5, box);
  std::set<std::pair<int, int>> want;
  for (int x = 139; x <= 179; ++x) want.insert({x, 10}), want.insert({x, 18});
  for (int y = 10; y <= 18; ++y) want.insert({139, y}), want.insert({179, y});
  EXPECT_EQ(PixelsNot(0), want);

  // Without the repeated point the last side is missing; a diagonal ends on its end points.
  ClearDevice();
  PointType open[] = {{0, 0}, {6, 3}};
  DrawPoly(2, open);
  EXPECT_EQ(GetPixel(0, 0), 3);
  EXPECT_EQ(GetPixel(6, 3), 3);
  // A line has one pixel for each step of its longer axis: x runs from 0 to 6, so 7 pixels
  // although y only moves by 3.
  EXPECT_EQ(PixelsNot(0).size(), 7u);
  // Off-screen parts are clipped.
  ClearDevice();
  PointType far[] = {{-50, 5}, {400, 5}};
  DrawPoly(2, far);
  // Of the columns -50 to 400 only 0 to 319 are on the screen, hence 320 pixels in row 5.
  EXPECT_EQ(PixelsNot(0).size(), 320u);
}

TEST_F(GraphTest, DefaultFontCellsHaveTheirTopAtYAndChangeOnlyGlyphPixels) {
  SetFillStyle(SolidFill, 1);
  Bar(0, 0, 319, 199);
  SetColor(0);
  // Black text on a screen of colour 1 shows whether the rest of each cell is left alone: if the
  // cell's background were painted 0, the clear glyph bits would fail below.
  OutTextXY(40, 15, "09:5"_cp866);
  for (int i = 0; i < 4; ++i) {
    // Digits and the colon have the same codes in ASCII and CP866, so the plain literal can index
    // the font table. In each glyph row 0x80 is the leftmost pixel.
    const uint8_t* glyph = DefaultFontBitmap[static_cast<uint8_t>("09:5"[i])];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        EXPECT_EQ(GetPixel(40 + 8 * i + c, 15 + r), (glyph[r] & (0x80 >> c)) ? 0 : 1);
  }
  // Four cells of 8 by 8 from (40, 15) span columns 40 to 71 and rows 15 to 22; nothing beyond
  // them may change.
  std::set<std::pair<int, int>> changed = PixelsNot(1);
  for (auto [x, y] : changed) {
    EXPECT_GE(x, 40);
    EXPECT_LT(x, 72);
    EXPECT_GE(y, 15);
    EXPECT_LT(y, 23);
  }
  EXPECT_FALSE(changed.empty());
}

// The placement rule of the stroked font, at every size the game uses: the
// baseline lies (8 * my) div dy below y, capitals reach 6 units above it, and
// the pen moves on by each advance scaled and truncated.
TEST_F(GraphTest, SmallFontSitsOnItsBaselineAtEverySizeInUse) {
  struct Size {
    int16_t mx, dx, my, dy;
  } sizes[] = {{3, 1, 3, 1}, {2, 3, 1, 1}, {1, 1, 1, 1}, {1, 1, 3, 2}, {3, 2, 2, 1}};
  const StrokeGlyph& h = SmallFontGlyphs['H'];
  ASSERT_NE(h.path, nullptr);
  for (const Size& s : sizes) {
    ClearDevice();
    SetTextStyle(SmallFont, HorizDir, 1);
    SetUserCharSize(s.mx, s.dx, s.my, s.dy);
    SetColor(2);
    OutTextXY(50, 40, "HH"_cp866);
    // Multiplying before dividing matters, since the division truncates. At 3/2 the baseline is 40
    // + 24 / 2 = 52 and the top is 52 - 18 / 2 = 43.
    int baseline = 40 + 8 * s.my / s.dy;
    int top = baseline - 6 * s.my / s.dy;
    // The starting values lie off the screen, so if nothing is drawn they stay as they are and the
    // checks below fail.
    int min_x = 999, max_y = -1, min_y = 999;
    for (auto [x, y] : PixelsNot(0)) {
      min_x = std::min(min_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
      EXPECT_EQ(GetPixel(x, y), 2);
    }
    EXPECT_EQ(max_y, baseline) << s.mx << "/" << s.dx << " " << s.my << "/" << s.dy;
    EXPECT_EQ(min_y, top) << s.mx << "/" << s.dx << " " << s.my << "/" << s.dy;
    EXPECT_EQ(min_x, 50);
    // The second H starts one scaled advance after the first.
    ClearDevice();
    OutTextXY(50, 40, "H"_cp866);
    auto one = PixelsNot(0);
    ClearDevice();
    // The gap is worked out here with the same truncating division the pen should use, so a pen
    // that rounded would put the second H elsewhere.
    OutTextXY(50 + h.advance * s.mx / s.dx, 40, "H"_cp866);
    auto second = PixelsNot(0);
    ClearDevice();
    OutTextXY(50, 40, "HH"_cp866);
    auto both = PixelsNot(0);
    // The pair must equal the two single letters laid over each other, which holds even if their
    // pixels overlap.
    one.insert(second.begin(), second.end());
    EXPECT_EQ(both, one);
  }
}

TEST_F(GraphTest, SmallFontChangesOnlyGlyphPixelsAndSkipsCodesItLacks) {
  SetFillStyle(SolidFill, 1);
  Bar(0, 0, 319, 199);
  SetTextStyle(SmallFont, HorizDir, 1);
  SetColor(3);
  OutTextXY(10, 10, "Рекордсмены"_cp866);
  for (auto [x, y] : PixelsNot(1)) EXPECT_EQ(GetPixel(x, y), 3);
  EXPECT_FALSE(PixelsNot(1).empty());
  // The fill is still solid colour 1, so this wipes the text and gives the missing codes a fresh
  // background.
  Bar(0, 0, 319, 199);
  uint8_t lacking[] = {5, 127, 240, 255};
  OutTextXY(10, 10, PString(lacking, 4));
  EXPECT_TRUE(PixelsNot(1).empty());
}

// The first round calls InitGraph again while graphics are on; the second goes out to text and
// back with SetGraphMode. Both must end in the same state.
TEST_F(GraphTest, InitGraphAndSetGraphModeRestoreTheDefaults) {
  for (int round = 0; round < 2; ++round) {
    SetColor(1);
    SetFillStyle(InterleaveFill, 2);
    SetTextStyle(SmallFont, HorizDir, 1);
    SetUserCharSize(3, 1, 3, 1);
    // Without some pixels on the screen, the later check that it is empty would prove nothing.
    Bar(0, 0, 10, 10);
    if (round == 0) {
      int16_t driver = CGA, mode = CGAC0;
      InitGraph(driver, mode, "");
    } else {
      RestoreCrtMode();
      SetGraphMode(CGAC0);
    }
    EXPECT_EQ(Graph.colour, 3);
    EXPECT_EQ(Graph.fill_pattern, SolidFill);
    EXPECT_EQ(Graph.fill_colour, 3);
    EXPECT_EQ(Graph.font, DefaultFont);
    // The four size factors are packed as decimal digits, so one comparison covers them: 1/1 by
    // 1/1 gives 1111, while the 3/1 by 3/1 set above would give 3131.
    EXPECT_EQ(Graph.mx * 1000 + Graph.dx * 100 + Graph.my * 10 + Graph.dy, 1111);
    EXPECT_TRUE(PixelsNot(0).empty());
    EXPECT_EQ(CurrentVideoMode, VideoMode::Graphics);
  }
}

TEST_F(GraphTest, RestoreCrtModeLeavesAnEmptyTextScreen) {
  Bar(0, 0, 319, 199);
  RestoreCrtMode();
  EXPECT_EQ(CurrentVideoMode, VideoMode::Text);
  for (int row = 0; row < kTextRows; ++row)
    for (int col = 0; col < kTextColumns; ++col) {
      // ASSERT stops at the first wrong cell instead of reporting a whole screen of them.
      ASSERT_EQ(TextChar(col, row), ' ');
      ASSERT_EQ(TextAttr(col, row), 0x07);
    }
}

// Registration works straight after a library reset, before any InitGraph. A negative result means
// refusal, and each kind of image is refused by the other kind's call.
TEST(GraphRegistration, TheBuiltInImagesRegisterAndOthersAreRefused) {
  ResetGraphLibrary();
  EXPECT_GE(RegisterBGIdriver(CgaDriverImage), 0);
  EXPECT_GE(RegisterBGIfont(SmallFontImage), 0);
  EXPECT_LT(RegisterBGIdriver(SmallFontImage), 0);
  EXPECT_LT(RegisterBGIfont(CgaDriverImage), 0);
  EXPECT_LT(RegisterBGIfont(BgiImage{0, 2}), 0);
}

// Drawing without the graphics mode ends the program with code 1 and the
// library's own message, on the text screen and on standard output.
TEST(GraphErrors, DrawingOutsideTheGraphicsModeEndsTheProgram) {
  // The lambdas capture nothing, so they convert to plain function pointers. SetColor is in the
  // list because it needs the graphics mode too, though it paints nothing itself.
  struct Op {
    const char* name;
    void (*draw)();
  } ops[] = {
      {"Bar", [] { Bar(0, 0, 1, 1); }},
      {"ClearDevice", [] { ClearDevice(); }},
      {"OutTextXY", [] { OutTextXY(0, 0, "1"_cp866); }},
      {"DrawPoly", [] {
         PointType p[] = {{0, 0}, {1, 1}};
         DrawPoly(2, p);
       }},
      {"SetColor", [] { SetColor(1); }},
  };
  for (const Op& op : ops) {
    for (bool was_on : {false, true}) {
      // The call runs inside RunScripted so that ending the program ends only this run and hands
      // back its exit code; the loop then goes on to the next case.
      int code = RunScripted({}, [&] {
        ResetGraphLibrary();
        // The two ways of being outside the mode give different messages: InitGraph never called
        // since the reset, or called and then left through RestoreCrtMode.
        if (was_on) {
          int16_t driver = CGA, mode = CGAC0;
          InitGraph(driver, mode, "");
          RestoreCrtMode();
        }
        op.draw();
      });
      EXPECT_EQ(code, 1) << op.name;
      EXPECT_EQ(LastLineBeforeEnd(), was_on ? "BGI Error:  Not in graphics mode"
                                            : "BGI Error: Graphics not initialized (use InitGraph)")
          << op.name;
      EXPECT_EQ(CurrentVideoMode, VideoMode::Text);
    }
  }
}

}  // namespace
