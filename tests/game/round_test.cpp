// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/round.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "game/pieces.h"
#include "game/round_screen.h"
#include "game/well.h"
#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/fonts.h"
#include "platform/graphics/graph.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "game/records/records.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "support/scripted.h"
#include "support/shapes.h"

namespace {

constexpr int32_t kNoon = 12 * 360000;

int16_t Lowest(const PieceCells& c, bool x_axis) {
  int16_t m = 99;
  for (int i = 1; i <= 5; ++i) m = std::min<int16_t>(m, x_axis ? c.x[i] : c.y[i]);
  return m;
}
int16_t Highest(const PieceCells& c, bool x_axis) {
  int16_t m = -99;
  for (int i = 1; i <= 5; ++i) m = std::max<int16_t>(m, x_axis ? c.x[i] : c.y[i]);
  return m;
}

// Where a piece entering an empty well comes to rest: its lowest cell on row 29.
int16_t FloorRow(const PieceCells& c) {
  return static_cast<int16_t>(29 - Highest(c, false));
}

// Reads back a field written in the 8x8 font in `ink`, up to the first cell
// without ink; pixels right of `right` (the field's edge) do not count.
std::string ReadField(int x, int y, int ink, int right) {
  std::string text;
  for (; x <= right; x += 8) {
    uint8_t rows[8] = {};
    bool any = false;
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8 && x + c <= right; ++c)
        if (GetPixel(x + c, y + r) == ink) {
          rows[r] = static_cast<uint8_t>(rows[r] | (0x80 >> c));
          any = true;
        }
    if (!any) break;
    char found = '?';
    for (int ch = 33; ch < 127; ++ch)
      if (std::memcmp(DefaultFontBitmap[ch], rows, 8) == 0) found = static_cast<char>(ch);
    text += found;
  }
  return text;
}

std::string ClockText(int32_t elapsed) {
  char s[16];
  std::snprintf(s, sizeof s, "%02d:%02d", elapsed / 6000, elapsed % 6000 / 100);
  return s;
}

struct Game {
  int16_t mode = ScoreGame;
  int16_t rank = 1;
  int16_t debut = 1;
  uint32_t seed = 7;
  int32_t start_clock = kNoon;
};

MachineSetup SetupOf(const Game& g) {
  // Every game starts from the built-in tables, so the same seed gives the
  // same pieces: a record file left by an earlier game would change the draws.
  std::filesystem::remove(kRecordFileName);
  MachineSetup s;
  s.parameters = {"quiet"};  // no title, sound off
  s.seed_given = true;
  s.seed = g.seed;
  s.start_clock = g.start_clock;
  return s;
}

// The menu's start of a game, with the rank and the debut chosen.
void StartRound(const Game& g) {
  StartUp();
  Rank = g.rank;
  Debut = g.debut;
  GameMode = g.mode;
  PlayRound();
}

// The round as it stood when it took an Esc: the program is left waiting on
// the boss screen, which has kept the round's picture in VideoSave.
struct Snapshot {
  PieceShape current, next;
  int16_t col = 0, row = 0, value = 0, hint = 0, level = 0, lines = 0, sound = 0, panel = 0;
  int32_t score = 0, start = 0, clock_now = 0;
  int16_t well[kWellColumns][kWellRows] = {};
  std::vector<uint8_t> picture;

  int32_t Elapsed() const { return ClockDifference(clock_now, start); }
  // The clock field of the picture.
  std::string Clock() const {
    std::memcpy(VideoMemory, picture.data(), picture.size());
    return ReadField(panel + 44, 15, 3, panel + 90);
  }
};

Snapshot Freeze(const Game& g, std::vector<std::string> lines) {
  lines.push_back("key Esc");
  lines.push_back("wait 100000");
  std::vector<const char*> script;
  for (const std::string& l : lines) script.push_back(l.c_str());
  ResetGraphLibrary();
  int code = RunWithScript(
      script, [&] { StartRound(g); }, SetupOf(g));
  EXPECT_EQ(code, 124);
  EXPECT_EQ(CurrentVideoMode, VideoMode::Text) << "the Esc was never taken";
  Snapshot s;
  s.current = CurrentPiece;
  s.next = NextPiece;
  s.col = PieceCol;
  s.row = PieceRow;
  s.value = PieceValue;
  s.hint = HintOn;
  s.level = Level;
  s.lines = Lines;
  s.sound = SoundOn;
  s.panel = PanelX;
  s.score = Score;
  s.start = StartTime;
  s.clock_now = ClockNow;
  std::memcpy(s.well, Well, sizeof Well);
  s.picture.assign(VideoSave, VideoSave + kVideoSaveBytes);
  return s;
}

// The round at its first look at the keyboard.
Snapshot Opening(const Game& g) {
  return Freeze(g, {});
}

// Milliseconds of virtual time from the program's start to the round's.
int32_t SetUpMs(const Snapshot& opening, const Game& g) {
  return ClockDifference(opening.start, g.start_clock) * 10;
}

