// SPDX-License-Identifier: GPL-2.0-or-later
// The keys of today's keyboards as the BIOS bytes the game reads.
#include "hosts/sdl/keymap.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr uint16_t kNone = KMOD_NONE;
constexpr uint16_t kNumLock = KMOD_NUM;

// One row of a key table: a label, the three arguments for MapKeyDown, then the expected result.
// Rows are filled by position, so a new field in the middle would shift every table below.
struct KeyCase {
  const char* what;
  SDL_Scancode scancode;
  SDL_Keycode keycode;
  uint16_t modifiers;
  KeyDown::Kind kind;
  // Character 0 marks a key known by its scan code, such as F1 with 0, 59. Rows that expect text
  // or the fullscreen switch carry 0, 0, and that is compared too.
  uint8_t character, scan;
};

// Turns a result into one string, for instance "bios 13,28" for Enter, so that a failed comparison
// prints both sides readably and kind, character and scan code are checked in one go.
std::string Describe(const KeyDown& d) {
  const char* kinds[] = {"text", "bios", "fullscreen"};
  return std::string(kinds[d.kind]) + " " + std::to_string(d.key.character) + "," +
         std::to_string(d.key.scan);
}

// Runs every row through MapKeyDown. The check is an EXPECT, so one wrong row does not hide the
// ones after it, and the row's label says which key failed.
void ExpectKeys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    KeyDown got = MapKeyDown(c.scancode, c.keycode, c.modifiers);
    KeyDown want{c.kind, {c.character, c.scan}};
    EXPECT_EQ(Describe(got), Describe(want)) << c.what;
  }
}

constexpr KeyDown::Kind kBios = KeyDown::Bios;
constexpr KeyDown::Kind kText = KeyDown::Text;

