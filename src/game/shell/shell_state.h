// SPDX-License-Identifier: GPL-2.0-or-later
// State the shell shares with every screen. All of it lives for the whole run.
#pragma once

#include <cstdint>

#include "platform/base/one_based.h"
#include "platform/pc/pc.h"

// The last key byte read or stored: a plain key's character, the 0 of an
// extended key and then its scan code, the key a mouse event stands for, or
// NoKey when nothing is pending.
extern uint8_t LastKey;
constexpr uint8_t NoKey = 7;
constexpr uint8_t QuitKey = 137;  // the capital "Й", or an extended key with that scan code

// Where ReadInput's byte came from: 0 the keyboard, 1 a mouse movement (an
// arrow code), 2 a mouse button (13, 27 or 32).
extern int16_t MouseEventKind;

constexpr int16_t SpeedGame = 1;
constexpr int16_t ScoreGame = 2;
extern int16_t GameMode;

// The two menu fields: 1 the starting rank, 2 the debut.
extern OneBased<int16_t, 2> FieldValue;
extern OneBased<int16_t, 2> FieldMax;
extern int16_t SelectedField;
inline int16_t& Rank = FieldValue.items[0];
inline int16_t& Debut = FieldValue.items[1];

extern int16_t DriverNumber;
extern int16_t ModeNumber;

constexpr uint16_t kVideoSaveBytes = 16192;  // the whole 320x200 picture
extern uint8_t* VideoSave;

extern MouseRegisters MouseRequest;
