// SPDX-License-Identifier: GPL-2.0-or-later
// The well: 17 columns by 33 rows with walls and floor, the fill counters,
// the debut rows, the fit test and the landing of a piece.
#pragma once

#include <cstdint>

#include "game/pieces.h"

constexpr int16_t CellEmpty = 0;
constexpr int16_t CellSolid = 1;  // wall, floor, or a landed piece
constexpr int16_t CellDebut = 2;  // pre-filled at the start of the round

constexpr int kWellColumns = 17;  // 0..16: walls 0, 1 and 15, 16
constexpr int kWellRows = 33;     // 0..32: floor 30..32; rows 5..29 are seen

// Indexed by column, then row, both from 0.
extern int16_t Well[kWellColumns][kWellRows];
// Occupied interior cells of each row; a row is full at 13.
extern int16_t RowFill[kWellRows];

void ResetWell();
void FillDebut(int16_t debut);
void DrawDebutCells();
bool PieceFits(PieceCells cells, int16_t col, int16_t row);
// Lands a piece that fits and whose cells the caller has drawn: gives the
// number of rows it cleared, 0..5.
int16_t LockPiece(PieceCells cells, int16_t col, int16_t row);
