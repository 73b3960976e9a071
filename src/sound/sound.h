// SPDX-License-Identifier: GPL-2.0-or-later
// The sound switch. Every tone frequency, and the waits of the fanfare and of
// the row flash, are multiplied by it, so with the sound off every effect is
// silent while the game takes the same steps (and the same random numbers).
#pragma once

#include <cstdint>

extern int16_t SoundOn;  // 0 or 1

// Sixty tones cycling f, 5 % above and 3 % above, each (duration div 40) ms.
// The last tone is left sounding for the caller to stop.
void Warble(int16_t frequency, int16_t duration);
// The game's one tune; tempo is its unit of length in milliseconds.
void PlayFanfare(int16_t tempo);
