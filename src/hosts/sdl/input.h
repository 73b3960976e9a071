// SPDX-License-Identifier: GPL-2.0-or-later
// The events of the window: keys and text into the keyboard buffer, the
// mouse into the mouse driver, window changes to the video, closing to the end.
#pragma once

#include <vector>

#include "hosts/sdl/keymap.h"

union SDL_Event;

namespace input {

// Handles one event.
void Handle(const SDL_Event& event);
// Handles every event waiting; how many there were.
int Pump();
// A key's bytes into the keyboard buffer (a full buffer drops them), traced.
void PressBios(BiosKey key);
// The player's key map (the keymap setting, from whichever source gave it).
void SetRemaps(std::vector<KeyRemap> remaps);

}  // namespace input
