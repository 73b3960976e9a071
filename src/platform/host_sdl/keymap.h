// What a key on today's keyboard gives the program: the bytes a PC BIOS gives
// for it (DESIGN section 5). Pure functions of the key and the modifiers, so
// the whole table is tested without a window.
#pragma once

#include <SDL_keyboard.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keys.h"

// What a key going down (or repeating) does.
struct KeyDown {
  enum Kind {
    Text,              // nothing here: its character comes as text input, if it has one
    Bios,              // this key press goes to the program; text input that follows is dropped
    ToggleFullscreen,  // Alt+Enter, for the window; text that follows is dropped too
  };
  Kind kind = Text;
  BiosKey key;
};

KeyDown MapKeyDown(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers);

// Typed text (UTF-8) as the key presses it gives: one code page 866 byte each,
// scan code 0. Characters code page 866 lacks, and control characters, are dropped.
std::vector<BiosKey> MapText(std::string_view utf8);
