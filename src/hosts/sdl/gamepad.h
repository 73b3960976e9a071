// SPDX-License-Identifier: GPL-2.0-or-later
// Game pads through SDL's game controller API: plugged in and out at any
// time; each button press becomes the PC keys of its binding (pad_layout.h),
// the same bytes as the keyboard's; the cross (and the left stick, which
// works as the cross) repeats while held, as a held key does.
#pragma once

#include <cstdint>
#include <vector>

#include "hosts/kit/pad_layout.h"

union SDL_Event;

namespace gamepad {

// Takes up the game controller subsystem, with `layout`; the pads already
// plugged in come as events. Without it, the game plays without pads.
void Open(std::vector<PadBinding> layout);
void Close();

// Handles a controller event; false for any other event.
bool Handle(const SDL_Event& event);

// A held cross button's next press, or UINT64_MAX when none is held.
uint64_t NextRepeatUs();
// Presses again what is held and due by `now_us`.
void Repeat(uint64_t now_us);

}  // namespace gamepad
