// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/round_screen.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "game/pieces.h"
#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/fonts.h"
#include "platform/graphics/graph.h"
#include "platform/pc/video.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

// Fills the whole 320 by 200 screen with one colour and leaves that solid fill selected. The tests
// lay down a colour the code under test is not expected to use, so any pixel that differs
// afterwards was drawn by it.
void Paint(int colour) {
  SetFillStyle(SolidFill, colour);
  Bar(0, 0, 319, 199);
}

// The menu screen leaves the small font selected; the round starts from there.
void AsAfterTheMenu() {
  EnterGraphics();
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(2, 3, 1, 1);
}

// Reads back what the 8x8 font wrote in colour `ink` from (x, y) on: one
// character every 8 pixels, up to the first cell without ink.
std::string ReadText(int x, int y, int ink) {
  std::string text;
  // Only cells that lie wholly on the screen are read. With the panel at 219, the seventh digit of
  // a score covers 310 to 317; the next cell would start at 318, so the loop ends there.
  for (; x + 7 < kScreenWidth; x += 8) {
    uint8_t rows[8] = {};
    bool any = false;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (GetPixel(x + c, y + r) == ink) {
          // The leftmost pixel is the top bit, as in the font's bitmaps: c = 0 sets 0x80, c = 7
          // sets 0x01.
          rows[r] = static_cast<uint8_t>(rows[r] | (0x80 >> c));
          any = true;
        }
    if (!any) break;
    // A cell that matches no glyph stays '?', so a damaged character shows up in the comparison
    // instead of vanishing from the text.
    char found = '?';
    // The space, 32, is left out: a cell without ink has already ended the text.
    for (int ch = 33; ch < 127; ++ch) {
      bool same = true;
      for (int r = 0; r < 8; ++r) same = same && DefaultFontBitmap[ch][r] == rows[r];
      if (same) found = static_cast<char>(ch);
    }
    text += found;
  }
  return text;
}

struct Box {
  int x1, y1, x2, y2;
  // Both edges belong to the box, as with Bar, so {40, 10, 90, 27} is 51 pixels wide and 18 high.
  bool Holds(int x, int y) const { return x >= x1 && x <= x2 && y >= y1 && y <= y2; }
};

// Pixels of the box not in `colour`.
int Unlike(const Box& b, int colour) {
  int n = 0;
  for (int y = b.y1; y <= b.y2; ++y)
    for (int x = b.x1; x <= b.x2; ++x) n += GetPixel(x, y) != colour;
  return n;
}

// The clock takes hundredths of a second and drops the fraction: 12345 is 123 whole seconds, shown
// as 02:03. The widths are minimums, so larger values gain digits: 600000 gives 100:00, not a
// wrapped or cut number.
TEST(RoundScreen, TheFieldsShowTheirNumbersInTheirFormats) {
  enum Field { Clock, ScoreField, LinesField };
  struct Case {
    Field field;
    int32_t value;
    const char* shown;
  } cases[] = {
      {Clock, 0, "00:00"},
      {Clock, 99, "00:00"},
      {Clock, 5999, "00:59"},
      {Clock, 6100, "01:01"},
      {Clock, 12345, "02:03"},
      {Clock, 359999, "59:59"},
      {Clock, 600000, "100:00"},
      {ScoreField, 0, "000000"},
      {ScoreField, 29, "000029"},
      {ScoreField, 4321, "004321"},
      {ScoreField, 999999, "999999"},
      {ScoreField, 1234567, "1234567"},
      {LinesField, 0, "0000"},
      {LinesField, 7, "0007"},
      {LinesField, 200, "0200"},
      {LinesField, 12345, "12345"},
  };
  for (int16_t panel : {0, 219}) {
    for (const Case& c : cases) {
      RunWithScript({}, [&] {
        EnterGraphics();
        // A colour that neither a field's box nor its text uses, so the
        // reading stops where the text ends.
        Paint(2);
        // The fields are placed relative to PanelX, so setting it is enough here and the rest of
        // the round screen need not be drawn.
        PanelX = panel;
        std::string shown;
        switch (c.field) {
          case Clock:
            ShowClock(c.value);
            shown = ReadText(panel + 44, 15, 3);
            break;
          case ScoreField:
            ShowScoreAndLines(c.value, 0);
            shown = ReadText(panel + 43, 40, 0);
            break;
          case LinesField:
            ShowScoreAndLines(0, static_cast<int16_t>(c.value));
            shown = ReadText(panel + 59, 60, 0);
            break;
        }
        EXPECT_EQ(shown, c.shown) << "value " << c.value << ", panel at " << panel;
      });
    }
  }
}