std::string Wait(int32_t ms) {
  return "wait " + std::to_string(ms);
}

// The piece's five cells are landed cells of the well.
bool LandedAt(const Snapshot& s, const PieceCells& c, int col, int row) {
  for (int i = 1; i <= 5; ++i)
    if (s.well[col + c.x[i]][row + c.y[i]] != CellSolid) return false;
  return true;
}

int32_t FallInterval(int16_t level) {
  return 101 - 8 * level;
}

class Round : public testing::Test {
 protected:
  // A round may end with a record, which is saved in the current directory.
  void SetUp() override {
    home_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("floksi-round-" + std::to_string(::getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path home_, dir_;
};

int PixelOf(const std::vector<uint8_t>& picture, int x, int y) {
  return (picture[PixelOffset(x, y)] >> (6 - 2 * (x & 3))) & 3;
}

TEST_F(Round, ItStartsOnTheChosenDebutWithTheFieldsBlank) {
  for (int16_t mode : {SpeedGame, ScoreGame}) {
    for (int16_t debut : {1, 2, 7, 12}) {
      Game g;
      g.mode = mode;
      g.debut = debut;
      Snapshot s = Opening(g);
      std::string what = "mode " + std::to_string(mode) + ", debut " + std::to_string(debut);
      int16_t top = debut == 1 ? 30 : static_cast<int16_t>(25 - debut);
      for (int16_t r = 5; r <= 29; ++r) {
        int in_row = 0;
        for (int16_t c = 2; c <= 14; ++c) {
          in_row += s.well[c][r] == CellDebut;
          // Each cell in its colour, debut cells red and the rest black (the
          // middle of row 5 is above the screen).
          int want = s.well[c][r] == CellDebut ? 2 : 0;
          if (r >= 6) {
            EXPECT_EQ(PixelOf(s.picture, 8 * c + 95, 8 * r - 42), want) << what;
          }
        }
        EXPECT_EQ(in_row > 0, r >= top) << what << ", row " << r;
      }
      int16_t p = s.panel;
      EXPECT_EQ(p, mode == ScoreGame ? 0 : 219);
      for (int y = 10; y <= 71; ++y)
        for (int x = p + 40; x <= p + 92; ++x)
          ASSERT_EQ(PixelOf(s.picture, x, y), 3)
              << what << ": a field is not blank at " << x << "," << y;
      EXPECT_EQ(s.score, 0);
      EXPECT_EQ(s.lines, 0);
      EXPECT_EQ(s.value, 29);
      EXPECT_EQ(s.row, 7);
      EXPECT_EQ(s.col, 8);
    }
  }
}

TEST_F(Round, PieceValuesAndTheFallFollowTheRankAndTheHint) {
  for (int16_t rank = 1; rank <= 12; ++rank) {
    Game g;
    g.rank = rank;
    // The hint turned on after the piece has come keeps its value.
    Snapshot a = Freeze(g, {"key F10"});
    EXPECT_EQ(a.value, 3 * rank + 26) << "rank " << rank;
    EXPECT_EQ(a.hint, 1);
    EXPECT_EQ(a.level, rank);
    // Two pieces dropped at once: each loses the one point of its only step,
    // and the second, seen in advance, was worth a point less per rank.
    Snapshot b = Freeze(g, {"key F10", "key Space", "key Space"});
    EXPECT_EQ(b.score, (3 * rank + 25) + (2 * rank + 25)) << "rank " << rank;
    // Each step ends with the first reading more than the interval after its start.
    int32_t two_steps = 2 * (FallInterval(rank) + 1);
    EXPECT_GE(b.Elapsed(), two_steps) << "rank " << rank;
    EXPECT_LE(b.Elapsed(), two_steps + 2) << "rank " << rank;
  }
}

TEST_F(Round, APieceFallingToTheFloorLosesAPointAStepTheLandingIncluded) {
  for (int16_t rank : {1, 6, 12}) {
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
      Game g;
      g.rank = rank;
      g.seed = seed;
      Snapshot opening = Opening(g);
      int16_t floor_row = FloorRow(opening.current.cells);
      int32_t steps = floor_row - 7 + 1;
      int32_t step_ms = (FallInterval(rank) + 1) * 10;
      // Halfway through the next piece's first step.
      Snapshot s = Freeze(g, {Wait(SetUpMs(opening, g) + steps * step_ms + step_ms / 2)});
      EXPECT_TRUE(LandedAt(s, opening.current.cells, 8, floor_row))
          << "rank " << rank << ", seed " << seed;
      EXPECT_EQ(s.score, 3 * rank + 26 - steps) << "rank " << rank << ", seed " << seed;
      EXPECT_GE(s.score, 5);
      EXPECT_EQ(s.current, opening.next);
      EXPECT_EQ(s.row, 7);
    }
  }
}

TEST_F(Round, SpaceDropsAFreePieceAndNoKeyIsReadUntilItHasLanded) {
  for (uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
    Game g;
    g.seed = seed;
    Snapshot opening = Opening(g);
    // The Home waits in the keyboard and moves the next piece.
    Snapshot s = Freeze(g, {"key Space", "key Home"});
    EXPECT_TRUE(LandedAt(s, opening.current.cells, 8, FloorRow(opening.current.cells)))
        << "seed " << seed;
    EXPECT_EQ(s.score, 3 * 1 + 26 - 1);
    EXPECT_EQ(s.current, opening.next);
    EXPECT_EQ(s.col, 7);
    EXPECT_EQ(s.row, 7);
    // In the well: the landed piece filled, the next piece's outline where it
    // stands, and nothing of the falling piece's outlines on the way down.
    RunWithScript({}, [&] {
      EnterGraphics();
      SetFillStyle(SolidFill, 0);
      Bar(105, 0, 213, 194);
      FillPiece(opening.current.cells, 8, FloorRow(opening.current.cells), 1);
      DrawOutline(opening.next.outline, 7, 7, 3);
      int differ = 0;
      for (int y = 0; y <= 194; ++y)
        for (int x = 105; x <= 213; ++x)
          differ += GetPixel(x, y) != ((s.picture[PixelOffset(x, y)] >> (6 - 2 * (x & 3))) & 3);
      EXPECT_EQ(differ, 0) << "seed " << seed;
    });
  }
}

TEST_F(Round, SpaceOnARestingPieceMovesNothingAndTheKeysAreStillRead) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Game g;
    g.seed = seed;
    Snapshot opening = Opening(g);
    int16_t rest = FloorRow(opening.current.cells);
    // Halfway through the step that began with the piece resting on the floor.
    std::string then = Wait(SetUpMs(opening, g) + (rest - 7) * 940 + 470);
    Snapshot resting = Freeze(g, {then});
    ASSERT_EQ(resting.row, rest) << "seed " << seed;
    ASSERT_EQ(resting.score, 0);
    // F9 after the Space is taken at once, while the piece still rests.
    Snapshot s = Freeze(g, {then, "key Space", "key F9"});
    EXPECT_EQ(s.sound, 1) << "seed " << seed;
    EXPECT_EQ(s.score, 0);
    EXPECT_EQ(s.row, rest);
    EXPECT_EQ(s.col, 8);
    EXPECT_EQ(s.picture, resting.picture);
  }
}

