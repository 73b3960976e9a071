// SPDX-License-Identifier: GPL-2.0-or-later
#include "monkey/invariants.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "game/pieces.h"
#include "game/round.h"
#include "game/well.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"

namespace {

std::string Broken(const char* format, ...) {
  char what[300];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  return what;
}

bool Occupied(int16_t cell) { return cell != CellEmpty; }

// The well as last checked: unchanged, it needs no second look (this runs at
// every poll, so as cheap as can be).
bool WellChecked = false;
int16_t CheckedWell[kWellColumns][kWellRows];
int16_t CheckedFill[kWellRows];

std::string BrokenWellRule() {
  for (int r = 0; r < kWellRows; ++r)
    for (int c : {0, 1, 15, 16})
      if (Well[c][r] != CellSolid) return Broken("wall cell (%d, %d) is %d, not solid", c, r, Well[c][r]);
  for (int r = 30; r < kWellRows; ++r) {
    for (int c = 0; c < kWellColumns; ++c)
      if (Well[c][r] != CellSolid)
        return Broken("floor cell (%d, %d) is %d, not solid", c, r, Well[c][r]);
    if (RowFill[r] != 0) return Broken("the floor row %d counts %d cells", r, RowFill[r]);
  }
  for (int r = 0; r < 30; ++r) {
    int n = 0;
    for (int c = 2; c <= 14; ++c) {
      int16_t v = Well[c][r];
      if (v != CellEmpty && v != CellSolid && v != CellDebut)
        return Broken("cell (%d, %d) holds %d", c, r, v);
      if (Occupied(v)) ++n;
    }
    if (RowFill[r] != n) return Broken("RowFill[%d] is %d but the row holds %d cells", r, RowFill[r], n);
    if (r <= 4 && n != 0) return Broken("hidden row %d holds %d cells", r, n);
    // A full row is cleared as the piece lands; none is left for a poll to see.
    if (n >= 13) return Broken("row %d is full at a poll", r);
  }
  return "";
}

}  // namespace

// The pieces are plain numbers without gaps, so equal bytes mean equal pieces.
static_assert(std::has_unique_object_representations_v<PieceShape>);
bool PieceOnTrial() { return std::memcmp(&CandidatePiece, &CurrentPiece, sizeof(PieceShape)) != 0; }

std::string BrokenMenuRule() {
  if (Rank < 1 || Rank > 12) return Broken("Rank is %d", Rank);
  if (Debut < 1 || Debut > 12) return Broken("Debut is %d", Debut);
  if (SelectedField != 1 && SelectedField != 2) return Broken("SelectedField is %d", SelectedField);
  if (SoundOn != 0 && SoundOn != 1) return Broken("SoundOn is %d", SoundOn);
  return "";
}

std::string BrokenRoundRule() {
  if (PieceOnTrial()) return "CandidatePiece differs from CurrentPiece at a poll";
  if (TargetCol != PieceCol || TargetRow != PieceRow)
    return Broken("the target (%d, %d) is not the piece's place (%d, %d) at a poll", TargetCol,
                  TargetRow, PieceCol, PieceRow);
  if (Level < Rank || Level > 13) return Broken("Level is %d with Rank %d", Level, Rank);
  if (!WellChecked || std::memcmp(Well, CheckedWell, sizeof Well) != 0 ||
      std::memcmp(RowFill, CheckedFill, sizeof RowFill) != 0) {
    if (std::string broken = BrokenWellRule(); !broken.empty()) return broken;
    std::memcpy(CheckedWell, Well, sizeof Well);
    std::memcpy(CheckedFill, RowFill, sizeof RowFill);
    WellChecked = true;
  }
  // The falling piece is not in the well yet: its cells are free where it stands.
  for (int i = 1; i <= 5; ++i) {
    int c = PieceCol + CurrentPiece.cells.x[i], r = PieceRow + CurrentPiece.cells.y[i];
    if (c < 0 || c >= kWellColumns || r < 0 || r >= kWellRows)
      return Broken("the falling piece's cell (%d, %d) is outside the well", c, r);
    if (Well[c][r] != CellEmpty) return Broken("the falling piece overlaps cell (%d, %d)", c, r);
  }
  return "";
}
