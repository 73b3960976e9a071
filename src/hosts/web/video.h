// SPDX-License-Identifier: GPL-2.0-or-later
// The picture on the page's canvas, blown up sharp at the device's pixels.
#pragma once

#include <cstdint>

namespace video {

// A display refresh: a program that keeps drawing is shown at most this often.
constexpr uint64_t kFrameUs = 16667;

// Shows the picture if it changed (or the text cursor blinked): always when
// the program is about to wait (`waiting`), else at most once a refresh.
void Present(uint64_t now_us, bool waiting);
// When the picture must be shown again though nothing is drawn: the text
// cursor's next blink; UINT64_MAX in the graphics mode.
uint64_t NextDueUs(uint64_t now_us);
// The last picture, without the cursor: the program has ended.
void PresentLast();

}  // namespace video