TEST_F(Round, OnlyTheRoundsExtendedKeysAct) {
  enum Shape { Same, Turn, Mirror };
  struct Case {
    std::vector<std::string> keys;
    int16_t col;
    Shape shape;
    int16_t hint, sound;
  } cases[] = {
      {{"key Home"}, 7, Same, 0, 0},
      {{"key PgUp"}, 9, Same, 0, 0},
      {{"key Home", "key Home"}, 6, Same, 0, 0},
      {{"key Up"}, 8, Turn, 0, 0},
      {{"key F1"}, 8, Mirror, 0, 0},
      {{"key F10"}, 8, Same, 1, 0},
      {{"key F10", "key F10"}, 8, Same, 0, 0},
      {{"key F9"}, 8, Same, 0, 1},
      // The scan code stays in LastKey while no key comes, and is not taken again.
      {{"key Home", "wait 300"}, 7, Same, 0, 0},
      {{"key Up", "wait 300"}, 8, Turn, 0, 0},
      // Plain keys whose codes are scan codes of the table: G 71, I 73, H 72,
      // ; 59, D 68, C 67, < 60.
      {{"type G"}, 8, Same, 0, 0},
      {{"type I"}, 8, Same, 0, 0},
      {{"type H"}, 8, Same, 0, 0},
      {{"type ;"}, 8, Same, 0, 0},
      {{"type D"}, 8, Same, 0, 0},
      {{"type C"}, 8, Same, 0, 0},
      {{"type <"}, 8, Same, 0, 0},
      {{"key Enter", "key Tab", "type 7"}, 8, Same, 0, 0},
      // The arrows and the other keypad keys do nothing in a round.
      {{"key Left", "key Right", "key Down", "key End", "key PgDn", "key Ins", "key Del"},
       8,
       Same,
       0,
       0},
  };
  for (uint32_t seed : {1u, 2u}) {
    Game g;
    g.seed = seed;
    Snapshot opening = Opening(g);
    for (const Case& c : cases) {
      Snapshot s = Freeze(g, c.keys);
      std::string what = c.keys.front() + "..., seed " + std::to_string(seed);
      EXPECT_EQ(s.col, c.col) << what;
      EXPECT_EQ(s.row, 7) << what;
      PieceShape want = c.shape == Turn     ? Turned(opening.current)
                        : c.shape == Mirror ? Mirrored(opening.current)
                                            : opening.current;
      EXPECT_EQ(s.current, want) << what;
      EXPECT_EQ(s.next, opening.next) << what;
      EXPECT_EQ(s.hint, c.hint) << what;
      EXPECT_EQ(s.sound, c.sound) << what;
      EXPECT_EQ(s.value, opening.value) << what;
    }
  }
}

