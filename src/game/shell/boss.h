// SPDX-License-Identifier: GPL-2.0-or-later
// Esc hides the game behind a fake DOS prompt; Enter brings it back, Esc ends the program.
#pragma once

#include <cstdint>

// style 0: menu and instructions; 1: a round; 2: name entry. Returns only on
// Enter, with LastKey = 13.
void BossScreen(int16_t resume_style);
