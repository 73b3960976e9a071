// SPDX-License-Identifier: GPL-2.0-or-later
// The window: the picture of the video memory, fitted and centred; the text
// mode's cursor blinks. What the program draws in answer to a key or the mouse
// is shown at once; what it draws by itself (a piece falling, the clock of a
// round), at most once a display refresh.
#pragma once

#include <cstdint>
#include <string>

#include "hosts/sdl/settings.h"

union SDL_Event;
struct SDL_Window;

namespace video {

// Opens the window; false (and why) when there is no display.
bool Open(const HostSettings& settings, std::string& error);
void Close();
// The window as the player left it: its size and place out of fullscreen,
// and whether it is in fullscreen. False before Open and after Close.
bool LeftAs(int& w, int& h, int& x, int& y, bool& fullscreen);
// The window, or nullptr before Open and after Close.
SDL_Window* TheWindow();

// Something new to show: the picture changed, the cursor blinked, the window
// was uncovered or resized.
bool Due(uint64_t now_us);
// When the host must look again, at the latest: a present held back by the
// display's refresh, the cursor's next blink; UINT64_MAX for nothing.
uint64_t NextDueUs(uint64_t now_us);
// Shows what is due, unless the last present was less than a refresh ago
// and the program is not answering input.
void PresentIfDue(uint64_t now_us);
// Input came (a key, a pad button, the mouse): until the program next rests,
// or kAnswerUs at most, what it draws is its answer, shown at every poll.
void InputCame(uint64_t now_us);
// The program found nothing to do and rests: its answer to input is complete.
void ProgramRests();

void ToggleFullscreen();
// Window events: resizes, exposures, moves between displays.
void OnWindowEvent(const SDL_Event& event);

// The picture's size in window coordinates (what mouse motion is measured in).
void PictureSizeInWindow(double& w, double& h);

}  // namespace video
