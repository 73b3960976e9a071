// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/keymap.h"

#include <cctype>

#include "platform/base/pstring.h"

namespace {

// The letter whose key this is, 'a'..'z', or 0. The layout's own letter comes
// first (an AZERTY user's Alt+A is the key marked A); where the layout has no
// Latin letters (a Russian one) the key's place on a US keyboard decides, as
// the BIOS's scan codes are places anyway.
char LetterOf(SDL_Scancode scancode, SDL_Keycode keycode) {
  if (keycode >= SDLK_a && keycode <= SDLK_z) return static_cast<char>(keycode);
  if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z)
    return static_cast<char>('a' + (scancode - SDL_SCANCODE_A));
  return 0;
}

// 1..10 for the digit keys of the top row 1..9, 0 (the BIOS counts Alt+0 last); else 0.
int TopRowDigit(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_0)
    return 1 + (scancode - SDL_SCANCODE_1);
  return 0;
}

// The cursor block's keys and the numeric keypad's. The keypad gives the cursor
// keys whatever the NumLock light says: the game is steered with keypad 7, 8, 9.
uint8_t CursorScan(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_HOME: case SDL_SCANCODE_KP_7: return scan::Home;
    case SDL_SCANCODE_UP: case SDL_SCANCODE_KP_8: return scan::Up;
    case SDL_SCANCODE_PAGEUP: case SDL_SCANCODE_KP_9: return scan::PgUp;
    case SDL_SCANCODE_LEFT: case SDL_SCANCODE_KP_4: return scan::Left;
    case SDL_SCANCODE_RIGHT: case SDL_SCANCODE_KP_6: return scan::Right;
    case SDL_SCANCODE_END: case SDL_SCANCODE_KP_1: return scan::End;
    case SDL_SCANCODE_DOWN: case SDL_SCANCODE_KP_2: return scan::Down;
    case SDL_SCANCODE_PAGEDOWN: case SDL_SCANCODE_KP_3: return scan::PgDn;
    case SDL_SCANCODE_INSERT: case SDL_SCANCODE_KP_0: return scan::Ins;
    case SDL_SCANCODE_DELETE: case SDL_SCANCODE_KP_PERIOD: return scan::Del;
    default: return 0;
  }
}

// F1..F12 as 1..12, or 0.
int FunctionNumber(SDL_Scancode scancode) {
  if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12)
    return 1 + (scancode - SDL_SCANCODE_F1);
  return 0;
}

KeyDown Press(uint8_t character, uint8_t scan_code) {
  return {KeyDown::Bios, {character, scan_code}};
}

}  // namespace

KeyDown MapKeyDown(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t modifiers) {
  bool shift = modifiers & KMOD_SHIFT;
  bool ctrl = modifiers & KMOD_CTRL;
  // AltGr (the MODE modifier, or Ctrl+Alt as Windows reports it) types
  // characters such as @ on many layouts; it is no Alt for the BIOS table.
  bool altgr = (modifiers & KMOD_MODE) || (ctrl && (modifiers & KMOD_ALT));
  bool alt = (modifiers & KMOD_ALT) && !altgr;

  switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER:
      if (alt) return {KeyDown::ToggleFullscreen, {}};
      return Press(13, 28);
    case SDL_SCANCODE_PAUSE:
      if (ctrl) return {KeyDown::Break, {}};
      break;
    case SDL_SCANCODE_ESCAPE: return Press(27, 1);
    case SDL_SCANCODE_BACKSPACE: return Press(8, 14);
    case SDL_SCANCODE_TAB: return shift ? Press(0, 15) : Press(9, 15);
    case SDL_SCANCODE_SPACE: return Press(32, 57);
    default: break;
  }
  if (uint8_t s = CursorScan(scancode)) return Press(0, CursorKeyScan(s, alt, ctrl));
  if (int n = FunctionNumber(scancode)) return Press(0, FunctionKeyScan(n, alt, ctrl, shift));

  char letter = LetterOf(scancode, keycode);
  if (alt) {
    if (letter) return Press(0, LetterScan(letter));
    if (int d = TopRowDigit(scancode)) return Press(0, static_cast<uint8_t>(scan::Alt1 + d - 1));
    return {};
  }
  if (ctrl && !altgr && letter)
    return Press(static_cast<uint8_t>(letter - 'a' + 1), LetterScan(letter));
  return {};
}

std::vector<BiosKey> MapText(std::string_view utf8) {
  std::vector<BiosKey> keys;
  for (char c : Utf8ToCp866(utf8)) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 32 || b == 127) continue;  // Enter, Tab and the like come as keys, not as text
    keys.push_back({b, 0});
  }
  return keys;
}

bool ParseKeyRemap(std::string_view text, std::vector<KeyRemap>& remaps, std::string& error) {
  remaps.clear();
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (item.empty()) continue;
    std::size_t eq = item.find('=', 1);  // "==Up" maps the "=" key
    if (eq == std::string_view::npos || eq + 1 >= item.size()) {
      error = std::string("\"").append(item).append("\" is not KEY=PCKEY");
      return false;
    }
    std::string from(item.substr(0, eq));
    std::string_view to = item.substr(eq + 1);
    KeyRemap r{};
    // One character is the key that types it (SDL names letters in capitals).
    r.from = from.size() == 1 ? static_cast<SDL_Keycode>(
                                    std::tolower(static_cast<unsigned char>(from[0])))
                              : SDL_GetKeyFromName(from.c_str());
    if (r.from == SDLK_UNKNOWN) {
      error = std::string("\"").append(from).append("\" is not a key name");
      return false;
    }
    if (!KeyByName(to, r.to)) {
      error = std::string("\"").append(to).append("\" is not a PC key name");
      return false;
    }
    remaps.push_back(r);
  }
  return true;
}

const BiosKey* RemappedKey(const std::vector<KeyRemap>& remaps, SDL_Keycode key) {
  for (const KeyRemap& r : remaps)
    if (r.from == key) return &r.to;
  return nullptr;
}