TEST_F(Round, F2SwapsTheFallingPieceWithTheNextWhereItStands) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Game g;
    g.seed = seed;
    Snapshot o = Opening(g);
    struct Case {
      std::vector<std::string> keys;
      PieceShape current, next;
    } cases[] = {
        {{"key F2"}, o.next, o.current},
        {{"key F2", "key F2"}, o.current, o.next},
        // The piece swapped out keeps the turn it had, and comes back with it.
        {{"key Up", "key F2"}, o.next, Turned(o.current)},
        {{"key Up", "key F2", "key F2"}, Turned(o.current), o.next},
        {{"key PgUp", "key F2"}, o.next, o.current},
    };
    for (const Case& c : cases) {
      Snapshot s = Freeze(g, c.keys);
      std::string what =
          c.keys.back() + " after " + c.keys.front() + ", seed " + std::to_string(seed);
      EXPECT_EQ(s.current, c.current) << what;
      EXPECT_EQ(s.next, c.next) << what;
      EXPECT_EQ(s.value, o.value) << what;
      EXPECT_EQ(s.row, 7) << what;
    }
  }
}

// Lit pixels of the hint window in the snapshot's picture, before and after
// the given outline is drawn over in black there.
std::pair<int, int> HintWindowLit(const Snapshot& s, const PieceOutline& outline) {
  std::pair<int, int> lit;
  RunWithScript({}, [&] {
    EnterGraphics();
    std::memcpy(VideoMemory, s.picture.data(), s.picture.size());
    auto count = [&] {
      int n = 0;
      for (int y = 126; y <= 174; ++y)
        for (int x = s.panel + 24; x <= s.panel + 80; ++x) n += GetPixel(x, y) != 0;
      return n;
    };
    lit.first = count();
    PanelX = s.panel;
    DrawOutline(outline, HintCol(), HintRow, 0);
    lit.second = count();
  });
  return lit;
}

TEST_F(Round, TheHintWindowShowsTheNextPieceAlone) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    Game g;
    g.seed = seed;
    Snapshot o = Opening(g);
    Snapshot after_drop = Freeze(g, {"key F10", "key Space"});
    struct Case {
      std::vector<std::string> keys;
      PieceShape shown;  // a shape without vertices: none
    } cases[] = {
        {{"key F10"}, o.next},
        {{"key F10", "key F10"}, {}},
        // The piece that came in is taken out of the window and the new next one put in.
        {{"key F10", "key Space"}, after_drop.next},
        // A swap puts the falling piece in the window, as it stood.
        {{"key F10", "key F2"}, o.current},
        {{"key F10", "key Up", "key F2"}, Turned(o.current)},
        {{"key F10", "key F2", "key F2"}, o.next},
        {{"key F2", "key F10"}, o.current},
    };
    for (const Case& c : cases) {
      Snapshot s = Freeze(g, c.keys);
      std::string what =
          c.keys.back() + " after " + c.keys.front() + ", seed " + std::to_string(seed);
      auto [lit, left] = HintWindowLit(s, c.shown.outline);
      if (c.shown.outline.n == 0) {
        EXPECT_EQ(lit, 0) << what;
      } else {
        EXPECT_GT(lit, 30) << what;
        EXPECT_EQ(left, 0) << what;
      }
    }
    EXPECT_EQ(o.hint, 0);
    EXPECT_EQ(HintWindowLit(o, o.next.outline).first, 0) << "off at the start";
  }
}

TEST_F(Round, F2DoesNothingWhenTheNextPieceHasNoRoomThere) {
  // Against a wall, a next piece that reaches further to that side has no room.
  for (int side : {-1, 1}) {
    int found = 0;
    for (uint32_t seed = 1; seed <= 200 && found < 2; ++seed) {
      Game g;
      g.seed = seed;
      Snapshot o = Opening(g);
      int16_t reach_now = side < 0 ? Lowest(o.current.cells, true) : Highest(o.current.cells, true);
      int16_t reach_next = side < 0 ? Lowest(o.next.cells, true) : Highest(o.next.cells, true);
      if (side * reach_next <= side * reach_now) continue;
      ++found;
      Snapshot s = Freeze(g, {side < 0 ? "key Home x7" : "key PgUp x7", "key F2"});
      int16_t at_wall = static_cast<int16_t>(side < 0 ? 2 - reach_now : 14 - reach_now);
      EXPECT_EQ(s.col, at_wall) << "seed " << seed;
      EXPECT_EQ(s.current, o.current) << "seed " << seed;
      EXPECT_EQ(s.next, o.next) << "seed " << seed;
      // The picture is that of the piece against the wall without the F2.
      EXPECT_EQ(s.picture, Freeze(g, {side < 0 ? "key Home x7" : "key PgUp x7"}).picture);
    }
    EXPECT_EQ(found, 2) << "side " << side;
  }
}

