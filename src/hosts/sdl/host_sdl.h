// SPDX-License-Identifier: GPL-2.0-or-later
// Starting and ending the SDL host; main.cpp and the benchmark programs use it.
#pragma once

#include <string>

#include "hosts/sdl/settings.h"
#include "platform/pc/machine.h"

namespace host_sdl {

// The time of day now, in hundredths since midnight, local time.
int32_t LocalClockHundredths();

// SIGTERM and SIGINT (the session ends, Ctrl+C in the terminal) end the
// program as closing the window does: exit 0, a name being typed lost, a
// recording and a round's replay kept. Taken first thing in main, so that no
// moment is left in which they would kill the program; Start takes them too,
// for the programs that only call it. A stop asked for before the window is
// up ends the program as soon as Start is done.
void TakeStopSignals();
// The signal that asked the program to stop, or 0.
int StopSignal();

// Opens the trace, the window and the sound; false and why when there is no window.
bool Start(const HostSettings& settings, std::string& error);

// A failure that ends the program: the line on stderr and, when stderr is no
// terminal (the game was started from the desktop menu), in a message box, so
// that the window does not just vanish. `boxes` false (FLOKSI_MESSAGE_BOX=0)
// keeps boxes away from automated runs; there is none without a display.
void ShowFailure(const std::string& line);
void SetMessageBoxes(bool boxes);

// The window's size, place and fullscreen are written to `state_dir`/window
// when the program ends, for the next start.
void RememberWindowIn(const std::string& state_dir);

// Closes everything and ends the process with `code`; with `farewell` the
// program's last line (LastLineBeforeEnd) goes to standard output first.
[[noreturn]] void Finish(int code, bool farewell);

}  // namespace host_sdl
