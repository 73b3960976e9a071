// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pc/keys.h"

#include <cstring>
#include <string>

#include "platform/base/pstring.h"

// Translates key names and key combinations into the character byte and scan code a BIOS would
// deliver. KeyByName is the entry for whole names: it tries the fixed names, then strips one
// modifier and hands the rest to the function key, cursor key and letter helpers, and last takes a
// single UTF-8 character. The helpers keep no state and can be called alone. Zero is their answer
// for "no such key", except that CursorKeyScan gives back a code it does not know.
uint8_t LetterScan(char letter) {
  static constexpr const char* kRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  static constexpr uint8_t kFirst[] = {16, 30, 44};
  char c = (letter >= 'A' && letter <= 'Z') ? static_cast<char>(letter - 'A' + 'a') : letter;
  // 's' is at index 1 of the second row: 30 + 1 = 31. The test of c matters because strchr also
  // finds the closing zero byte.
  for (int r = 0; r < 3; ++r)
    if (const char* p = std::strchr(kRows[r], c); p && c)
      return static_cast<uint8_t>(kFirst[r] + (p - kRows[r]));
  return 0;
}

namespace {

struct Named {
  const char* name;
  BiosKey key;
};

constexpr Named kNamed[] = {
    {"Esc", {27, 1}},        {"Enter", {13, 28}},     {"Space", {32, 57}},
    {"Backspace", {8, 14}},  {"Tab", {9, 15}},        {"Home", {0, scan::Home}},
    {"Up", {0, scan::Up}},   {"PgUp", {0, scan::PgUp}}, {"Left", {0, scan::Left}},
    {"Right", {0, scan::Right}}, {"End", {0, scan::End}}, {"Down", {0, scan::Down}},
    {"PgDn", {0, scan::PgDn}}, {"Ins", {0, scan::Ins}}, {"Del", {0, scan::Del}},
};

}  // namespace

int FunctionKeyNumber(std::string_view s) {
  // A lone "F" is too short, which leaves it to be read as the letter.
  if (s.size() < 2 || s.size() > 3 || s[0] != 'F') return 0;
  int n = 0;
  for (char c : s.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 12 ? n : 0;
}

uint8_t FunctionKeyScan(int n, bool alt, bool ctrl, bool shift) {
  if (n <= 10) {
    // F1 to F10 have consecutive codes under each modifier: Ctrl+F3 is 94 + 3 - 1 = 96. F11 and
    // F12 lie outside these runs. n is not checked here.
    uint8_t first = alt ? scan::AltF1 : ctrl ? scan::CtrlF1 : shift ? scan::ShiftF1 : scan::F1;
    return static_cast<uint8_t>(first + n - 1);
  }
  bool f11 = n == 11;
  if (alt) return f11 ? scan::AltF11 : scan::AltF12;
  if (ctrl) return f11 ? scan::CtrlF11 : scan::CtrlF12;
  if (shift) return f11 ? scan::ShiftF11 : scan::ShiftF12;
  return f11 ? scan::F11 : scan::F12;
}

uint8_t CursorKeyScan(uint8_t plain, bool alt, bool ctrl) {
  struct Codes {
    uint8_t plain, ctrl, alt;
  };
  static constexpr Codes kCodes[] = {
      {scan::Home, 119, 151}, {scan::Up, 141, 152},   {scan::PgUp, 132, 153},
      {scan::Left, 115, 155}, {scan::Right, 116, 157}, {scan::End, 117, 159},
      {scan::Down, 145, 160}, {scan::PgDn, 118, 161}, {scan::Ins, 146, 162},
      {scan::Del, 147, 163},
  };
  for (const Codes& c : kCodes)
    if (c.plain == plain) return alt ? c.alt : ctrl ? c.ctrl : plain;
  return plain;
}

bool KeyByName(std::string_view name, BiosKey& key) {
  for (const Named& n : kNamed)
    if (name == n.name) {
      key = n.key;
      return true;
    }
  std::string_view modifier;
  for (std::string_view m : {"Shift+", "Ctrl+", "Alt+"})
    if (name.size() > m.size() && name.substr(0, m.size()) == m) {
      modifier = m;
      name.remove_prefix(m.size());
      break;
    }
  if (int f = FunctionKeyNumber(name)) {
    key = {0, FunctionKeyScan(f, modifier == "Alt+", modifier == "Ctrl+", modifier == "Shift+")};
    return true;
  }
  // A code that Ctrl changes marks a key of CursorKeyScan's table; Ctrl+Enter is refused, as Enter
  // has a character.
  if (modifier == "Ctrl+" || modifier == "Alt+")
    for (const Named& n : kNamed)
      if (name == n.name && n.key.character == 0 && n.key.scan != 0 &&
          CursorKeyScan(n.key.scan, false, true) != n.key.scan) {
        key = {0, CursorKeyScan(n.key.scan, modifier == "Alt+", modifier == "Ctrl+")};
        return true;
      }
  if (name.size() == 1 && !modifier.empty() && modifier != "Shift+") {
    char c = name[0];
    if (uint8_t s = LetterScan(c)) {
      char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      // Ctrl+C gives character 3 with scan 46; Alt+X gives character 0 with scan 45.
      key = modifier == "Ctrl+" ? BiosKey{static_cast<uint8_t>(lower - 'a' + 1), s}
                                : BiosKey{0, s};
      return true;
    }
    if (modifier == "Alt+" && c >= '0' && c <= '9') {
      // The digit 0 comes after 9: Alt+1 is 120, Alt+0 is 129.
      key = {0, static_cast<uint8_t>(scan::Alt1 + (c == '0' ? 9 : c - '1'))};
      return true;
    }
    return false;
  }
  if (!modifier.empty()) return false;
  // One character, in UTF-8.
  std::string bytes = Utf8ToCp866(name);
  std::size_t i = 0;
  // One converted byte is not enough: the name must also decode as a single character that uses it
  // up.
  if (bytes.size() != 1 || cp866_detail::DecodeUtf8(name, i) < 0 || i != name.size()) return false;
  uint8_t b = static_cast<uint8_t>(bytes[0]);
  key = {b, b < 128 ? LetterScan(static_cast<char>(b)) : uint8_t{0}};
  return true;
}
