// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/pieces.h"

#include <initializer_list>

#include "platform/pc/pc.h"

namespace {

// A table row as one reads it: the five cells as (x, y) pairs.
constexpr PieceCells Cells(Vertex c1, Vertex c2, Vertex c3, Vertex c4, Vertex c5) {
  PieceCells cells;
  int i = 1;
  for (Vertex c : {c1, c2, c3, c4, c5}) {
    cells.x[i] = c.x;
    cells.y[i] = c.y;
    ++i;
  }
  return cells;
}

// The corners in order; the count is how many are given, the rest stay 0.
constexpr PieceOutline Outline(std::initializer_list<Vertex> corners) {
  PieceOutline outline;
  for (Vertex v : corners) outline.vertex[++outline.n] = v;
  return outline;
}

}  // namespace

// Every piece turns about its reference point (0, 0), which is one of its
// cells, except for the V: it turns about the middle of its 3 x 3 square so
// that a turn keeps it in place instead of walking it sideways.
constexpr OneBased<PieceCells, kPieceCount> PieceSetCells = {{
    Cells({-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {2, 0}),     // 1 I
    Cells({-1, -1}, {-1, 0}, {0, 0}, {1, 0}, {1, -1}),   // 2 U
    Cells({-1, 0}, {0, 0}, {1, 0}, {0, 1}, {0, -1}),     // 3 X
    Cells({-1, 1}, {-1, 0}, {0, 0}, {0, -1}, {1, -1}),   // 4 W
    Cells({-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {0, 1}),     // 5 Y
    Cells({-2, 0}, {-1, 0}, {0, 0}, {0, -1}, {1, -1}),   // 6 N
    Cells({-1, 0}, {0, 0}, {0, 1}, {1, 0}, {1, -1}),     // 7 F
    Cells({-1, 0}, {0, 0}, {1, 0}, {0, -1}, {1, -1}),    // 8 P
    Cells({-1, 1}, {-1, 0}, {0, 0}, {1, 0}, {1, -1}),    // 9 Z
    Cells({-2, 0}, {-1, 0}, {0, 0}, {1, 0}, {1, 1}),     // 10 L
    Cells({-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}), // 11 V
    Cells({-1, 0}, {0, 0}, {1, 0}, {1, 1}, {1, -1}),     // 12 T
}};

// In half cells, counter-clockwise on the screen, one corner a vertex.
constexpr OneBased<PieceOutline, kPieceCount> PieceSetOutlines = {{
    Outline({{-5, -1}, {-5, 1}, {5, 1}, {5, -1}}),  // 1 I
    Outline({{-3, -3}, {-3, 1}, {3, 1}, {3, -3}, {1, -3}, {1, -1}, {-1, -1}, {-1, -3}}),  // 2 U
    Outline({{-1, -3}, {-1, -1}, {-3, -1}, {-3, 1}, {-1, 1}, {-1, 3},
             {1, 3}, {1, 1}, {3, 1}, {3, -1}, {1, -1}, {1, -3}}),  // 3 X
    Outline({{-3, -1}, {-3, 3}, {-1, 3}, {-1, 1}, {1, 1},
             {1, -1}, {3, -1}, {3, -3}, {-1, -3}, {-1, -1}}),  // 4 W
    Outline({{-5, -1}, {-5, 1}, {-1, 1}, {-1, 3}, {1, 3}, {1, 1}, {3, 1}, {3, -1}}),  // 5 Y
    Outline({{-5, -1}, {-5, 1}, {1, 1}, {1, -1}, {3, -1}, {3, -3}, {-1, -3}, {-1, -1}}),  // 6 N
    Outline({{-3, -1}, {-3, 1}, {-1, 1}, {-1, 3}, {1, 3},
             {1, 1}, {3, 1}, {3, -3}, {1, -3}, {1, -1}}),  // 7 F
    Outline({{-3, -1}, {-3, 1}, {3, 1}, {3, -3}, {-1, -3}, {-1, -1}}),  // 8 P
    Outline({{-3, -1}, {-3, 3}, {-1, 3}, {-1, 1}, {3, 1}, {3, -3}, {1, -3}, {1, -1}}),  // 9 Z
    Outline({{-5, -1}, {-5, 1}, {1, 1}, {1, 3}, {3, 3}, {3, -1}}),  // 10 L
    Outline({{-3, -3}, {-3, 3}, {-1, 3}, {-1, -1}, {3, -1}, {3, -3}}),  // 11 V
    Outline({{-3, -1}, {-3, 1}, {1, 1}, {1, 3}, {3, 3}, {3, -3}, {1, -3}, {1, -1}}),  // 12 T
}};

PieceShape CurrentPiece;
PieceShape CandidatePiece;
PieceShape NextPiece;

void PickNextPiece() {
  int16_t k = static_cast<int16_t>(RandomBelow(kPieceCount) + 1);
  NextPiece.cells = PieceSetCells[k];
  NextPiece.outline = PieceSetOutlines[k];
}

// Both changes start from the falling piece, never from the candidate, so
// asking twice before a trial is decided gives the same candidate twice.
// The whole falling piece is copied first, so that the candidate always
// carries the falling piece's vertex count along with its corners.

void RotateCandidate() {
  CandidatePiece = CurrentPiece;
  for (int i = 1; i <= 5; ++i) {
    CandidatePiece.cells.x[i] = CurrentPiece.cells.y[i];
    CandidatePiece.cells.y[i] = static_cast<int16_t>(-CurrentPiece.cells.x[i]);
  }
  for (int j = 1; j <= CurrentPiece.outline.n; ++j) {
    CandidatePiece.outline.vertex[j].x = CurrentPiece.outline.vertex[j].y;
    CandidatePiece.outline.vertex[j].y = static_cast<int16_t>(-CurrentPiece.outline.vertex[j].x);
  }
}

void MirrorCandidate() {
  CandidatePiece = CurrentPiece;
  for (int i = 1; i <= 5; ++i)
    CandidatePiece.cells.x[i] = static_cast<int16_t>(-CurrentPiece.cells.x[i]);
  for (int j = 1; j <= CurrentPiece.outline.n; ++j)
    CandidatePiece.outline.vertex[j].x = static_cast<int16_t>(-CurrentPiece.outline.vertex[j].x);
}
