// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/pc/pc.h"
#include "support/scripted.h"
#include "support/shapes.h"

namespace {

using Square = std::pair<int, int>;  // (x, y)

PieceShape Stored(int k) { return {PieceSetCells[k], PieceSetOutlines[k]}; }

std::set<Square> CellSet(const PieceCells& cells) {
  std::set<Square> out;
  for (int i = 1; i <= 5; ++i) out.insert({cells.x[i], cells.y[i]});
  return out;
}

// Every shape the game can make of piece k: four turns of the stored piece
// and four of its mirror image, each with a name for messages.
std::vector<std::pair<std::string, PieceShape>> EveryOrientation(int k) {
  std::vector<std::pair<std::string, PieceShape>> out;
  PieceShape s = Stored(k);
  PieceShape m = Mirrored(s);
  for (int t = 0; t < 4; ++t) {
    out.push_back({"piece " + std::to_string(k) + " turned " + std::to_string(t), s});
    out.push_back({"piece " + std::to_string(k) + " mirrored, turned " + std::to_string(t), m});
    s = Turned(s);
    m = Turned(m);
  }
  return out;
}

// The half-cell unit squares the outline encloses, found by the even-odd
// rule at each square's centre: a ray to the right crosses vertical edges.
std::set<Square> Enclosed(const PieceOutline& o) {
  std::set<Square> out;
  for (int gx = -6; gx < 6; ++gx)
    for (int gy = -6; gy < 6; ++gy) {
      double px = gx + 0.5, py = gy + 0.5;
      bool inside = false;
      for (int j = 1; j <= o.n; ++j) {
        Vertex a = o.vertex[j], b = o.vertex[j % o.n + 1];
        if (a.x == b.x && (a.y > py) != (b.y > py) && px < a.x) inside = !inside;
      }
      if (inside) out.insert({gx, gy});
    }
  return out;
}

// The squares the five cells cover: cell (x, y) is (2x - 1, 2y - 1)..(2x + 1, 2y + 1).
std::set<Square> Covered(const PieceCells& cells) {
  std::set<Square> out;
  for (int i = 1; i <= 5; ++i)
    for (int a : {2 * cells.x[i] - 1, 2 * cells.x[i]})
      for (int b : {2 * cells.y[i] - 1, 2 * cells.y[i]}) out.insert({a, b});
  return out;
}

// Twice the signed area with y downwards: negative runs counter-clockwise on screen.
int TwiceArea(const PieceOutline& o) {
  int sum = 0;
  for (int j = 1; j <= o.n; ++j) {
    Vertex a = o.vertex[j], b = o.vertex[j % o.n + 1];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum;
}

// A shape with its place and orientation forgotten, to tell pieces apart.
std::set<Square> FreeForm(int k) {
  std::set<Square> best;
  bool first = true;
  for (const auto& [name, s] : EveryOrientation(k)) {
    std::set<Square> cells = CellSet(s.cells);
    int mx = 99, my = 99;
    for (auto [x, y] : cells) mx = std::min(mx, x), my = std::min(my, y);
    std::set<Square> moved;
    for (auto [x, y] : cells) moved.insert({x - mx, y - my});
    if (first || moved < best) best = moved;
    first = false;
  }
  return best;
}

TEST(PieceSet, EveryOutlineRunsOnceAroundExactlyItsFiveCells) {
  for (int k = 1; k <= kPieceCount; ++k)
    for (const auto& [name, s] : EveryOrientation(k)) {
      const PieceOutline& o = s.outline;
      ASSERT_GE(o.n, 4) << name;
      ASSERT_LE(o.n, 12) << name;
      EXPECT_EQ(CellSet(s.cells).size(), 5u) << name;
      EXPECT_EQ(Enclosed(o), Covered(s.cells)) << name;
      EXPECT_EQ(std::abs(TwiceArea(o)), 40) << name;  // 20 squares, no loop wound twice
      for (int j = 1; j <= o.n; ++j) {
        Vertex a = o.vertex[j], b = o.vertex[j % o.n + 1], c = o.vertex[(j + 1) % o.n + 1];
        EXPECT_TRUE(a.x % 2 != 0 && a.y % 2 != 0) << name << " vertex " << j;
        EXPECT_TRUE(a.x >= -5 && a.x <= 5 && a.y >= -5 && a.y <= 5) << name << " vertex " << j;
        // One vertex a corner: each edge runs along an axis and turns at its end.
        bool horizontal = a.y == b.y, next_horizontal = b.y == c.y;
        EXPECT_TRUE(horizontal != (a.x == b.x)) << name << " edge " << j;
        EXPECT_NE(horizontal, next_horizontal) << name << " vertex " << j % o.n + 1;
      }
      for (int j = o.n + 1; j <= 12; ++j) EXPECT_EQ(o.vertex[j], Vertex{}) << name;
    }
}

TEST(PieceSet, CellsStayWithinTwoAndTheReferencePointWithinTheBox) {
  for (int k = 1; k <= kPieceCount; ++k)
    for (const auto& [name, s] : EveryOrientation(k)) {
      int lo_x = 9, hi_x = -9, lo_y = 9, hi_y = -9;
      for (int i = 1; i <= 5; ++i) {
        EXPECT_TRUE(s.cells.x[i] >= -2 && s.cells.x[i] <= 2) << name;
        EXPECT_TRUE(s.cells.y[i] >= -2 && s.cells.y[i] <= 2) << name;
        lo_x = std::min<int>(lo_x, s.cells.x[i]), hi_x = std::max<int>(hi_x, s.cells.x[i]);
        lo_y = std::min<int>(lo_y, s.cells.y[i]), hi_y = std::max<int>(hi_y, s.cells.y[i]);
      }
      EXPECT_TRUE(lo_x <= 0 && hi_x >= 0 && lo_y <= 0 && hi_y >= 0) << name;
    }
}

TEST(PieceSet, StoredOutlinesRunCounterClockwiseAndMirroredOnesClockwise) {
  for (int k = 1; k <= kPieceCount; ++k) {
    EXPECT_LT(TwiceArea(PieceSetOutlines[k]), 0) << k;
    EXPECT_GT(TwiceArea(Mirrored(Stored(k)).outline), 0) << k;
  }
}

TEST(PieceSet, HoldsTheTwelveDifferentPentominoes) {
  std::set<std::set<Square>> shapes;
  for (int k = 1; k <= kPieceCount; ++k) shapes.insert(FreeForm(k));
  EXPECT_EQ(shapes.size(), 12u);
}

TEST(PieceSet, OnlyTheVTurnsAboutAPointOffItsCells) {
  for (int k = 1; k <= kPieceCount; ++k)
    EXPECT_EQ(CellSet(PieceSetCells[k]).count({0, 0}), k == 11 ? 0u : 1u) << k;
}

TEST(ShapeChanges, FourTurnsOrTwoMirrorsGiveThePieceBackExactly) {
  for (int k = 1; k <= kPieceCount; ++k) {
    PieceShape s = Stored(k);
    EXPECT_EQ(Turned(Turned(Turned(Turned(s)))), s) << k;
    EXPECT_EQ(Mirrored(Mirrored(s)), s) << k;
    EXPECT_NE(Turned(s), s) << k;  // a turn that changed nothing would pass the lines above
  }
}

TEST(ShapeChanges, TurnCounterClockwiseAboutTheReferencePoint) {
  struct Case {
    int piece, turns;
    std::set<Square> cells;
  } cases[] = {
      {11, 1, {{1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}}},
      {10, 1, {{0, 2}, {0, 1}, {0, 0}, {0, -1}, {1, -1}}},
      {1, 1, {{0, 2}, {0, 1}, {0, 0}, {0, -1}, {0, -2}}},
      {1, 2, CellSet(PieceSetCells[1])},
  };
  for (const Case& c : cases) {
    PieceShape s = Stored(c.piece);
    for (int t = 0; t < c.turns; ++t) s = Turned(s);
    EXPECT_EQ(CellSet(s.cells), c.cells) << c.piece << " after " << c.turns;
  }
}

TEST(ShapeChanges, TheXCoversTheSameCellsWhateverIsDone) {
  for (const auto& [name, s] : EveryOrientation(3))
    EXPECT_EQ(CellSet(s.cells), CellSet(PieceSetCells[3])) << name;
}

TEST(ShapeChanges, MirrorFlipsLeftAndRightOnly) {
  PieceShape m = Mirrored(Stored(10));  // L
  EXPECT_EQ(CellSet(m.cells), (std::set<Square>{{2, 0}, {1, 0}, {0, 0}, {-1, 0}, {-1, 1}}));
}

// The candidate comes from the falling piece every time: asking twice gives
// the same candidate, and the falling piece itself never changes.
TEST(ShapeChanges, ReadTheFallingPieceAndWriteOnlyTheCandidate) {
  for (auto change : {RotateCandidate, MirrorCandidate}) {
    CurrentPiece = CandidatePiece = Stored(7);
    NextPiece = Stored(2);
    change();
    PieceShape once = CandidatePiece;
    change();
    EXPECT_EQ(CandidatePiece, once);
    EXPECT_EQ(CurrentPiece, Stored(7));
    EXPECT_EQ(NextPiece, Stored(2));
  }
  // A candidate left over from another shape takes the falling piece's corner count.
  CurrentPiece = Stored(1);
  CandidatePiece = Stored(3);
  RotateCandidate();
  EXPECT_EQ(CandidatePiece, Turned(Stored(1)));
}

TEST(PickNextPiece, CopiesAWholePieceChosenByOneRandomNumberBelowTwelve) {
  MachineSetup setup;
  setup.seed_given = true;
  setup.seed = 1990;
  constexpr int kDraws = 12000;
  std::vector<int> picked, drawn;
  RunWithScript({}, [&] {
    SeedRandom();
    CurrentPiece = CandidatePiece = Stored(5);
    for (int n = 0; n < kDraws; ++n) {
      PickNextPiece();
      int which = 0;
      for (int k = 1; k <= kPieceCount; ++k)
        if (NextPiece == Stored(k)) which = k;
      ASSERT_NE(which, 0) << "draw " << n << " is no piece of the set";
      picked.push_back(which);
    }
    EXPECT_EQ(CurrentPiece, Stored(5));
    EXPECT_EQ(CandidatePiece, Stored(5));
  }, setup);
  RunWithScript({}, [&] {
    SeedRandom();
    for (int n = 0; n < kDraws; ++n) drawn.push_back(RandomBelow(12) + 1);
  }, setup);
  EXPECT_EQ(picked, drawn);

  std::vector<int> count(kPieceCount + 1, 0);
  for (int k : picked) ++count[k];
  for (int k = 1; k <= kPieceCount; ++k) {
    EXPECT_GT(count[k], 850) << k;  // 1000 expected, about 30 either way
    EXPECT_LT(count[k], 1150) << k;
  }
}

}  // namespace