// Each field repaints exactly its box, so the panel round it stays as it was.
TEST(RoundScreen, TheFieldsPaintOnlyTheirBoxes) {
  struct Case {
    const char* what;
    Box box;
    int background, ink;
  } cases[] = {
      {"clock", {40, 10, 90, 27}, 0, 3},
      {"score", {40, 36, 92, 51}, 1, 0},
      {"lines", {40, 56, 92, 71}, 1, 0},
  };
  for (int16_t panel : {0, 219}) {
    RunWithScript({}, [&] {
      EnterGraphics();
      Paint(2);
      PanelX = panel;
      // These values have exactly the usual number of digits, 59:59, 888888 and 8888. Six digits
      // from offset 43 end at 90, inside the box's edge at 92; a seventh would run past it.
      ShowClock(359999);
      ShowScoreAndLines(888888, 8888);
      for (const Case& c : cases) {
        Box b{c.box.x1 + panel, c.box.y1, c.box.x2 + panel, c.box.y2};
        int background = 0, ink = 0, other = 0;
        for (int y = b.y1; y <= b.y2; ++y)
          for (int x = b.x1; x <= b.x2; ++x) {
            int p = GetPixel(x, y);
            background += p == c.background;
            ink += p == c.ink;
            other += p != c.background && p != c.ink;
          }
        // Colour 2 from Paint counts as other, so zero also proves that the field repainted every
        // pixel of its box.
        EXPECT_EQ(other, 0) << c.what;
        EXPECT_GT(ink, 40) << c.what;
        EXPECT_GT(background, ink) << c.what;
      }
      int outside = 0;
      for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x) {
          // All three fields have been drawn by now, so a pixel is outside only if none of the
          // three boxes holds it.
          bool in_a_box = false;
          for (const Case& c : cases)
            in_a_box =
                in_a_box || Box{c.box.x1 + panel, c.box.y1, c.box.x2 + panel, c.box.y2}.Holds(x, y);
          outside += !in_a_box && GetPixel(x, y) != 2;
        }
      EXPECT_EQ(outside, 0) << "panel at " << panel;
    });
  }
}

// The panel goes over the other game's record column; the well's frame is in the middle.
TEST(RoundScreen, ThePanelCoversTheColumnOfTheOtherGame) {
  struct Case {
    int16_t mode;
    // Cell centres lie at 8 * column + 95. Column 22 is thus x = 271, 52 pixels into the panel at
    // 219, and column -5 is x = 55 in the panel at 0; both are near the middle of the hint window,
    // which spans offsets 24 to 80.
    int16_t panel, hint_col;
  } cases[] = {{SpeedGame, 219, 22}, {ScoreGame, 0, -5}, {0, 219, 22}, {3, 219, 22}};
  for (const Case& c : cases) {
    RunWithScript({}, [&] {
      AsAfterTheMenu();
      Paint(2);
      DrawRoundScreen(c.mode, 1);
      EXPECT_EQ(PanelX, c.panel) << "mode " << c.mode;
      EXPECT_EQ(HintCol(), c.hint_col) << "mode " << c.mode;
      // The column on the side opposite the panel, 101 pixels wide, must still hold the painted
      // colour 2.
      int16_t kept = c.panel == 0 ? 219 : 0;
      EXPECT_EQ(Unlike({kept, 0, kept + 100, 199}, 2), 0) << "the records' column, mode " << c.mode;
      // The panel's corners and its edge beside the well.
      for (int y : {0, 120, 198}) {
        EXPECT_EQ(GetPixel(c.panel, y), 3);
        EXPECT_EQ(GetPixel(c.panel + 100, y), 3);
      }
      // The frame: green sides and bottom, black inside, open at the top.
      EXPECT_EQ(Unlike({102, 0, 104, 198}, 1), 0);
      EXPECT_EQ(Unlike({214, 0, 216, 198}, 1), 0);
      EXPECT_EQ(Unlike({105, 195, 213, 198}, 1), 0);
      EXPECT_EQ(Unlike({105, 0, 213, 194}, 0), 0);
      // Nothing is drawn at column 101, between the panel and the frame, or at 218.
      EXPECT_EQ(Unlike({c.panel == 0 ? 101 : 218, 0, c.panel == 0 ? 101 : 218, 199}, 2), 0);
    });
  }
}