TEST_F(Round, ATurnThatFitsIsDrawnAndPausesAndOneThatDoesNotChangesNothing) {
  struct Case {
    const char* what;
    bool blocked;
  } cases[] = {{"free", false}, {"a landed cell in the way", true}};
  for (const Case& c : cases) {
    RunWithScript({}, [&] {
      EnterGraphics();
      ResetWell();
      if (c.blocked) Well[8][9] = CellSolid;  // the turned I would reach rows 5..9
      MoveDelay = 3;
      PieceShape i_piece{PieceSetCells[1], PieceSetOutlines[1]};
      CurrentPiece = CandidatePiece = i_piece;
      PieceCol = TargetCol = 8;
      PieceRow = TargetRow = 7;
      DrawOutline(CurrentPiece.outline, 8, 7, 3);
      std::vector<uint8_t> before(VideoMemory, VideoMemory + kVideoBytes);
      uint64_t t0 = ScriptNowUs();
      RotateCandidate();
      TryCandidate();
      uint64_t took = ScriptNowUs() - t0;
      EXPECT_EQ(CandidatePiece, CurrentPiece) << c.what;
      std::vector<uint8_t> after(VideoMemory, VideoMemory + kVideoBytes);
      if (c.blocked) {
        EXPECT_EQ(CurrentPiece, i_piece);
        EXPECT_EQ(after, before);
        EXPECT_EQ(took, 0u);
      } else {
        PieceShape now = CurrentPiece;
        EXPECT_EQ(now, Turned(i_piece));
        EXPECT_EQ(took, 3000u);
        // What is on screen is the upright outline alone.
        std::memset(VideoMemory, 0, kVideoBytes);
        DrawOutline(Turned(i_piece).outline, 8, 7, 3);
        EXPECT_EQ(after, std::vector<uint8_t>(VideoMemory, VideoMemory + kVideoBytes));
      }
      EXPECT_EQ(PieceCol, 8);
      EXPECT_EQ(PieceRow, 7);
    });
  }
}

// The landing of a vertical I at column 8, rows 25..29, over rows that lack
// only that column: `full` of them, counted from the bottom, get complete.
TEST_F(Round, LandingAddsTheValueCountsTheRowsAndTheRankRisesOneAtATime) {
  struct Case {
    int16_t level, lines, full;
    int16_t level_after;
    bool banner;
  } cases[] = {
      {1, 0, 1, 1, false},     {1, 9, 1, 2, true},      {1, 8, 2, 2, true},
      {1, 17, 4, 2, true},     {2, 19, 1, 3, true},     {3, 19, 1, 3, false},
      {3, 25, 5, 4, true},     {5, 10, 5, 5, false},    {11, 109, 1, 12, true},
      {12, 109, 1, 12, false}, {12, 150, 5, 12, false}, {12, 198, 1, 12, false},
      {12, 195, 5, 13, false}, {11, 198, 2, 13, true},  {13, 200, 3, 13, false},
  };
  for (const Case& c : cases) {
    RunWithScript({}, [&] {
      EnterGraphics();
      SetTextStyle(SmallFont, HorizDir, 1);
      DrawRoundScreen(ScoreGame, c.level);
      ResetWell();
      for (int16_t r = 25; r <= 29; ++r)
        for (int16_t col = 2; col <= 14; ++col) {
          bool completes = r > 29 - c.full;
          if (col != 8 && (completes || col != 3)) {
            Well[col][r] = CellSolid;
            ++RowFill[r];
          }
        }
      CurrentPiece = CandidatePiece = Turned({PieceSetCells[1], PieceSetOutlines[1]});
      PieceCol = TargetCol = 8;
      PieceRow = TargetRow = 27;
      Level = c.level;
      Lines = c.lines;
      Score = 1000;
      PieceValue = 17;
      SetFillStyle(SolidFill, 0);
      Bar(PanelX + 18, 80, PanelX + 96, 100);  // so a new banner shows
      LandPiece();
      std::string what = "rank " + std::to_string(c.level) + ", " + std::to_string(c.lines) +
                         " + " + std::to_string(c.full) + " rows";
      EXPECT_EQ(Score, 1017) << what;
      EXPECT_EQ(Lines, c.lines + c.full) << what;
      EXPECT_EQ(Level, c.level_after) << what;
      EXPECT_EQ(GetPixel(PanelX + 18, 80) == 1, c.banner) << what;
      if (c.banner) {
        // It names the new rank.
        std::vector<uint8_t> shown(VideoMemory, VideoMemory + kVideoBytes);
        ShowRankBanner(static_cast<int16_t>(c.level + 1));
        EXPECT_EQ(shown, std::vector<uint8_t>(VideoMemory, VideoMemory + kVideoBytes)) << what;
      }
      EXPECT_EQ(ReadField(PanelX + 43, 40, 0, PanelX + 92), "001017") << what;
      char lines[8];
      std::snprintf(lines, sizeof lines, "%04d", c.lines + c.full);
      EXPECT_EQ(ReadField(PanelX + 59, 60, 0, PanelX + 92), lines) << what;
    });
  }
}

