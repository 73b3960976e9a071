// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/round.h"

#include "platform/pc/pc.h"

int16_t Level = 1;
int32_t Score = 0;
int16_t Lines = 0;
int16_t PieceValue = 0;
int16_t HintOn = 0;
int16_t PieceCol = 8, PieceRow = 7;
int16_t TargetCol = 8, TargetRow = 7;
uint16_t MoveDelay = 3;
int32_t StartTime = 0;
int32_t StepStart = 0;
int32_t LastClockShow = 0;
int32_t ClockNow = 0;
bool RoundOver = false;

int32_t ClockDifference(int32_t later, int32_t earlier) {
  // The clock starts again from 0 at midnight; a round that crosses it must
  // keep falling and its clock keep counting.
  int32_t d = (later - earlier) % kHundredthsPerDay;
  return d < 0 ? d + kHundredthsPerDay : d;
}
