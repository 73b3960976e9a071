// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/well.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "game/pieces.h"
#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

using Grid = std::array<std::array<int16_t, kWellRows>, kWellColumns>;
using Screen = std::vector<uint8_t>;

Grid Snapshot() {
  Grid g;
  for (int c = 0; c < kWellColumns; ++c)
    for (int r = 0; r < kWellRows; ++r) g[c][r] = Well[c][r];
  return g;
}

Screen ScreenNow() { return Screen(VideoMemory, VideoMemory + kVideoBytes); }

int PixelOf(const Screen& s, int x, int y) {
  return (s[PixelOffset(x, y)] >> (6 - 2 * (x & 3))) & 3;
}

// A row of the interior as a picture of its 13 cells: '.' empty, '#' landed, 'd' debut.
std::string RowPicture(const Grid& g, int r) {
  std::string out;
  for (int c = 2; c <= 14; ++c) out += g[c][r] == CellEmpty ? '.' : g[c][r] == CellSolid ? '#' : 'd';
  return out;
}

void SetRow(int r, const std::string& picture) {
  ASSERT_EQ(picture.size(), 13u);
  RowFill[r] = 0;
  for (int c = 2; c <= 14; ++c) {
    char ch = picture[c - 2];
    Well[c][r] = ch == '#' ? CellSolid : ch == 'd' ? CellDebut : CellEmpty;
    RowFill[r] += Well[c][r] != CellEmpty;
  }
}

// A different scatter of landed and debut cells for every row, never full and
// never in column 14, so that a row moved to the wrong place shows.
std::string PatternRow(int r) {
  std::string row(13, '.');
  row[(5 * r) % 12] = '#';
  row[(3 * r + 1) % 12] = 'd';
  row[(7 * r + 2) % 12] = '#';
  return row;
}

// The counters match the cells, and the walls, the floor and the hidden rows are intact.
void ExpectWellIsSound(const std::string& when) {
  for (int r = 0; r < kWellRows; ++r) {
    int16_t filled = 0;
    for (int c = 2; c <= 14; ++c) filled += r <= 29 && Well[c][r] != CellEmpty;
    EXPECT_EQ(RowFill[r], filled) << when << ": row " << r;
    for (int c : {0, 1, 15, 16}) EXPECT_EQ(Well[c][r], CellSolid) << when << ": wall " << c << "," << r;
    for (int c = 2; c <= 14; ++c) {
      if (r >= 30) {
        EXPECT_EQ(Well[c][r], CellSolid) << when << ": floor " << c << "," << r;
      }
      if (r <= 4) {
        EXPECT_EQ(Well[c][r], CellEmpty) << when << ": hidden " << c << "," << r;
      }
    }
  }
}

// The screen as the game means it: every visible cell's square in the colour
// of its code, and black everywhere else between x 100 and 220.
int PixelsNotShowing(const Grid& g) {
  int wrong = 0;
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 100; x <= 220; ++x) {
      int c = (x - 92) / 8, r = (y + 45) / 8;
      bool in_square = (x - 92) % 8 <= 6 && (y + 45) % 8 <= 6;
      int want = in_square && c >= 2 && c <= 14 && r >= 5 && r <= 29 ? g[c][r] : 0;
      wrong += GetPixel(x, y) != want;
    }
  return wrong;
}

// The round's screen before a landing: the cells drawn in their codes on black.
void DrawWell() {
  ClearDevice();
  for (int c = 2; c <= 14; ++c)
    for (int r = 5; r <= 29; ++r)
      if (Well[c][r] != CellEmpty) {
        SetFillStyle(SolidFill, Well[c][r]);
        DrawCell(c, r);
      }
}

PieceCells Cells(int k, int turns = 0) {
  CurrentPiece = CandidatePiece = {PieceSetCells[k], PieceSetOutlines[k]};
  for (int t = 0; t < turns; ++t) {
    RotateCandidate();
    CurrentPiece = CandidatePiece;
  }
  return CurrentPiece.cells;
}