// A player on the other side of the script: it sees the round as the screen
// would show it and answers with keys. `Drop` lets every piece fall where it
// comes in; `Place` turns, moves and swaps each piece to where it leaves the
// well lowest and with the fewest holes.
class Player : public CommandSource {
 public:
  enum Style { Drop, Place };
  explicit Player(Style style) : style_(style) {}

  struct Landing {
    int16_t lines, level;
  };
  std::vector<Landing> landings;  // as seen when the next piece came in
  bool saw_the_end = false;
  bool outline_shown_at_the_end = false;

  bool Next(ScriptCommand& command) override {
    if (queue_.empty()) Think();
    if (ScriptNowUs() > 3600ull * 1000000) return false;  // an hour: something is wrong
    std::string error;
    bool ok = ParseScriptLine(queue_.front(), 0, command, error);
    EXPECT_TRUE(ok) << queue_.front() << ": " << error;
    queue_.pop_front();
    return true;
  }

 private:
  struct Board {
    int16_t cell[kWellColumns][kWellRows];
  };

  void Think() {
    // StartTime is -1 until the round is under way.
    if (StartTime >= 0 && RoundOver && !saw_the_end) {
      saw_the_end = true;
      landings.push_back({Lines, Level});
      // The piece that had no room is on screen: drawing it again changes nothing.
      std::vector<uint8_t> shown(VideoMemory, VideoMemory + kVideoBytes);
      GraphState graph = Graph;
      DrawOutline(CurrentPiece.outline, 8, 7, 3);
      outline_shown_at_the_end = std::memcmp(shown.data(), VideoMemory, kVideoBytes) == 0;
      std::memcpy(VideoMemory, shown.data(), kVideoBytes);
      Graph = graph;
      queue_.push_back("key Enter");  // for the name, should the result be a record
    } else if (StartTime >= 0 && !RoundOver && Score != last_score_ && PieceCol == 8 &&
               PieceRow == 7) {
      if (last_score_ >= 0) landings.push_back({Lines, Level});
      last_score_ = Score;
      if (style_ == Drop)
        queue_.push_back("key Space");
      else
        PlanThisPiece();
    }
    queue_.push_back("wait 10");
  }

  static bool Fits(const Board& b, const PieceCells& p, int col, int row) {
    for (int i = 1; i <= 5; ++i)
      if (b.cell[col + p.x[i]][row + p.y[i]] != CellEmpty) return false;
    return true;
  }
  static PieceCells Mirror(PieceCells p) {
    for (int i = 1; i <= 5; ++i) p.x[i] = static_cast<int16_t>(-p.x[i]);
    return p;
  }
  static PieceCells Turn(PieceCells p) {
    for (int i = 1; i <= 5; ++i) {
      int16_t x = p.x[i];
      p.x[i] = p.y[i];
      p.y[i] = static_cast<int16_t>(-x);
    }
    return p;
  }

  // How good the well is after a piece has landed at (col, row).
  static double Worth(Board b, const PieceCells& p, int col, int row) {
    for (int i = 1; i <= 5; ++i) b.cell[col + p.x[i]][row + p.y[i]] = CellSolid;
    int cleared = 0;
    for (int r = 29; r >= 5; --r) {
      bool full = true;
      for (int c = 2; c <= 14; ++c) full = full && b.cell[c][r] != CellEmpty;
      if (!full) continue;
      ++cleared;
      for (int above = r; above > 0; --above)
        for (int c = 2; c <= 14; ++c) b.cell[c][above] = b.cell[c][above - 1];
      ++r;  // the row that came down is looked at again
    }
    int heights = 0, holes = 0, bumps = 0, tallest = 0, last = -1;
    for (int c = 2; c <= 14; ++c) {
      int top = 30;
      for (int r = 29; r >= 5; --r)
        if (b.cell[c][r] != CellEmpty) top = r;
      int h = 30 - top;
      for (int r = top; r <= 29; ++r) holes += b.cell[c][r] == CellEmpty;
      heights += h;
      tallest = std::max(tallest, h);
      if (last >= 0) bumps += std::abs(h - last);
      last = h;
    }
    return -0.51 * heights + 0.76 * cleared - 0.36 * holes - 0.18 * bumps -
           (tallest > 14 ? 2.0 * (tallest - 14) : 0.0);
  }

  struct Plan {
    double worth = -1e18;
    bool mirror = false;
    int turns = 0, shift = 0;
  };

  static Plan Best(const Board& b, const PieceCells& start) {
    Plan best;
    for (int mirror = 0; mirror <= 1; ++mirror) {
      PieceCells p = mirror ? Mirror(start) : start;
      if (!Fits(b, p, 8, 7)) continue;
      for (int turns = 0; turns <= 3; ++turns) {
        if (turns > 0) {
          p = Turn(p);
          if (!Fits(b, p, 8, 7)) break;
        }
        for (int side : {-1, 1}) {
          for (int n = 0; n <= 6; ++n) {
            int col = 8 + side * n;
            if (!Fits(b, p, col, 7)) break;
            if (n == 0 && side > 0) continue;  // tried already
            int row = 7;
            while (Fits(b, p, col, row + 1)) ++row;
            double w = Worth(b, p, col, row);
            if (w > best.worth) best = {w, mirror == 1, turns, side * n};
          }
        }
      }
    }
    return best;
  }

