// SPDX-License-Identifier: GPL-2.0-or-later
// The page's key events (KeyboardEvent.code and .key) as the BIOS bytes the
// game reads, and which of them the page must not act on.
#include "hosts/web/keymap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how a browser key event becomes the character and scan code the game reads. Each test
// hands a table of KeyCase rows to ExpectKeys, which builds a WebKey from the row, maps it with
// MapWebKey and compares the result with the wanted action as text made by Describe. The tables
// also fix which rule wins: the system key overrides even F1, AltGr types its character although
// Ctrl and Alt are both set, and Alt with a letter goes by the Latin letter in .key before the
// key's place.
struct Mods {
  bool shift = false, ctrl = false, alt = false, meta = false;
};
// Filled by position in the order shift, ctrl, alt, meta: a field moved in Mods would change the
// meaning of these constants without an error.
constexpr Mods kPlain{};
constexpr Mods kShift{true, false, false, false};
constexpr Mods kCtrl{false, true, false, false};
constexpr Mods kAlt{false, false, true, false};
constexpr Mods kCtrlAlt{false, true, true, false};
constexpr Mods kMeta{false, false, false, true};

struct KeyCase {
  const char* code;
  const char* key;
  Mods mods;
  WebKeyAction::Kind kind;
  // Extended keys have character 0 and only the scan code counts, as 0, 72 for Up; typed
  // characters have scan 0, as 'a', 0. Enter, Esc and Space carry both.
  uint8_t character, scan;
  // True when the page must not act on the key; a key that maps to nothing is left to the page.
  bool keep_from_page;
};

constexpr WebKeyAction::Kind kBios = WebKeyAction::Bios;
constexpr WebKeyAction::Kind kNone = WebKeyAction::None;

std::string Describe(const WebKeyAction& a) {
  // Indexed by the kind's value, so the names must stand in the enum's order, and another kind
  // would need a name here.
  const char* kinds[] = {"none", "bios", "fullscreen"};
  return std::string(kinds[a.kind]) + " " + std::to_string(a.key.character) + "," +
         std::to_string(a.key.scan) + (a.keep_from_page ? " kept" : " shared");
}

void ExpectKeys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    WebKey k{c.code, c.key, c.mods.shift, c.mods.ctrl, c.mods.alt, c.mods.meta};
    WebKeyAction want{c.kind, {c.character, c.scan}, c.keep_from_page};
    // Text is compared so that a failure prints the kind, both bytes and the flag at once. A None
    // must thus also leave character and scan at 0.
    EXPECT_EQ(Describe(MapWebKey(k)), Describe(want)) << c.code << " / " << c.key;
  }
}

TEST(WebKeyMap, PlainKeysGiveTheirControlCharacters) {
  ExpectKeys({
      {"Enter", "Enter", kPlain, kBios, 13, 28, true},
      {"NumpadEnter", "Enter", kPlain, kBios, 13, 28, true},
      {"Escape", "Escape", kPlain, kBios, 27, 1, true},
      {"Backspace", "Backspace", kPlain, kBios, 8, 14, true},
      {"Tab", "Tab", kPlain, kBios, 9, 15, true},
      {"Tab", "Tab", kShift, kBios, 0, 15, true},
      {"Space", " ", kPlain, kBios, 32, 57, true},
      {"Space", " ", kShift, kBios, 32, 57, true},
  });
}

TEST(WebKeyMap, CursorKeysAndTheKeypadGiveScanCodesWhateverNumLockSays) {
  ExpectKeys({
      {"Home", "Home", kPlain, kBios, 0, 71, true},
      {"ArrowUp", "ArrowUp", kPlain, kBios, 0, 72, true},
      {"PageUp", "PageUp", kPlain, kBios, 0, 73, true},
      {"ArrowLeft", "ArrowLeft", kPlain, kBios, 0, 75, true},
      {"ArrowRight", "ArrowRight", kPlain, kBios, 0, 77, true},
      {"End", "End", kPlain, kBios, 0, 79, true},
      {"ArrowDown", "ArrowDown", kPlain, kBios, 0, 80, true},
      {"PageDown", "PageDown", kPlain, kBios, 0, 81, true},
      {"Insert", "Insert", kPlain, kBios, 0, 82, true},
      {"Delete", "Delete", kPlain, kBios, 0, 83, true},
      // NumLock on: .key is the digit; the place decides.
      {"Numpad7", "7", kPlain, kBios, 0, 71, true},
      {"Numpad8", "8", kPlain, kBios, 0, 72, true},
      {"Numpad9", "9", kPlain, kBios, 0, 73, true},
      {"Numpad4", "4", kPlain, kBios, 0, 75, true},
      {"Numpad6", "6", kPlain, kBios, 0, 77, true},
      {"Numpad1", "1", kPlain, kBios, 0, 79, true},
      {"Numpad2", "2", kPlain, kBios, 0, 80, true},
      {"Numpad3", "3", kPlain, kBios, 0, 81, true},
      {"Numpad0", "0", kPlain, kBios, 0, 82, true},
      {"NumpadDecimal", ",", kPlain, kBios, 0, 83, true},
      // NumLock off.
      {"Numpad7", "Home", kPlain, kBios, 0, 71, true},
      {"Numpad9", "PageUp", kPlain, kBios, 0, 73, true},
      // Alt+Left would take the browser back a page: it is the game's Left.
      {"ArrowLeft", "ArrowLeft", kAlt, kBios, 0, 75, true},
      // The keypad's 5 has no cursor meaning: it types its digit.
      {"Numpad5", "5", kPlain, kBios, '5', 0, true},
  });
}

