// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/well.h"

#include <cassert>

#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "sound/sound.h"

int16_t Well[kWellColumns][kWellRows];
int16_t RowFill[kWellRows];

namespace {

constexpr int16_t kFirstColumn = 2, kLastColumn = 14;  // the interior
constexpr int16_t kTopShownRow = 5, kBottomRow = 29;   // the rows on screen
constexpr int16_t kRowWidth = 13;

// The pitch of the landing tone and of every blip of the flash. The random
// number is taken with the sound off too, so the pieces that follow do not
// depend on the switch.
uint16_t LandingPitch() {
  return static_cast<uint16_t>((1200 + RandomBelow(120)) * SoundOn);
}

// Row `to` takes the interior cells and the counter of row `from`; a row
// above the top of the grid is an empty one.
void MoveRow(int16_t from, int16_t to) {
  for (int16_t c = kFirstColumn; c <= kLastColumn; ++c)
    Well[c][to] = from >= 0 ? Well[c][from] : CellEmpty;
  RowFill[to] = from >= 0 ? RowFill[from] : 0;
}

}  // namespace

void ResetWell() {
  for (int16_t r = 0; r <= 32; ++r) RowFill[r] = 0;
  for (int16_t r = 0; r <= 32; ++r)
    for (int16_t c = 0; c <= 16; ++c) Well[c][r] = CellSolid;
  for (int16_t r = 0; r <= kBottomRow; ++r)
    for (int16_t c = kFirstColumn; c <= kLastColumn; ++c) Well[c][r] = CellEmpty;
}

void FillDebut(int16_t debut) {
  if (debut <= 1) return;
  assert(debut <= 12);  // the menu's grades; more would run past the top of the grid
  for (int16_t i = 0; i <= debut + 4; ++i) {
    int16_t r = static_cast<int16_t>(kBottomRow - i);
    // Column 8 first, so that every debut row holds at least one cell.
    Well[8][r] = CellDebut;
    RowFill[r] += 1;
    for (int attempt = 1; attempt <= 8; ++attempt) {
      // 2..15: a try that hits the right wall or a filled cell is lost, so
      // the rows come out unevenly and never full.
      int16_t c = static_cast<int16_t>(RandomBelow(14) + 2);
      if (Well[c][r] == CellEmpty) {
        Well[c][r] = CellDebut;
        RowFill[r] += 1;
      }
    }
  }
}

void DrawDebutCells() {
  SetFillStyle(SolidFill, CellDebut);
  for (int16_t c = kFirstColumn; c <= kLastColumn; ++c)
    for (int16_t r = kTopShownRow; r <= kBottomRow; ++r)
      if (Well[c][r] > 1) DrawCell(c, r);
}

bool PieceFits(PieceCells cells, int16_t col, int16_t row) {
  for (int i = 1; i <= 5; ++i) {
    int16_t c = static_cast<int16_t>(col + cells.x[i]);
    int16_t r = static_cast<int16_t>(row + cells.y[i]);
    // The walls and the floor are thick enough for every position a round
    // tries; a test outside them would be the round's mistake.
    assert(c >= 0 && c < kWellColumns && r >= 0 && r < kWellRows);
    if (Well[c][r] != CellEmpty) return false;
  }
  return true;
}

int16_t LockPiece(PieceCells cells, int16_t col, int16_t row) {
  // The tone sounds while the piece goes into the well.
  ToneOn(LandingPitch());

  for (int i = 1; i <= 5; ++i) {
    Well[col + cells.x[i]][row + cells.y[i]] = CellSolid;
    RowFill[row + cells.y[i]] += 1;
  }

  // What the screen shows now: the caller has drawn the piece in colour 1.
  int16_t ShownCells[kWellColumns][kWellRows];
  for (int16_t c = kFirstColumn; c <= kLastColumn; ++c)
    for (int16_t r = kTopShownRow; r <= kBottomRow; ++r) ShownCells[c][r] = Well[c][r];

  WaitMs(static_cast<uint16_t>(2 * SoundOn));
  ToneOff();

  // Each full row flashes on its own, the lowest first, and is left black.
  int16_t cleared = 0;
  for (int16_t r = kBottomRow; r >= kTopShownRow; --r) {
    if (RowFill[r] != kRowWidth) continue;
    cleared += 1;
    for (int16_t c = kFirstColumn; c <= kLastColumn; ++c) ShownCells[c][r] = CellEmpty;
    for (int16_t p = 1; p <= 3; ++p) {
      ToneOn(LandingPitch());
      WaitMs(static_cast<uint16_t>(2 * SoundOn));
      ToneOff();
      if (p == 1) SetFillStyle(InterleaveFill, 3);
      if (p == 2) SetFillStyle(WideDotFill, 3);
      if (p == 3) SetFillStyle(SolidFill, 0);
      Bar(106, 8 * r - 45, 213, 8 * r - 39);
      WaitMs(static_cast<uint16_t>(25 * SoundOn));
    }
  }

  // Nothing was cleared: the screen is right as it stands.
  if (cleared == 0) return 0;

  // The rows above move down over the cleared ones, in one pass upwards:
  // d is the row being written, k the full rows passed so far. A full row
  // arriving at d is skipped by taking the next one above it instead.
  int16_t d = kBottomRow, k = 0;
  while (d > 4) {
    if (RowFill[d] == kRowWidth)
      k += 1;
    else
      d -= 1;
    MoveRow(static_cast<int16_t>(d - k), d);
  }

  // Only what changed is drawn again, each cell in the colour of its code.
  for (int16_t c = kFirstColumn; c <= kLastColumn; ++c)
    for (int16_t r = kTopShownRow; r <= kBottomRow; ++r)
      if (Well[c][r] != ShownCells[c][r]) {
        SetFillStyle(SolidFill, Well[c][r]);
        DrawCell(c, r);
      }

  return cleared;
}