uint16_t NextRandomAfter(uint32_t seed, int draws) {
  MachineSetup setup;
  setup.seed_given = true;
  setup.seed = seed;
  uint16_t out = 0;
  RunWithScript({}, [&] {
    SeedRandom();
    for (int i = 0; i < draws; ++i) RandomBelow(14);
    out = RandomBelow(60000);
  }, setup);
  return out;
}

MachineSetup Seeded(uint32_t seed) {
  MachineSetup setup;
  setup.seed_given = true;
  setup.seed = seed;
  return setup;
}

TEST(ResetWell, LeavesWallsFloorAndAnEmptyInteriorAndFirstDebutAddsNothing) {
  uint16_t untouched = NextRandomAfter(5, 0);
  RunWithScript({}, [&] {
    for (auto& column : Well)
      for (int16_t& cell : column) cell = CellDebut;
    for (int16_t& n : RowFill) n = 7;
    ResetWell();
    ExpectWellIsSound("after ResetWell");
    SeedRandom();
    FillDebut(1);
    EXPECT_EQ(RandomBelow(60000), untouched);  // no random number taken
    ExpectWellIsSound("after FillDebut(1)");
    int empty = 0;
    for (int c = 2; c <= 14; ++c)
      for (int r = 0; r <= 29; ++r) empty += Well[c][r] == CellEmpty;
    EXPECT_EQ(empty, 13 * 30);
    for (int16_t n : RowFill) EXPECT_EQ(n, 0);
  }, Seeded(5));
}

TEST(FillDebut, FillsDebutPlusFiveRowsFromTheBottomEachWithColumnEightAndAtMostNine) {
  for (uint32_t seed : {1u, 77u, 4242u})
    for (int16_t debut = 2; debut <= 12; ++debut) {
      std::string name = "debut " + std::to_string(debut) + " seed " + std::to_string(seed);
      uint16_t after = NextRandomAfter(seed, 8 * (debut + 5));
      RunWithScript({}, [&] {
        SeedRandom();
        ResetWell();
        FillDebut(debut);
        EXPECT_EQ(RandomBelow(60000), after) << name << ": eight tries a row";
      }, Seeded(seed));
      ExpectWellIsSound(name);
      int top = 25 - debut;
      for (int r = 0; r <= 29; ++r) {
        if (r < top) {
          EXPECT_EQ(RowFill[r], 0) << name << " row " << r;
          continue;
        }
        EXPECT_EQ(Well[8][r], CellDebut) << name << " row " << r;
        EXPECT_GE(RowFill[r], 1) << name << " row " << r;
        EXPECT_LE(RowFill[r], 9) << name << " row " << r;
        for (int c = 2; c <= 14; ++c)
          EXPECT_NE(Well[c][r], CellSolid) << name << " " << c << "," << r;
      }
    }
}

// Row 29 - i takes column 8, then whatever its own eight tries hit inside the
// interior; a try at column 15 or at a filled cell is lost.
TEST(FillDebut, EachRowTakesItsOwnEightTriesInOrderFromTheBottom) {
  std::vector<int> tries;
  RunWithScript({}, [&] {
    SeedRandom();
    for (int n = 0; n < 8 * 17; ++n) tries.push_back(RandomBelow(14) + 2);
  }, Seeded(31));
  RunWithScript({}, [&] {
    SeedRandom();
    ResetWell();
    FillDebut(12);
  }, Seeded(31));
  int lost_to_the_wall = 0;
  for (int i = 0; i < 17; ++i) {
    std::string want(13, '.');
    want[8 - 2] = 'd';
    for (int t = 0; t < 8; ++t) {
      int c = tries[8 * i + t];
      if (c == 15)
        ++lost_to_the_wall;
      else
        want[c - 2] = 'd';
    }
    EXPECT_EQ(RowPicture(Snapshot(), 29 - i), want) << "row " << 29 - i;
  }
  EXPECT_GT(lost_to_the_wall, 0);  // among 136 tries some hit the wall
  EXPECT_EQ(Well[15][29], CellSolid);
}

