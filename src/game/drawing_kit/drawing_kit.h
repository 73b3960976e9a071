// SPDX-License-Identifier: GPL-2.0-or-later
// The drawing routines every screen shares: boxes that close in ring by ring
// with clicks, outlined text, and the well's cells and pieces on screen.
#pragma once

#include <cstdint>

#include "game/pieces.h"
#include "platform/base/pstring.h"

// A solid box over (x1, y1)..(x2, y2), painted in ten rings from the edge to
// the centre, each with a speaker click of random pitch.
void OpenBox(int16_t colour, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Text with a one-pixel halo: nine copies in `halo`, then one in `ink`.
void OutlinedText(int16_t halo, int16_t ink, int16_t x, int16_t y, const PString& text);
// Well cell (col, row): the 7x7 square from (8col + 92, 8row - 45), in the current fill style.
void DrawCell(int16_t col, int16_t row);
void FillPiece(PieceCells cells, int16_t col, int16_t row, int16_t colour);
// The outline runs along the gaps between cell squares, so it never touches a cell.
void DrawOutline(PieceOutline outline, int16_t col, int16_t row, int16_t colour);