  void PlanThisPiece() {
    Board b;
    std::memcpy(b.cell, Well, sizeof b.cell);
    Plan here = Best(b, CurrentPiece.cells);
    Plan swapped = Fits(b, NextPiece.cells, 8, 7) ? Best(b, NextPiece.cells) : Plan{};
    bool swap = swapped.worth > here.worth + 0.5;
    const Plan& p = swap ? swapped : here;
    if (swap) queue_.push_back("key F2");
    if (p.mirror) queue_.push_back("key F1");
    for (int i = 0; i < p.turns; ++i) queue_.push_back("key Up");
    for (int i = 0; i < std::abs(p.shift); ++i)
      queue_.push_back(p.shift < 0 ? "key Home" : "key PgUp");
    queue_.push_back("key Space");
  }

  Style style_;
  int32_t last_score_ = -1;
  std::deque<std::string> queue_;
};

struct Played {
  int code = 0;
  OneBased<RecordEntry, 20> times_before, scores_before;
  std::vector<uint8_t> menu_column_before;
};

// A whole round with the player at the keys, from the menu back to the menu.
Played PlayWith(Player& player, const Game& g, int16_t sound = 0) {
  Played out;
  ScriptRun run;
  run.machine = SetupOf(g);
  run.source = &player;
  ResetGraphLibrary();
  // What the player looks at is left from the last round until this one is under way.
  StartTime = -1;
  RoundOver = false;
  out.code = RunScripted(run, [&] {
    StartUp();
    out.times_before = TimeRecords;
    out.scores_before = ScoreRecords;
    out.menu_column_before.assign(VideoMemory, VideoMemory + kVideoBytes);
    Rank = g.rank;
    GameMode = g.mode;
    SoundOn = sound;
    PlayRound();
  });
  SoundOn = 0;
  return out;
}

// The fanfares in the speaker log: the tune's seventh note warbles 196, 205
// and 201 Hz twenty times over, which no other sound of the game does.
int Fanfares(const std::vector<SpeakerChange>& log) {
  std::vector<uint16_t> tones;
  for (const SpeakerChange& c : log)
    if (c.on) tones.push_back(c.hz);
  int triples = 0;
  for (std::size_t i = 0; i + 2 < tones.size(); ++i)
    triples += tones[i] == 196 && tones[i + 1] == 205 && tones[i + 2] == 201;
  return triples / 20;
}

// Played with the sound on, so that every rank banner is heard.
TEST_F(Round, TheRankRisesEveryTenRowsWithABannerAndAt200RowsBecomes13WithoutOne) {
  struct Case {
    int16_t rank;
    uint32_t seed;
  } cases[] = {{1, 4}, {4, 14}, {12, 16}};
  for (const Case& c : cases) {
    Player player(Player::Place);
    Game g;
    g.rank = c.rank;
    g.seed = c.seed;
    Played p = PlayWith(player, g, /*sound=*/1);
    ASSERT_EQ(p.code, 0);
    ASSERT_TRUE(player.saw_the_end);
    ASSERT_GE(Lines, 200) << "the player should clear 200 rows with this seed";
    int16_t last_named = c.rank;
    for (const Player::Landing& l : player.landings) {
      int16_t want = l.lines > 199 ? 13 : std::max<int16_t>(c.rank, std::min(12, 1 + l.lines / 10));
      ASSERT_EQ(l.level, want) << "rank " << c.rank << ", " << l.lines << " rows";
      if (l.level <= 12) last_named = l.level;
    }
    EXPECT_EQ(last_named, 12);
    EXPECT_EQ(Level, 13);
    // One banner at the start, one for each rank risen to up to 12, and the
    // record's tune if the score went into the table.
    bool record = false;
    for (int i = 1; i <= 20; ++i)
      record = record || !(ScoreRecords[i].Value == p.scores_before[i].Value);
    EXPECT_EQ(Fanfares(ScriptSpeakerLog()), 1 + (12 - c.rank) + (record ? 1 : 0))
        << "rank " << c.rank;
  }
}

