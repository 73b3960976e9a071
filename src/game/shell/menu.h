// SPDX-License-Identifier: GPL-2.0-or-later
// The main menu in the middle column: the key lines and the two selectors.
#pragma once

#include <cstdint>

#include "platform/base/one_based.h"
#include "platform/base/pstring.h"

// Names of the ranks (1..12) and of the debuts (13..24).
const OneBased<PString, 24>& NameTable();

void DrawMenu();
// state 0: a value not chosen; 1: the chosen value of the focused field;
// 2: a chosen value without the focus.
void DrawSelectorLabel(int16_t value, int16_t field, int16_t state);
void HandleMenuKey();
