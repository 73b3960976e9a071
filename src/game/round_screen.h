// SPDX-License-Identifier: GPL-2.0-or-later
// The round's frame, status panel, clock, counters, rank banner and hint window.
#pragma once

#include <cstdint>

extern int16_t PanelX;  // left edge of the status panel: 219 in the speed game, 0 in the score game
int16_t HintCol();
constexpr int16_t HintRow = 24;

void DrawRoundScreen(int16_t mode, int16_t level);
void ShowRankBanner(int16_t level);
void ShowClock(int32_t elapsed);
void ShowScoreAndLines(int32_t score, int16_t lines);