TEST(RoundScreen, AtTheStartTheFieldsAreBlankAndTheHintWindowEmpty) {
  for (int16_t mode : {SpeedGame, ScoreGame}) {
    RunWithScript({}, [&] {
      AsAfterTheMenu();
      DrawRoundScreen(mode, 5);
      int16_t p = PanelX;
      // Blank means filled with the panel's own colour 3. The boxes in colours 0 and 1 appear only
      // once ShowClock and ShowScoreAndLines are called.
      EXPECT_EQ(Unlike({p + 40, 10, p + 90, 27}, 3), 0) << "clock, mode " << mode;
      EXPECT_EQ(Unlike({p + 40, 36, p + 92, 51}, 3), 0) << "score, mode " << mode;
      EXPECT_EQ(Unlike({p + 40, 56, p + 92, 71}, 3), 0) << "lines, mode " << mode;
      EXPECT_EQ(Unlike({p + 24, 126, p + 80, 174}, 0), 0) << "hint window, mode " << mode;
      // The banner is there, in its green box, with the rank's name on it.
      Box banner{p + 18, 80, p + 96, 100};
      EXPECT_EQ(GetPixel(banner.x1, banner.y1), 1);
      EXPECT_EQ(GetPixel(banner.x2, banner.y2), 1);
      EXPECT_GT(Unlike(banner, 1), 50);
      // The small font was selected beforehand, so this shows that drawing the screen switches to
      // the 8x8 font.
      EXPECT_EQ(Graph.font, DefaultFont);
    });
  }
}

// Through HintCol and HintRow every shape the game can make shows whole in the hint window.
TEST(RoundScreen, EveryShapeInTheHintWindowStaysInsideIt) {
  for (int16_t mode : {SpeedGame, ScoreGame}) {
    RunWithScript({}, [&] {
      AsAfterTheMenu();
      DrawRoundScreen(mode, 1);
      Box window{PanelX + 24, 126, PanelX + 80, 174};
      for (int k = 1; k <= kPieceCount; ++k) {
        CurrentPiece = CandidatePiece = {PieceSetCells[k], PieceSetOutlines[k]};
        // Shapes 0 to 3 are the four turns of the piece. The fourth turn brings it back to its
        // first position, where it is mirrored for shapes 4 to 7.
        for (int shape = 0; shape < 8; ++shape) {
          if (shape == 4) {
            MirrorCandidate();
            CurrentPiece = CandidatePiece;
          }
          // The panel round the window already has colour 3, the outline's own, so only pixels
          // that were not 3 in this copy count as newly drawn.
          std::vector<uint8_t> before(VideoMemory, VideoMemory + kVideoBytes);
          DrawOutline(CurrentPiece.outline, HintCol(), HintRow, 3);
          int inside = 0, outside = 0;
          for (int y = 0; y < kScreenHeight; ++y)
            for (int x = 0; x < kScreenWidth; ++x) {
              if (GetPixel(x, y) != 3) continue;
              // A byte holds four pixels of two bits, the leftmost in the top bits: x & 3 = 1
              // shifts by 4.
              bool was = ((before[PixelOffset(x, y)] >> (6 - 2 * (x & 3))) & 3) == 3;
              if (window.Holds(x, y) && !was) ++inside;
              if (!window.Holds(x, y) && !was) ++outside;
            }
          EXPECT_GT(inside, 30) << "piece " << k << ", shape " << shape;
          EXPECT_EQ(outside, 0) << "piece " << k << ", shape " << shape;
          // It stays clear of the window's edge, so erasing it leaves the box whole.
          EXPECT_EQ(Unlike({window.x1, window.y1, window.x2, window.y1}, 0), 0);
          EXPECT_EQ(Unlike({window.x1, window.y2, window.x2, window.y2}, 0), 0);
          // Erases with the same outline at the same place, before the piece is turned, so that
          // the next shape starts from an empty window.
          DrawOutline(CurrentPiece.outline, HintCol(), HintRow, 0);
          EXPECT_EQ(Unlike(window, 0), 0) << "piece " << k << ", shape " << shape;
          RotateCandidate();
          CurrentPiece = CandidatePiece;
        }
      }
    });
  }
}