// F1 to F10 run without gaps from a base set by the modifier: 59 plain, 84 with Shift, 94 with
// Ctrl, 104 with Alt, so plain F5 is 59 + 4 = 63. F11 and F12 lie outside these runs, at 133 and
// 134, or 137 and 138 with Ctrl.
TEST(WebKeyMap, FunctionKeysWithTheirModifiers) {
  ExpectKeys({
      {"F1", "F1", kPlain, kBios, 0, 59, true},
      {"F5", "F5", kPlain, kBios, 0, 63, true},
      {"F10", "F10", kPlain, kBios, 0, 68, true},
      {"F11", "F11", kPlain, kBios, 0, 133, true},
      {"F12", "F12", kPlain, kBios, 0, 134, true},
      {"F1", "F1", kShift, kBios, 0, 84, true},
      {"F10", "F10", kShift, kBios, 0, 93, true},
      {"F1", "F1", kCtrl, kBios, 0, 94, true},
      {"F10", "F10", kCtrl, kBios, 0, 103, true},
      {"F1", "F1", kAlt, kBios, 0, 104, true},
      {"F10", "F10", kAlt, kBios, 0, 113, true},
      {"F11", "F11", kCtrl, kBios, 0, 137, true},
      {"F12", "F12", kCtrl, kBios, 0, 138, true},
      {"F13", "F13", kPlain, kNone, 0, 0, false},
  });
}

// Ctrl gives the letter's number in the alphabet, so Q is 17, beside its scan code 16. Alt with a
// digit counts from 120 for 1 up to 129 for 0.
TEST(WebKeyMap, AltAndCtrlWithLettersAndDigits) {
  ExpectKeys({
      {"KeyQ", "q", kAlt, kBios, 0, 16, true},
      {"KeyD", "d", kAlt, kBios, 0, 32, true},
      {"KeyM", "m", kAlt, kBios, 0, 50, true},
      // A Russian layout has no Latin letter on the key: its place decides.
      {"KeyQ", "й", kAlt, kBios, 0, 16, true},
      // AZERTY: the key in the place of US Q is marked A.
      {"KeyQ", "a", kAlt, kBios, 0, 30, true},
      {"Digit1", "1", kAlt, kBios, 0, 120, true},
      {"Digit0", "0", kAlt, kBios, 0, 129, true},
      {"Minus", "-", kAlt, kNone, 0, 0, false},
      // Ctrl+letters reach the game and the browser both (Ctrl+R, Ctrl+W).
      {"KeyA", "a", kCtrl, kBios, 1, 30, false},
      {"KeyZ", "Z", Mods{true, true, false, false}, kBios, 26, 44, false},
      {"KeyQ", "й", kCtrl, kBios, 17, 16, false},
      {"Digit5", "5", kCtrl, kNone, 0, 0, false},
  });
}

// Code page 866 holds А to Я from 128, so Й, the tenth when Ё is left out, is 137. The small
// letters come in two runs, а to п from 160 and р to я from 224: й is 169 but ш is 232. Ё and ё
// stand apart at 240 and 241.
TEST(WebKeyMap, CharactersArriveInCodePage866) {
  ExpectKeys({
      {"KeyA", "a", kPlain, kBios, 'a', 0, true},
      {"KeyA", "A", kShift, kBios, 'A', 0, true},
      {"Digit7", "7", kPlain, kBios, '7', 0, true},
      {"Slash", "/", kPlain, kBios, '/', 0, true},
      // A Russian layout.
      {"KeyQ", "й", kPlain, kBios, 169, 0, true},
      {"KeyQ", "Й", kShift, kBios, 137, 0, true},
      {"Backquote", "Ё", kShift, kBios, 240, 0, true},
      {"Backquote", "ё", kPlain, kBios, 241, 0, true},
      {"KeyP", "з", kPlain, kBios, 167, 0, true},
      {"Semicolon", "ж", kPlain, kBios, 166, 0, true},
      {"KeyI", "ш", kPlain, kBios, 232, 0, true},
      // AltGr, reported as Ctrl+Alt, types its character.
      {"KeyQ", "@", kCtrlAlt, kBios, '@', 0, true},
      // Characters the code page lacks, and keys that type nothing.
      {"KeyE", "€", kCtrlAlt, kNone, 0, 0, false},
      {"Quote", "Dead", kPlain, kNone, 0, 0, false},
      {"ShiftLeft", "Shift", kShift, kNone, 0, 0, false},
      {"CapsLock", "CapsLock", kPlain, kNone, 0, 0, false},
      {"KeyQ", "Unidentified", kPlain, kNone, 0, 0, false},
      {"", "", kPlain, kNone, 0, 0, false},
  });
}

// Alt+Enter gives the game no bytes but is still kept from the page, unlike the None rows.
TEST(WebKeyMap, TheSystemKeyAndAltEnterBelongToTheDesktop) {
  ExpectKeys({
      {"KeyR", "r", kMeta, kNone, 0, 0, false},
      {"F1", "F1", kMeta, kNone, 0, 0, false},
      {"Enter", "Enter", kAlt, WebKeyAction::ToggleFullscreen, 0, 0, true},
  });
}

}  // namespace
