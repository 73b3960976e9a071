// SPDX-License-Identifier: GPL-2.0-or-later
// The window: the picture of the video memory, fitted and centred, shown
// promptly but at most once a display refresh; the text mode's cursor blinks.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host_sdl/settings.h"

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
// Shows what is due, unless the last present was less than a refresh ago.
void PresentIfDue(uint64_t now_us);

void ToggleFullscreen();
// Window events: resizes, exposures, moves between displays.
void OnWindowEvent(const SDL_Event& event);

// The picture's size in window coordinates (what mouse motion is measured in).
void PictureSizeInWindow(double& w, double& h);

}  // namespace video
