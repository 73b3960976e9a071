// SPDX-License-Identifier: GPL-2.0-or-later
// The shapes the player's keys make of a piece, made as the round makes them:
// the falling piece is `s`, and the candidate comes out of it.
#pragma once

#include "game/pieces.h"

inline PieceShape Turned(const PieceShape& s) {
  CurrentPiece = CandidatePiece = s;
  RotateCandidate();
  return CandidatePiece;
}

inline PieceShape Mirrored(const PieceShape& s) {
  CurrentPiece = CandidatePiece = s;
  MirrorCandidate();
  return CandidatePiece;
}