TEST(DrawDebutCells, DrawsExactlyTheDebutCellsInColourTwo) {
  RunWithScript({}, [] {
    EnterGraphics();
    SeedRandom();
    ResetWell();
    FillDebut(12);
    Grid want = Snapshot();
    SetRow(10, "#....#......#");  // landed cells are not the debut's to draw
    DrawDebutCells();
    EXPECT_EQ(PixelsNotShowing(want), 0);
    EXPECT_EQ(Graph.fill_pattern, SolidFill);
    EXPECT_EQ(Graph.fill_colour, 2);
  }, Seeded(12));
}

TEST(PieceFits, RefusesWallsFloorLandedAndDebutCells) {
  RunWithScript({}, [] {
    ResetWell();
    SetRow(20, "...#.........");  // a landed cell at column 5
    SetRow(25, ".........d...");  // a debut cell at column 11
    struct Case {
      const char* what;
      int piece, turns, col, row;
      bool fits;
    } cases[] = {
        {"I flat against the left wall", 1, 0, 4, 10, true},
        {"I flat into the left wall", 1, 0, 3, 10, false},
        {"I flat against the right wall", 1, 0, 12, 10, true},
        {"I flat into the right wall", 1, 0, 13, 10, false},
        {"I upright on the floor", 1, 1, 8, 27, true},
        {"I upright into the floor", 1, 1, 8, 28, false},
        {"X under a landed cell", 3, 0, 5, 22, true},
        {"X over a landed cell", 3, 0, 5, 21, false},
        {"X beside a landed cell", 3, 0, 7, 20, true},
        {"V reaching a debut cell", 11, 0, 12, 26, false},
        {"V just beside a debut cell", 11, 0, 13, 26, true},
        {"L with its foot on the floor", 10, 0, 8, 28, true},
        {"L with its foot in the floor", 10, 0, 8, 29, false},
        {"T against the right wall", 12, 0, 13, 15, true},
        {"T into the right wall", 12, 0, 14, 15, false},
    };
    for (const Case& c : cases)
      EXPECT_EQ(PieceFits(Cells(c.piece, c.turns), c.col, c.row), c.fits) << c.what;
    // Every shape comes in at the entry position of an empty well.
    for (int k = 1; k <= kPieceCount; ++k)
      for (int t = 0; t < 4; ++t) EXPECT_TRUE(PieceFits(Cells(k, t), 8, 7)) << k << " turned " << t;
    ExpectWellIsSound("after the tests");
  });
}

// A landing that fills no row: the tone for 2 ms, the cells written, and
// nothing drawn beyond the caller's own picture of the piece.
TEST(LockPiece, ALandingThatFillsNoRowOnlySoundsTheLandingTone) {
  struct Case {
    const char* what;
    int piece, turns, col, row;
  } cases[] = {
      {"X on the floor", 3, 0, 8, 28},
      {"I flat on the debut", 1, 0, 8, 0},
      {"V in the right corner", 11, 0, 13, 0},
      {"L upright at the left wall", 10, 1, 2, 0},
  };
  for (const Case& c : cases)
    for (int16_t sound : {1, 0}) {
      std::string name = std::string(c.what) + (sound ? ", sound on" : ", sound off");
      Grid before, after;
      Screen drawn, shown;
      uint64_t took = 0;
      uint16_t next_random = 0;
      int16_t cleared = -1;
      std::vector<SpeakerChange> log;
      RunWithScript({}, [&] {
        EnterGraphics();
        SeedRandom();
        SoundOn = sound;
        ResetWell();
        if (c.row == 0) FillDebut(7);
        DrawWell();
        PieceCells cells = Cells(c.piece, c.turns);
        int16_t row = static_cast<int16_t>(c.row);
        if (row == 0)  // drop it from the entry row onto what is there
          for (row = 7; PieceFits(cells, c.col, row + 1);) ++row;
        ASSERT_TRUE(PieceFits(cells, c.col, row)) << name;
        before = Snapshot();
        for (int i = 1; i <= 5; ++i) before[c.col + cells.x[i]][row + cells.y[i]] = CellSolid;
        FillPiece(cells, c.col, row, 1);
        drawn = ScreenNow();
        uint64_t start = ScriptNowUs();
        cleared = LockPiece(cells, c.col, row);
        took = ScriptNowUs() - start;
        after = Snapshot();
        shown = ScreenNow();
        next_random = RandomBelow(60000);
        ExpectWellIsSound(name);
      }, Seeded(8));
      log = ScriptSpeakerLog();
      EXPECT_EQ(cleared, 0) << name;
      EXPECT_EQ(after, before) << name;
      EXPECT_TRUE(shown == drawn) << name << ": something was drawn";
      EXPECT_EQ(next_random, NextRandomAfter(8, c.row == 0 ? 8 * 12 + 1 : 1)) << name;
      if (sound == 0) {
        EXPECT_TRUE(log.empty()) << name;
        EXPECT_EQ(took, 0u) << name;
        continue;
      }
      EXPECT_EQ(took, 2000u) << name;
      ASSERT_EQ(log.size(), 2u) << name;
      EXPECT_TRUE(log[0].on && !log[1].on) << name;
      EXPECT_GE(log[0].hz, 1200) << name;
      EXPECT_LE(log[0].hz, 1319) << name;
      EXPECT_EQ(log[1].us - log[0].us, 2000u) << name;
    }
}