TEST_F(Round, TheSpeedGameEndsWithTheLandingThatBringsTwentyRowsAndOffersItsTime) {
  for (uint32_t seed : {7u, 8u}) {
    Player player(Player::Place);
    Game g;
    g.mode = SpeedGame;
    g.seed = seed;
    Played p = PlayWith(player, g);
    ASSERT_EQ(p.code, 0);
    ASSERT_GE(Lines, 20) << "seed " << seed;
    ASSERT_GE(player.landings.size(), 2u);
    // No piece landed after the one that brought the twentieth row.
    EXPECT_LT(player.landings[player.landings.size() - 2].lines, 20) << "seed " << seed;
    EXPECT_GE(player.landings.back().lines, 20);
    // The new piece had room: the round ended on the rows.
    EXPECT_TRUE(PieceFits(CurrentPiece.cells, 8, 7));
    // The time taken after that landing and the next piece's entry is the one offered.
    int32_t elapsed = ClockDifference(ClockNow, StartTime);
    int16_t j = 20;
    while (j > 0 && p.times_before[j].Value > elapsed) --j;
    ASSERT_LT(j, 20) << "the game should be quick enough for the table";
    EXPECT_EQ(TimeRecords[j + 1].Value, elapsed);
    EXPECT_EQ(TimeRecords[j + 1].Name.length, 0);
    EXPECT_EQ(LastKey, NoKey);
  }
}

TEST_F(Round, EitherGameEndsWhenTheNewPieceHasNoRoomAndTheMenuComesBack) {
  for (int16_t mode : {SpeedGame, ScoreGame})
    for (uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
      Player player(Player::Drop);
      Game g;
      g.mode = mode;
      g.seed = seed;
      Played p = PlayWith(player, g);
      ASSERT_EQ(p.code, 0);
      EXPECT_TRUE(player.saw_the_end);
      EXPECT_TRUE(RoundOver);
      EXPECT_FALSE(PieceFits(CurrentPiece.cells, 8, 7)) << "mode " << mode;
      EXPECT_TRUE(player.outline_shown_at_the_end) << "mode " << mode;
      EXPECT_LT(Lines, 20);
      // A speed game that filled the well offers nothing.
      if (mode == SpeedGame) {
        for (int i = 1; i <= 20; ++i) EXPECT_EQ(TimeRecords[i].Value, p.times_before[i].Value);
      }
      EXPECT_EQ(LastKey, NoKey);
      EXPECT_EQ(Graph.font, SmallFont);
      // The menu column is as the menu left it before the game.
      int differ = 0;
      for (int y = 0; y < kScreenHeight; ++y)
        for (int x = 102; x <= 217; ++x) {
          int before = (p.menu_column_before[PixelOffset(x, y)] >> (6 - 2 * (x & 3))) & 3;
          differ += GetPixel(x, y) != before;
        }
      EXPECT_EQ(differ, 0) << "mode " << mode;
    }
}

TEST_F(Round, TimeOnTheBossScreenCountsAndAStepDueFollowsAtOnce) {
  Game g;
  g.mode = SpeedGame;
  int32_t set_up_ms = SetUpMs(Opening(g), g);
  Snapshot before = Freeze(g, {"wait 2000"});
  // A minute behind the prompt, then Enter; the next Esc comes a millisecond later.
  Snapshot after = Freeze(g, {"wait 2000", "key Esc", "wait 60000", "key Enter", "wait 1"});
  EXPECT_EQ(after.row, before.row + 1);
  EXPECT_NEAR(after.Elapsed(), (62000 - set_up_ms) / 10, 1);
  EXPECT_EQ(after.Clock(), ClockText(after.Elapsed()));
  EXPECT_EQ(before.Clock(), "00:01");
}

// Across midnight the round falls, counts and shows its time as at noon.
TEST_F(Round, ARoundAcrossMidnightGoesOnAsAtNoon) {
  Game noon;
  noon.mode = SpeedGame;
  int32_t set_up = ClockDifference(Opening(noon).start, kNoon);
  std::vector<std::vector<std::string>> scripts = {
      {"wait 6000"},
      {"key Space", "key Home"},  // the drop's step ends the clock check and keys go on
      {"key Space", "key Space", "key PgUp", "wait 700"},
  };
  std::vector<Snapshot> at_noon;
  for (const auto& s : scripts) at_noon.push_back(Freeze(noon, s));
  // Where the round starts, in hundredths before (-) or after midnight.
  for (int32_t start : {-400, -150, -100, -60, -45, -10, -4, 3, 50}) {
    Game g = noon;
    g.start_clock = (kHundredthsPerDay + start - set_up) % kHundredthsPerDay;
    for (std::size_t k = 0; k < scripts.size(); ++k) {
      Snapshot s = Freeze(g, scripts[k]);
      std::string what = "start " + std::to_string(start) + ", script " + std::to_string(k);
      EXPECT_EQ(s.start, (kHundredthsPerDay + start) % kHundredthsPerDay) << what;
      EXPECT_EQ(s.Elapsed(), at_noon[k].Elapsed()) << what;
      EXPECT_EQ(s.row, at_noon[k].row) << what;
      EXPECT_EQ(s.col, at_noon[k].col) << what;
      EXPECT_EQ(s.score, at_noon[k].score) << what;
      EXPECT_EQ(s.picture, at_noon[k].picture) << what;
    }
  }
  EXPECT_EQ(at_noon[0].Clock(), ClockText(at_noon[0].Elapsed()));
  EXPECT_EQ(at_noon[1].Clock(), "00:00");  // shown at the end of the drop's step
}

}  // namespace