// Looks at the banner each time the script is asked for its next command.
class BannerWatch : public CommandSource {
 public:
  struct Look {
    uint64_t us;
    bool drawn;
  };
  std::vector<Look> looks;
  // Each answer is another 5 ms wait, so the script never runs out and the banner's corner pixel
  // is sampled throughout the tune.
  bool Next(ScriptCommand& command) override {
    looks.push_back({ScriptNowUs(), GetPixel(PanelX + 18, 80) == 1});
    std::string error;
    return ParseScriptLine("wait 5", 0, command, error);
  }
};

TEST(RoundScreen, TheRankBannerComesOnlyWhenTheFanfareHasEnded) {
  BannerWatch watch;
  ScriptRun run;
  run.source = &watch;
  uint64_t returned = 0;
  RunScripted(run, [&] {
    EnterGraphics();
    PanelX = 219;
    SoundOn = 1;
    ShowRankBanner(12);
    returned = ScriptNowUs();
  });
  // SoundOn is global, so it is put back for the tests that follow.
  SoundOn = 0;
  const auto& log = ScriptSpeakerLog();
  ASSERT_FALSE(log.empty());
  // The last change in the log turns the speaker off, which makes its time the end of the tune.
  EXPECT_FALSE(log.back().on);
  uint64_t tune_end = log.back().us;
  // The tune at tempo 20 waits 2.24 s in all.
  EXPECT_EQ(tune_end - log.front().us, 2240000u);
  EXPECT_EQ(returned, tune_end);
  // 2240 ms in waits of 5 ms gives about 448 looks. The bound makes sure that the loop below
  // really covers the tune.
  ASSERT_GT(watch.looks.size(), 400u);
  for (const auto& look : watch.looks) {
    if (look.us < tune_end) {
      ASSERT_FALSE(look.drawn) << "at " << look.us << " us";
    }
  }
  EXPECT_EQ(GetPixel(PanelX + 18, 80), 1);
  EXPECT_EQ(Graph.font, DefaultFont);
}

TEST(RoundScreen, EachRankHasItsOwnBannerInsideItsBox) {
  std::set<std::vector<uint8_t>> pictures;
  for (int16_t level = 1; level <= 12; ++level) {
    RunWithScript({}, [&] {
      EnterGraphics();
      Paint(0);
      PanelX = 0;
      ShowRankBanner(level);
      Box banner{18, 80, 96, 100};
      int outside = 0;
      for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 0; x < kScreenWidth; ++x)
          outside += !banner.Holds(x, y) && GetPixel(x, y) != 0;
      EXPECT_EQ(outside, 0) << "rank " << level;
      int halo = 0, letters = 0;
      for (int y = banner.y1; y <= banner.y2; ++y)
        for (int x = banner.x1; x <= banner.x2; ++x) {
          halo += GetPixel(x, y) == 2;
          letters += GetPixel(x, y) == 3;
        }
      // The halo in colour 2 surrounds the letters in colour 3 and takes more pixels than they do.
      EXPECT_GT(halo, letters) << "rank " << level;
      EXPECT_GT(letters, 20) << "rank " << level;
      // The set keeps one copy of equal pictures, so a size of 12 at the end means that no two
      // ranks look alike.
      pictures.insert(std::vector<uint8_t>(VideoMemory, VideoMemory + kVideoBytes));
    });
  }
  EXPECT_EQ(pictures.size(), 12u);
}

}  // namespace