// Shift changes Tab but not Space: Tab gives 9, 15 and Shift+Tab gives 0, 15, keeping the scan
// code and losing the character, while Shift+Space is still 32, 57.
TEST(KeyMap, PlainKeysGiveTheirControlCharacters) {
  ExpectKeys({
      {"Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, kNone, kBios, 13, 28},
      {"keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, kNone, kBios, 13, 28},
      {"Esc", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, kNone, kBios, 27, 1},
      {"Backspace", SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, kNone, kBios, 8, 14},
      {"Tab", SDL_SCANCODE_TAB, SDLK_TAB, kNone, kBios, 9, 15},
      {"Shift+Tab", SDL_SCANCODE_TAB, SDLK_TAB, KMOD_LSHIFT, kBios, 0, 15},
      {"Space", SDL_SCANCODE_SPACE, SDLK_SPACE, kNone, kBios, 32, 57},
      {"Shift+Space", SDL_SCANCODE_SPACE, SDLK_SPACE, KMOD_RSHIFT, kBios, 32, 57},
  });
}

// The character is the letter's place in the alphabet, so Z gives 26 with or without Shift. A
// Latin keycode decides first, and the scan code follows that letter: AZERTY's A gives 30, the
// code of A, not the 16 of the place it sits in. A keycode that is no Latin letter falls back to
// the key's place, so 0x439 on the Q key gives 17, 16.
TEST(KeyMap, CtrlLettersGiveOneToTwentySix) {
  ExpectKeys({
      {"Ctrl+A", SDL_SCANCODE_A, SDLK_a, KMOD_LCTRL, kBios, 1, 30},
      {"Ctrl+C", SDL_SCANCODE_C, SDLK_c, KMOD_RCTRL, kBios, 3, 46},
      {"Ctrl+Shift+Z", SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL | KMOD_LSHIFT, kBios, 26, 44},
      // A Russian layout: the key's keycode is a Cyrillic letter; its place decides.
      {"Ctrl+(Q key on a Russian layout)", SDL_SCANCODE_Q, 0x439, KMOD_LCTRL, kBios, 17, 16},
      // AZERTY: the key in the place of US Q is marked A, and gives A.
      {"Ctrl+A on AZERTY", SDL_SCANCODE_Q, SDLK_a, KMOD_LCTRL, kBios, 1, 30},
  });
}

// Letters keep their plain scan code with character 0. Digits have a run of their own from 120:
// Alt+9 is 120 + 8 = 128, and 0 comes after 9, giving 129. Right Alt by itself counts as Alt here,
// as with Alt+M; telling it from AltGr by the accompanying text is a later step, tested through
// input::Handle. With KMOD_MODE or Ctrl added it is AltGr at once and the key is left to its text.
TEST(KeyMap, AltLettersAndDigitsGiveScanCodes) {
  ExpectKeys({
      {"Alt+D", SDL_SCANCODE_D, SDLK_d, KMOD_LALT, kBios, 0, 32},
      {"Alt+Q", SDL_SCANCODE_Q, SDLK_q, KMOD_LALT, kBios, 0, 16},
      {"Alt+M", SDL_SCANCODE_M, SDLK_m, KMOD_RALT, kBios, 0, 50},
      {"Alt+Shift+D", SDL_SCANCODE_D, SDLK_d, KMOD_LALT | KMOD_LSHIFT, kBios, 0, 32},
      {"Alt+(D key on a Russian layout)", SDL_SCANCODE_D, 0x432, KMOD_LALT, kBios, 0, 32},
      {"Alt+1", SDL_SCANCODE_1, SDLK_1, KMOD_LALT, kBios, 0, 120},
      {"Alt+9", SDL_SCANCODE_9, SDLK_9, KMOD_LALT, kBios, 0, 128},
      {"Alt+0", SDL_SCANCODE_0, SDLK_0, KMOD_LALT, kBios, 0, 129},
      {"Alt+minus: no BIOS code here, and no text either way", SDL_SCANCODE_MINUS, SDLK_MINUS,
       KMOD_LALT, kText, 0, 0},
      // AltGr types characters (@ on a German Q); it is not Alt.
      {"AltGr+Q", SDL_SCANCODE_Q, SDLK_q, KMOD_RALT | KMOD_MODE, kText, 0, 0},
      {"Ctrl+Alt+Q (AltGr on Windows)", SDL_SCANCODE_Q, SDLK_q, KMOD_LCTRL | KMOD_RALT, kText, 0, 0},
  });
}

// F1 to F10 run in tens from a base for each modifier: 59 plain, 84 with Shift, 94 with Ctrl, 104
// with Alt, so Alt+F10 is 104 + 9 = 113. F11 and F12 lie outside those runs, in pairs from 133. In
// the last row Ctrl beats Shift: 94 + 1 = 95, where Shift would have given 85.
TEST(KeyMap, FunctionKeysWithEachModifier) {
  ExpectKeys({
      {"F1", SDL_SCANCODE_F1, SDLK_F1, kNone, kBios, 0, 59},
      {"F9", SDL_SCANCODE_F9, SDLK_F9, kNone, kBios, 0, 67},
      {"F10", SDL_SCANCODE_F10, SDLK_F10, kNone, kBios, 0, 68},
      {"F11", SDL_SCANCODE_F11, SDLK_F11, kNone, kBios, 0, 133},
      {"F12", SDL_SCANCODE_F12, SDLK_F12, kNone, kBios, 0, 134},
      {"Shift+F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LSHIFT, kBios, 0, 84},
      {"Shift+F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_RSHIFT, kBios, 0, 93},
      {"Ctrl+F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LCTRL, kBios, 0, 94},
      {"Ctrl+F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_LCTRL, kBios, 0, 103},
      {"Alt+F1", SDL_SCANCODE_F1, SDLK_F1, KMOD_LALT, kBios, 0, 104},
      {"Alt+F10", SDL_SCANCODE_F10, SDLK_F10, KMOD_LALT, kBios, 0, 113},
      {"Shift+F11", SDL_SCANCODE_F11, SDLK_F11, KMOD_LSHIFT, kBios, 0, 135},
      {"Ctrl+F11", SDL_SCANCODE_F11, SDLK_F11, KMOD_LCTRL, kBios, 0, 137},
      {"Ctrl+F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_RCTRL, kBios, 0, 138},
      {"Alt+F12", SDL_SCANCODE_F12, SDLK_F12, KMOD_LALT, kBios, 0, 140},
      // The BIOS asks Alt first, then Ctrl, then Shift.
      {"Ctrl+Shift+F2", SDL_SCANCODE_F2, SDLK_F2, KMOD_LCTRL | KMOD_LSHIFT, kBios, 0, 95},
  });
}

// The scan codes follow the keypad's rows and have gaps at 74, 76 and 78, so they are listed one
// by one and cannot be counted up from Home. Shift leaves the code as it is.
TEST(KeyMap, GreyCursorKeys) {
  ExpectKeys({
      {"Home", SDL_SCANCODE_HOME, SDLK_HOME, kNone, kBios, 0, 71},
      {"Up", SDL_SCANCODE_UP, SDLK_UP, kNone, kBios, 0, 72},
      {"PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, kNone, kBios, 0, 73},
      {"Left", SDL_SCANCODE_LEFT, SDLK_LEFT, kNone, kBios, 0, 75},
      {"Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, kNone, kBios, 0, 77},
      {"End", SDL_SCANCODE_END, SDLK_END, kNone, kBios, 0, 79},
      {"Down", SDL_SCANCODE_DOWN, SDLK_DOWN, kNone, kBios, 0, 80},
      {"PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, kNone, kBios, 0, 81},
      {"Ins", SDL_SCANCODE_INSERT, SDLK_INSERT, kNone, kBios, 0, 82},
      {"Del", SDL_SCANCODE_DELETE, SDLK_DELETE, kNone, kBios, 0, 83},
      {"Shift+Up", SDL_SCANCODE_UP, SDLK_UP, KMOD_LSHIFT, kBios, 0, 72},
  });
}

// The game is steered with keypad 7, 8, 9: the keypad gives cursor keys
// whether the NumLock light is on (keycodes of digits) or off.
TEST(KeyMap, KeypadGivesCursorKeysWithNumLockOnAndOff) {
  // The scancode names the physical key and stays the same; the keycode is what changes with
  // NumLock, so each key has one for the light on and one for it off, and a single expected scan
  // code.
  struct Pad {
    SDL_Scancode scancode;
    SDL_Keycode digit, cursor;
    uint8_t scan;
  };
  const Pad pads[] = {
      {SDL_SCANCODE_KP_7, SDLK_KP_7, SDLK_HOME, 71},     {SDL_SCANCODE_KP_8, SDLK_KP_8, SDLK_UP, 72},
      {SDL_SCANCODE_KP_9, SDLK_KP_9, SDLK_PAGEUP, 73},   {SDL_SCANCODE_KP_4, SDLK_KP_4, SDLK_LEFT, 75},
      {SDL_SCANCODE_KP_6, SDLK_KP_6, SDLK_RIGHT, 77},    {SDL_SCANCODE_KP_1, SDLK_KP_1, SDLK_END, 79},
      {SDL_SCANCODE_KP_2, SDLK_KP_2, SDLK_DOWN, 80},     {SDL_SCANCODE_KP_3, SDLK_KP_3, SDLK_PAGEDOWN, 81},
      {SDL_SCANCODE_KP_0, SDLK_KP_0, SDLK_INSERT, 82},   {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD, SDLK_DELETE, 83},
  };
  for (const Pad& p : pads) {
    for (uint16_t lock : {kNone, kNumLock}) {
      // kNone is 0 and kNumLock is not, so the modifier value itself serves as the condition.
      // Keypad 7 is tried as SDLK_HOME without NumLock and as SDLK_KP_7 with it, and must give 0,
      // 71 both times.
      SDL_Keycode keycode = lock ? p.digit : p.cursor;
      KeyDown d = MapKeyDown(p.scancode, keycode, lock);
      EXPECT_EQ(Describe(d), Describe({KeyDown::Bios, {0, p.scan}}))
          << SDL_GetScancodeName(p.scancode) << (lock ? " with NumLock on" : " with NumLock off");
    }
  }
  // Keypad 5 has no cursor key: its digit comes as text.
  EXPECT_EQ(MapKeyDown(SDL_SCANCODE_KP_5, SDLK_KP_5, kNumLock).kind, KeyDown::Text);
}

// Neither Enter key may reach the game while Alt is held. Right Alt counts as well, and the result
// carries no key, so character and scan code are both 0.
TEST(KeyMap, AltEnterIsForTheWindow) {
  ExpectKeys({
      {"Alt+Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, KMOD_LALT, KeyDown::ToggleFullscreen, 0, 0},
      {"Alt+keypad Enter", SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, KMOD_RALT,
       KeyDown::ToggleFullscreen, 0, 0},
  });
}

// The Text kind means that the key press itself gives no byte; the character is expected in a
// separate text event, which MapText converts. A key that types nothing, like Shift alone, gets
// the same kind and simply has no text after it.
TEST(KeyMap, PrintableKeysComeAsText) {
  ExpectKeys({
      {"a", SDL_SCANCODE_A, SDLK_a, kNone, kText, 0, 0},
      {"Shift+a", SDL_SCANCODE_A, SDLK_a, KMOD_LSHIFT, kText, 0, 0},
      {"й on a Russian layout", SDL_SCANCODE_Q, 0x439, kNone, kText, 0, 0},
      {"1", SDL_SCANCODE_1, SDLK_1, kNone, kText, 0, 0},
      {"keypad plus", SDL_SCANCODE_KP_PLUS, SDLK_KP_PLUS, kNumLock, kText, 0, 0},
      {"Shift alone", SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, KMOD_LSHIFT, kText, 0, 0},
  });
}

// ASCII keeps its value. Capital Cyrillic letters run from 128 to 159, but the small ones are
// split into 160 to 175 and 224 to 239, which is why й is 169 while я is 239. A character without
// a byte is skipped and the rest still goes through, in order: "x€y" gives x and y.
TEST(KeyMap, TextBecomesCodePage866Bytes) {
  struct TextCase {
    const char* utf8;
    std::vector<uint8_t> bytes;
  };
  const TextCase cases[] = {
      {"a", {'a'}},
      {"Й", {137}},             // the game's quit key
      {"й", {169}},
      {"Ёё", {240, 241}},
      {"Я", {159}},
      {"я", {239}},
      {"№", {252}},
      {"ab", {'a', 'b'}},       // an input method may send several at once
      {"€", {}},                // not in code page 866: dropped
      {"Ä", {}},
      {"日本", {}},
      {"x€y", {'x', 'y'}},
      {"\r", {}},               // Enter comes as a key, never as text
      {"\t", {}},
      {" ", {' '}},             // a space from an input method, without a key
  };
  for (const TextCase& c : cases) {
    std::vector<uint8_t> got;
    for (BiosKey k : MapText(c.utf8)) {
      // Text has no key behind it, so the scan code must be 0 for every byte that comes out.
      EXPECT_EQ(k.scan, 0) << c.utf8;
      got.push_back(k.character);
    }
    EXPECT_EQ(got, c.bytes) << "text \"" << c.utf8 << "\"";
  }
}

}  // namespace

namespace {

// The enhanced keyboard's BIOS codes for Ctrl and Alt with the cursor and
// editing keys, grey or on the keypad; Shift leaves them plain.
TEST(KeyMap, CtrlAndAltWithCursorKeysGiveTheBiosCodes) {
  // With Alt each code is the plain one plus 80: Home 71 becomes 151 and Del 83 becomes 163. The
  // Ctrl codes follow no such sum, so a table is needed for them. Ctrl together with Alt is not
  // taken as Alt but still counts as Ctrl, hence 119 and not 151 for Home.
  ExpectKeys({
      {"Ctrl+Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LCTRL, kBios, 0, 115},
      {"Ctrl+Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_RCTRL, kBios, 0, 116},
      {"Ctrl+End", SDL_SCANCODE_END, SDLK_END, KMOD_LCTRL, kBios, 0, 117},
      {"Ctrl+PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_LCTRL, kBios, 0, 118},
      {"Ctrl+Home", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LCTRL, kBios, 0, 119},
      {"Ctrl+PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_LCTRL, kBios, 0, 132},
      {"Ctrl+Up", SDL_SCANCODE_UP, SDLK_UP, KMOD_LCTRL, kBios, 0, 141},
      {"Ctrl+Down", SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_LCTRL, kBios, 0, 145},
      {"Ctrl+Ins", SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_LCTRL, kBios, 0, 146},
      {"Ctrl+Del", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_LCTRL, kBios, 0, 147},
      {"Ctrl+keypad 7", SDL_SCANCODE_KP_7, SDLK_KP_7, KMOD_LCTRL, kBios, 0, 119},
      {"Alt+Home", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LALT, kBios, 0, 151},
      {"Alt+Up", SDL_SCANCODE_UP, SDLK_UP, KMOD_LALT, kBios, 0, 152},
      {"Alt+PgUp", SDL_SCANCODE_PAGEUP, SDLK_PAGEUP, KMOD_LALT, kBios, 0, 153},
      {"Alt+Left", SDL_SCANCODE_LEFT, SDLK_LEFT, KMOD_LALT, kBios, 0, 155},
      {"Alt+Right", SDL_SCANCODE_RIGHT, SDLK_RIGHT, KMOD_LALT, kBios, 0, 157},
      {"Alt+End", SDL_SCANCODE_END, SDLK_END, KMOD_LALT, kBios, 0, 159},
      {"Alt+Down", SDL_SCANCODE_DOWN, SDLK_DOWN, KMOD_LALT, kBios, 0, 160},
      {"Alt+PgDn", SDL_SCANCODE_PAGEDOWN, SDLK_PAGEDOWN, KMOD_LALT, kBios, 0, 161},
      {"Alt+Ins", SDL_SCANCODE_INSERT, SDLK_INSERT, KMOD_LALT, kBios, 0, 162},
      {"Alt+Del", SDL_SCANCODE_DELETE, SDLK_DELETE, KMOD_LALT, kBios, 0, 163},
      {"Ctrl+Alt+Home is AltGr, no Alt", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LCTRL | KMOD_LALT, kBios, 0, 119},
      {"Shift+Home", SDL_SCANCODE_HOME, SDLK_HOME, KMOD_LSHIFT, kBios, 0, 71},
      {"keypad 9 with NumLock", SDL_SCANCODE_KP_9, SDLK_KP_9, kNumLock, kBios, 0, 73},
  });
}

}  // namespace