// Landings that fill rows: the well before (as rows from the bottom up, the
// piece not yet in), the piece, and the rows that must come out full.
struct Clearing {
  const char* what;
  std::vector<std::pair<int, std::string>> rows;  // pattern rows fill the rest of 8..29
  int pattern_top;                                // pattern rows from here down, where not given
  int piece, turns, col, row;
  std::vector<int> full;
};

const Clearing kRows29And27 = {
    "rows 29 and 27 but not 28",
    {{29, "############."}, {28, "###.########."}, {27, "dddd#ddd#ddd."},
     {26, "#.d.#.d.#.d.."}, {25, ".d.#.d.#.d.#."}},
    8, 1, 1, 14, 27, {29, 27}};
const Clearing kFiveRows = {
    "five rows with an upright I",
    {{29, "############."}, {28, "dddddddddddd."}, {27, "#d#d#d#d#d#d."},
     {26, "############."}, {25, "d###########."}},
    9, 1, 1, 14, 27, {29, 28, 27, 26, 25}};
const Clearing kTopRows = {
    "rows 7 and 6 at the top of the heap",
    {{7, "######.######"}, {6, "dddddd.dddddd"}},
    8, 1, 1, 8, 7, {7, 6}};

struct Landed {
  Grid before, after;  // before: with the piece written in
  Screen drawn, shown;
  int16_t cleared = -1;
  uint64_t took = 0;
  uint16_t next_random = 0;
  std::vector<SpeakerChange> log;
};

// Sets the well up, draws it with the piece as the caller would, and lands
// the piece; `script` may look at the screen while it happens.
Landed Land(const Clearing& k, int16_t sound, const std::vector<const char*>& script = {},
            const std::string& out_dir = ".", const std::function<void()>& before_landing = {}) {
  Landed out;
  ListSource source(ParseLines(script));
  ScriptRun run;
  run.machine = Seeded(3);
  run.source = &source;
  run.out_dir = out_dir;
  RunScripted(run, [&] {
    EnterGraphics();
    SeedRandom();
    SoundOn = sound;
    ResetWell();
    for (int r = k.pattern_top; r <= 29; ++r) SetRow(r, PatternRow(r));
    for (const auto& [r, picture] : k.rows) SetRow(r, picture);
    DrawWell();
    PieceCells cells = Cells(k.piece, k.turns);
    ASSERT_TRUE(PieceFits(cells, k.col, k.row)) << k.what;
    out.before = Snapshot();
    for (int i = 1; i <= 5; ++i) out.before[k.col + cells.x[i]][k.row + cells.y[i]] = CellSolid;
    FillPiece(cells, k.col, k.row, 1);
    if (before_landing) before_landing();
    out.drawn = ScreenNow();
    ASSERT_EQ(ScriptNowUs(), 0u);  // the script's times are the landing's times
    out.cleared = LockPiece(cells, k.col, k.row);
    out.took = ScriptNowUs();
    out.after = Snapshot();
    out.shown = ScreenNow();
    out.next_random = RandomBelow(60000);
    ExpectWellIsSound(k.what);
  });
  out.log = ScriptSpeakerLog();
  return out;
}

