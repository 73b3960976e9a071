// The sound switch. Every tone frequency, and the waits of the fanfare and of
// the row flash, are multiplied by it, so with the sound off every effect is
// silent while the game takes the same steps (and the same random numbers).
#pragma once

#include <cstdint>

extern int16_t SoundOn;  // 0 or 1
