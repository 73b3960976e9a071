// SPDX-License-Identifier: GPL-2.0-or-later
// The services of the PC that the game is written against: keyboard, speaker,
// waits, the time of day, random numbers, the mouse driver, the command line,
// the text screen, the video memory, one memory block, and the end of the program.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/pstring.h"

// A key byte can be read without waiting.
bool KeyWaiting();
// The next key byte, waiting for one. A key without a character (function and
// cursor keys) gives 0, and its scan code at the next call.
uint8_t ReadKeyByte();

// Speaker on at hz; if a tone sounds, only its pitch changes. 18 Hz or less
// changes nothing, so ToneOn(0) is silent.
void ToneOn(uint16_t hz);
void ToneOff();
void WaitMs(uint16_t ms);

// The time of day.
void ReadClock(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths);
// Hundredths of a second since midnight, 0..8639999.
int32_t ClockHundredths();
constexpr int32_t kHundredthsPerDay = 8640000;
// Not a service of the PC but a word to the host: the program is polling for a
// key and will act on the clock only once it reads this hundredth, so nothing
// it can see changes before then but input. A polling host may rest until
// then instead of waking at every hundredth. It changes nothing the program
// sees; a watch once reached, or in the past, is forgotten.
void WatchClockFor(int32_t hundredth);

// Not a service of the PC either: which of its screens the program shows,
// for a host that offers keys on the screen (a phone). It changes nothing the
// program sees.
enum class Screen : uint8_t { Title, Menu, Instructions, Round, Name, Boss };
void ShowingScreen(Screen screen);
Screen ScreenShown();

// Not services of the PC either: news for whoever listens (the recorder of
// replays). A round starts (before anything else of it), its result entered
// `table` (1 time, 2 score) at `place` and the tables were saved, it is over
// and the menu is back. They change nothing the program sees.
void RoundStarts();
void RecordSaved(uint8_t table, uint8_t place);
void RoundEnds();
// The well is done with: what follows is the record's name and the tables.
void PlayEnds();

// 0..n-1, and 0 for n = 0.
uint16_t RandomBelow(uint16_t n);
void SeedRandom();

// The INT 33h mouse driver: AX selects the function; the registers come back
// written. Without a driver they come back unchanged.
struct MouseRegisters {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};
void MouseCall(MouseRegisters& request);

int16_t ParameterCount();

// The 80x25 text screen. Columns and rows count from 1.
void TextGoto(int16_t col, int16_t row);
void TextWrite(const PString& s);
void TextWriteLine(const PString& s);

// Copies between the video memory (segment B800h, offset 0) and a block.
void CopyFromVideo(uint8_t* block, uint16_t bytes);
void CopyToVideo(const uint8_t* block, uint16_t bytes);

// The one memory block; ends the program with code 203 when there is no memory.
uint8_t* GetMemoryBlock(uint16_t bytes);

[[noreturn]] void EndProgram(int16_t code);

// A failure that ends the program, told to the player in one line (the host
// shows it where the player can see it); EndProgram follows.
void ReportFailure(const std::string& line);

// Used by the graphics library when it goes back to the text mode: an empty
// text screen in the colours the program started with, cursor at the top left.
void ResetTextScreen();