// What the rows must hold after the landing: the rows that were not full, in
// their order from the bottom, and empty rows above them.
Grid Compacted(const Grid& before, const std::vector<int>& full) {
  Grid want = before;
  int to = 29;
  for (int from = 29; from >= 0; --from) {
    if (std::find(full.begin(), full.end(), from) != full.end()) continue;
    for (int c = 2; c <= 14; ++c) want[c][to] = before[c][from];
    --to;
  }
  for (; to >= 0; --to)
    for (int c = 2; c <= 14; ++c) want[c][to] = CellEmpty;
  return want;
}

TEST(LockPiece, FullRowsVanishAndTheRowsAboveMoveDownOverThem) {
  for (const Clearing* k : {&kRows29And27, &kFiveRows, &kTopRows}) {
    Landed l = Land(*k, 1);
    for (int r = 5; r <= 29; ++r) {
      bool full = RowPicture(l.before, r).find('.') == std::string::npos;
      bool meant = std::find(k->full.begin(), k->full.end(), r) != k->full.end();
      ASSERT_EQ(full, meant) << k->what << ": row " << r << " is set up wrong";
    }
    EXPECT_EQ(l.cleared, static_cast<int16_t>(k->full.size())) << k->what;
    Grid want = Compacted(l.before, k->full);
    for (int r = 0; r <= 29; ++r)
      EXPECT_EQ(RowPicture(l.after, r), RowPicture(want, r)) << k->what << ": row " << r;
    EXPECT_EQ(PixelsNotShowing(l.after), 0) << k->what << ": the screen is not the well";
    // The landing tone, then three blips a row, each 2 ms, the phases 25 ms apart.
    const auto& log = l.log;
    ASSERT_EQ(log.size(), 2 * (1 + 3 * k->full.size())) << k->what;
    EXPECT_EQ(l.took, 2000u + 81000u * k->full.size()) << k->what;
    for (std::size_t i = 0; i < log.size(); i += 2) {
      EXPECT_TRUE(log[i].on && !log[i + 1].on) << k->what << " change " << i;
      EXPECT_TRUE(log[i].hz >= 1200 && log[i].hz <= 1319) << k->what << " change " << i;
      EXPECT_EQ(log[i + 1].us - log[i].us, 2000u) << k->what << " change " << i;
      uint64_t blip = i / 2;  // 0 the landing tone
      uint64_t want_on = blip == 0 ? 0 : 2000 + ((blip - 1) / 3) * 81000 + ((blip - 1) % 3) * 27000;
      EXPECT_EQ(log[i].us, want_on) << k->what << " change " << i;
    }
  }
}

TEST(LockPiece, TheExampleOfRows29And27) {
  Landed l = Land(kRows29And27, 1);
  for (auto [to, from] : std::vector<std::pair<int, int>>{{29, 28}, {28, 26}, {27, 25}, {26, 24}, {9, 7}, {7, 5}})
    EXPECT_EQ(RowPicture(l.after, to), RowPicture(l.before, from)) << "row " << to;
  EXPECT_EQ(RowPicture(l.after, 29), "###.#########");
  EXPECT_EQ(RowPicture(l.after, 6), ".............");
  EXPECT_EQ(RowPicture(l.after, 5), ".............");
  // Debut cells stay debut cells where they moved, landed cells stay landed.
  EXPECT_EQ(RowPicture(l.after, 28), "#.d.#.d.#.d.#");
  EXPECT_EQ(RowPicture(l.after, 27), ".d.#.d.#.d.##");
}

