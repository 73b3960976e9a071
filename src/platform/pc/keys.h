// SPDX-License-Identifier: GPL-2.0-or-later
// Keys as the BIOS gives them: a character byte, and a scan code that matters
// only when the character is 0 (function and cursor keys).
#pragma once

#include <cstdint>
#include <string_view>

struct BiosKey {
  uint8_t character = 0;
  uint8_t scan = 0;
};

// Scan codes of the keys the game knows.
namespace scan {
constexpr uint8_t F1 = 59, F10 = 68, F11 = 133, F12 = 134;
constexpr uint8_t ShiftF1 = 84, CtrlF1 = 94, AltF1 = 104;
constexpr uint8_t ShiftF11 = 135, ShiftF12 = 136, CtrlF11 = 137, CtrlF12 = 138;
constexpr uint8_t AltF11 = 139, AltF12 = 140;
constexpr uint8_t Home = 71, Up = 72, PgUp = 73, Left = 75, Right = 77;
constexpr uint8_t End = 79, Down = 80, PgDn = 81, Ins = 82, Del = 83;
constexpr uint8_t Alt1 = 120;  // Alt+1 .. Alt+9, Alt+0 follow
}  // namespace scan

// The scan code of a letter key a..z (either case), or 0.
uint8_t LetterScan(char letter);

// "F1".."F12" as 1..12, or 0.
int FunctionKeyNumber(std::string_view name);
// The scan code of function key n (1..12) with its modifiers; the BIOS looks
// at Alt first, then Ctrl, then Shift.
uint8_t FunctionKeyScan(int n, bool alt, bool ctrl, bool shift);

// The scan code a cursor or editing key (Home, Up, PgUp, Left, Right, End,
// Down, PgDn, Ins, Del: its plain scan code) gives with Alt or Ctrl, as the
// BIOS of an enhanced keyboard gives them (Ctrl+Left 115, Alt+Up 152, ...);
// Alt is looked at first. Shift, or neither, gives the plain code.
uint8_t CursorKeyScan(uint8_t plain, bool alt, bool ctrl);

// A key by its name in scripts: F1..F12, Esc, Enter, Space, Backspace, Tab,
// Home, End, PgUp, PgDn, Up, Down, Left, Right, Ins, Del, Shift+F1.., Ctrl+F1..,
// Alt+F1.., Alt+X, Ctrl+X, Alt+1..Alt+0, Ctrl+ and Alt+ a cursor or editing
// key (Ctrl+Left, Alt+Home), or one character (UTF-8), which gives
// its code page 866 byte. False for an unknown name.
bool KeyByName(std::string_view name, BiosKey& key);
