// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/web/keymap.h"

#include "platform/base/pstring.h"

namespace {

struct Place {
  std::string_view code;
  uint8_t scan;
};

// The cursor block and the numeric keypad by their places. The keypad gives
// the cursor keys whatever the NumLock light says (its .key is then "7" and
// not "Home"): the game is steered with keypad 7, 8, 9.
constexpr Place kCursorKeys[] = {
    {"Home", scan::Home},      {"Numpad7", scan::Home},      {"ArrowUp", scan::Up},
    {"Numpad8", scan::Up},     {"PageUp", scan::PgUp},       {"Numpad9", scan::PgUp},
    {"ArrowLeft", scan::Left}, {"Numpad4", scan::Left},      {"ArrowRight", scan::Right},
    {"Numpad6", scan::Right},  {"End", scan::End},           {"Numpad1", scan::End},
    {"ArrowDown", scan::Down}, {"Numpad2", scan::Down},      {"PageDown", scan::PgDn},
    {"Numpad3", scan::PgDn},   {"Insert", scan::Ins},        {"Numpad0", scan::Ins},
    {"Delete", scan::Del},     {"NumpadDecimal", scan::Del},
};

uint8_t CursorScan(std::string_view code) {
  for (const Place& p : kCursorKeys)
    if (p.code == code) return p.scan;
  return 0;
}

// The letter whose key this is, 'a'..'z', or 0. The layout's own Latin
// letter first (an AZERTY player's Alt+A is the key marked A); a layout
// without Latin letters (a Russian one) leaves it to the key's place on a US
// keyboard, as the BIOS's scan codes are places anyway.
char LetterOf(const WebKey& k) {
  if (k.key.size() == 1) {
    char c = k.key[0];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return c;
  }
  if (k.code.size() == 4 && k.code.substr(0, 3) == "Key" && k.code[3] >= 'A' && k.code[3] <= 'Z')
    return static_cast<char>(k.code[3] - 'A' + 'a');
  return 0;
}

// 1..10 for the top row's 1..9, 0 (the BIOS counts Alt+0 last); else 0.
int TopRowDigit(std::string_view code) {
  if (code.size() != 6 || code.substr(0, 5) != "Digit") return 0;
  char c = code[5];
  if (c == '0') return 10;
  return c >= '1' && c <= '9' ? c - '0' : 0;
}

// The one character a key types, as its code page 866 byte; -1 for a name
// ("Shift", "Dead", "Unidentified"), a character the code page lacks, or a
// control character.
int TypedByte(std::string_view key) {
  if (key.empty()) return -1;
  std::size_t i = 0;
  long cp = cp866_detail::DecodeUtf8(key, i);
  if (cp < 32 || cp == 127 || i != key.size()) return -1;
  return UnicodeToCp866(static_cast<char32_t>(cp));
}

WebKeyAction Press(uint8_t character, uint8_t scan_code, bool keep_from_page = true) {
  return {WebKeyAction::Bios, {character, scan_code}, keep_from_page};
}

}  // namespace

WebKeyAction MapWebKey(const WebKey& k) {
  // The system's key (Cmd, Win) with anything belongs to the browser and the desktop.
  if (k.meta) return {};
  // AltGr types characters such as @ on many layouts; browsers on Windows
  // report it as Ctrl+Alt. It is no Alt for the BIOS table.
  bool altgr = k.ctrl && k.alt;
  bool alt = k.alt && !altgr;
  bool ctrl = k.ctrl && !altgr;

  const std::string_view code = k.code;
  if (code == "Enter" || code == "NumpadEnter") {
    if (alt) return {WebKeyAction::ToggleFullscreen, {}, true};
    return Press(13, 28);
  }
  if (code == "Escape") return Press(27, 1);
  if (code == "Backspace") return Press(8, 14);
  if (code == "Tab") return k.shift ? Press(0, 15) : Press(9, 15);
  if (code == "Space") return Press(32, 57);
  if (uint8_t s = CursorScan(code)) return Press(0, s);
  if (int n = FunctionKeyNumber(code)) return Press(0, FunctionKeyScan(n, alt, ctrl, k.shift));

  char letter = LetterOf(k);
  if (alt) {
    if (letter) return Press(0, LetterScan(letter));
    if (int d = TopRowDigit(code)) return Press(0, static_cast<uint8_t>(scan::Alt1 + d - 1));
    return {};
  }
  // The game has no use for Ctrl+letters beyond their bytes, and the
  // browser's own (Ctrl+R, Ctrl+W, Ctrl+T) must keep working: both get them.
  if (ctrl) {
    if (letter) return Press(static_cast<uint8_t>(letter - 'a' + 1), LetterScan(letter), false);
    return {};
  }
  int b = TypedByte(k.key);
  if (b >= 0) return Press(static_cast<uint8_t>(b), 0);
  return {};
}
