// SPDX-License-Identifier: GPL-2.0-or-later
// The twelve pentominoes, the three slots in which a round keeps its pieces,
// the random choice of the next piece, and the two shape changes.
#pragma once

#include <cstdint>

#include "platform/base/one_based.h"

// The five cells of a piece as offsets from its reference point, in cells;
// x to the right, y downwards.
struct PieceCells {
  OneBased<int16_t, 5> x;
  OneBased<int16_t, 5> y;
  constexpr bool operator==(const PieceCells&) const = default;
};

struct Vertex {
  int16_t x = 0, y = 0;
  constexpr bool operator==(const Vertex&) const = default;
};

// The closed outline of a piece in half-cell units (every coordinate odd):
// one vertex a corner, the first not repeated. Entries after the n-th are 0.
struct PieceOutline {
  int16_t n = 0;
  OneBased<Vertex, 12> vertex;
  constexpr bool operator==(const PieceOutline&) const = default;
};

struct PieceShape {
  PieceCells cells;
  PieceOutline outline;
  constexpr bool operator==(const PieceShape&) const = default;
};

constexpr int kPieceCount = 12;
extern const OneBased<PieceCells, kPieceCount> PieceSetCells;
extern const OneBased<PieceOutline, kPieceCount> PieceSetOutlines;

extern PieceShape CurrentPiece;    // the falling piece
extern PieceShape CandidatePiece;  // the trial copy; equal to CurrentPiece outside a trial
extern PieceShape NextPiece;       // the piece that falls next

void PickNextPiece();
void RotateCandidate();
void MirrorCandidate();
