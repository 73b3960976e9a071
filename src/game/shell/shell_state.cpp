// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/shell_state.h"

// Start values of the state the screens share; Rank and Debut refer into FieldValue, so both begin
// at 1.
uint8_t LastKey = NoKey;
int16_t MouseEventKind = 0;
int16_t GameMode = SpeedGame;
OneBased<int16_t, 2> FieldValue = {{1, 1}};
OneBased<int16_t, 2> FieldMax = {{12, 12}};
int16_t SelectedField = 1;
int16_t DriverNumber = 1;
int16_t ModeNumber = 0;
uint8_t* VideoSave = nullptr;
MouseRegisters MouseRequest;
