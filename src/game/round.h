// SPDX-License-Identifier: GPL-2.0-or-later
// One game, from F1 or F2 in the menu to the menu again.
#pragma once

#include <cstdint>

// The round's state, rebuilt at every PlayRound.
extern int16_t Level;   // the current rank: 1..12, 13 after 200 rows
extern int32_t Score;
extern int16_t Lines;
extern int16_t PieceValue;
extern int16_t HintOn;
extern int16_t PieceCol, PieceRow;
extern int16_t TargetCol, TargetRow;
extern uint16_t MoveDelay;
extern int32_t StartTime;
extern int32_t StepStart;
extern int32_t LastClockShow;
extern int32_t ClockNow;  // after the round: the time of its end
extern bool RoundOver;

// The difference of two clock readings, taken over midnight when needed.
int32_t ClockDifference(int32_t later, int32_t earlier);

void PlayRound();
void SpawnPiece();
void MoveOutline(bool pause);
void TryCandidate();
void LandPiece();
