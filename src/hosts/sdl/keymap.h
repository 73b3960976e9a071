// SPDX-License-Identifier: GPL-2.0-or-later
// What a key on today's keyboard gives the program: the bytes a PC BIOS gives
// for it. Pure functions of the key and the modifiers, so
// the whole table is tested without a window.
#pragma once

#include <SDL_keyboard.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/keys.h"

// What a key going down (or repeating) does.
struct KeyDown {
  enum Kind {
    Text,              // nothing here: its character comes as text input, if it has one
    Bios,              // this key press goes to the program; text input that follows is dropped
    ToggleFullscreen,  // Alt+Enter, for the window; text that follows is dropped too
    Break,             // Ctrl+Break (Ctrl+Pause): the program stops, as DOS stopped it
  };
  Kind kind = Text;
  BiosKey key;
};

KeyDown MapKeyDown(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers);

// Typed text (UTF-8) as the key presses it gives: one code page 866 byte each,
// scan code 0. Characters code page 866 lacks, and control characters, are dropped.
std::vector<BiosKey> MapText(std::string_view utf8);

// FLOKSI_KEYMAP: keys of today's keyboard that stand for other PC keys, for
// players without a keypad ("a=Home,d=PgUp,w=Up"). The left side is a key as
// SDL names it (one character, or a name such as "Left Shift" or "Keypad 5"),
// the right side a PC key by the names of floksi-script ("Home", "F1", "Esc",
// or one character). A key mapped away gives only the key it stands for.
struct KeyRemap {
  SDL_Keycode from;
  BiosKey to;
};
// False, with the part that makes no sense in `error`, for a malformed list.
bool ParseKeyRemap(std::string_view text, std::vector<KeyRemap>& remaps, std::string& error);
// The PC key a key stands for, or nullptr when it is not mapped.
const BiosKey* RemappedKey(const std::vector<KeyRemap>& remaps, SDL_Keycode key);