// Each full row goes through its three phases before the next one starts,
// the lowest first; the picture is looked at in the middle of each pause.
TEST(LockPiece, EachFullRowFlashesThreeTimesTheLowestFirst) {
  std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "floksi_well_flash";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Landed l = Land(kRows29And27, 1,
                  {"wait 1", "dump t1", "wait 9", "dump t10", "wait 30", "dump t40", "wait 30",
                   "dump t70", "wait 25", "dump t95", "wait 25", "dump t120", "wait 30",
                   "dump t150"},
                  dir.string());

  // What a row's band (x 106..213) shows.
  auto band = [&](const Screen& s, int r) -> std::string {
    int same = 0, black = 0, yellow = 0, total = 0;
    for (int y = 8 * r - 45; y <= 8 * r - 39; ++y)
      for (int x = 106; x <= 213; ++x) {
        int p = PixelOf(s, x, y);
        ++total;
        same += p == PixelOf(l.drawn, x, y);
        black += p == 0;
        yellow += p == 3;
      }
    if (same == total) return "as drawn";
    if (black == total) return "black";
    if (black + yellow != total) return "other colours";
    if (3 * yellow > total) return "stripes";  // pattern 9: every other pixel
    if (10 * yellow < total) return "dots";     // pattern 10: one pixel in 32
    return "neither pattern";
  };
  struct Moment {
    const char* shot;
    const char* row29;
    const char* row27;
  } moments[] = {
      {"t1", "as drawn", "as drawn"}, {"t10", "stripes", "as drawn"},
      {"t40", "dots", "as drawn"},    {"t70", "black", "as drawn"},
      {"t95", "black", "stripes"},    {"t120", "black", "dots"},
      {"t150", "black", "black"},
  };
  for (const Moment& m : moments) {
    Screen s(kVideoBytes);
    std::ifstream in(dir / (std::string(m.shot) + ".bin"), std::ios::binary);
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(s.data()), kVideoBytes)) << m.shot;
    EXPECT_EQ(band(s, 29), m.row29) << m.shot;
    EXPECT_EQ(band(s, 27), m.row27) << m.shot;
    int elsewhere = 0;  // nothing but the two bands is touched during the flash
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) {
        bool in_band = x >= 106 && x <= 213 && ((y >= 187 && y <= 193) || (y >= 171 && y <= 177));
        elsewhere += !in_band && PixelOf(s, x, y) != PixelOf(l.drawn, x, y);
      }
    EXPECT_EQ(elsewhere, 0) << m.shot;
  }
  std::filesystem::remove_all(dir);
}

// The redraw touches only cells whose code changed: a mark left in every
// square before the landing survives where the code stayed and the row was
// not flashed.
TEST(LockPiece, RedrawsOnlyTheCellsWhoseCodeChanged) {
  auto corner = [](int c, int r) { return std::pair<int, int>{8 * c + 98, 8 * r - 39}; };
  Landed l = Land(kRows29And27, 1, {}, ".", [&] {
    for (int c = 2; c <= 14; ++c)
      for (int r = 5; r <= 29; ++r) {
        auto [x, y] = corner(c, r);
        PutPixel(x, y, 3);
      }
  });
  int kept = 0;
  for (int c = 2; c <= 14; ++c)
    for (int r = 5; r <= 29; ++r) {
      bool flashed = r == 29 || r == 27;
      int16_t on_screen = flashed ? CellEmpty : l.before[c][r];
      bool redrawn = l.after[c][r] != on_screen;
      auto [x, y] = corner(c, r);
      int want = redrawn ? l.after[c][r] : flashed ? 0 : 3;
      EXPECT_EQ(GetPixel(x, y), want) << c << "," << r << (redrawn ? " redrawn" : " left alone");
      kept += want == 3;
    }
  EXPECT_GT(kept, 20);
}

TEST(LockPiece, WithTheSoundOffTheSameHappensSilentlyAndAtOnce) {
  for (const Clearing* k : {&kRows29And27, &kFiveRows}) {
    Landed loud = Land(*k, 1);
    Landed quiet = Land(*k, 0);
    EXPECT_TRUE(quiet.log.empty()) << k->what;
    EXPECT_EQ(quiet.took, 0u) << k->what;
    EXPECT_EQ(quiet.cleared, loud.cleared) << k->what;
    EXPECT_EQ(quiet.after, loud.after) << k->what;
    EXPECT_TRUE(quiet.shown == loud.shown) << k->what;
    EXPECT_EQ(quiet.next_random, loud.next_random) << k->what;  // the same pieces follow
  }
}

}  // namespace
