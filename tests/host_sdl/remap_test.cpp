// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "hosts/sdl/keymap.h"

namespace {

TEST(KeyRemap, MapsHostKeysToThePcKeysTheyStandFor) {
  std::vector<KeyRemap> remaps;
  std::string error;
  // Key names ignore case, as "W" is found under SDLK_w. In "==Esc" the first sign is the key and
  // the second the separator. A target may also be a single character, given as its code page 866
  // byte: Й is 137.
  ASSERT_TRUE(ParseKeyRemap("a=Home,d=PgUp,W=Up,Space=F2,Keypad 5=Space,==Esc,q=Й", remaps, error))
      << error;
  struct Case {
    SDL_Keycode key;
    uint8_t character, scan;
  } cases[] = {{SDLK_a, 0, 71},       {SDLK_d, 0, 73},   {SDLK_w, 0, 72}, {SDLK_SPACE, 0, 60},
               {SDLK_KP_5, 32, 57},   {SDLK_EQUALS, 27, 1}, {SDLK_q, 137, 0}};
  for (const Case& c : cases) {
    const BiosKey* k = RemappedKey(remaps, c.key);
    ASSERT_NE(k, nullptr) << c.key;
    EXPECT_EQ(k->character, c.character) << c.key;
    // With a character of 0 the scan code alone identifies the key, so it is compared just then.
    if (c.character == 0) {
      EXPECT_EQ(k->scan, c.scan) << c.key;
    }
  }
  EXPECT_EQ(RemappedKey(remaps, SDLK_s), nullptr);  // not mapped: keeps its own code
}

// The message must quote the faulty piece: the target for "a=Homer", the key for "Nosuchkey=Up",
// and the whole item for "a=", where nothing follows the sign.
TEST(KeyRemap, NonsenseIsRefusedWithThePartThatIsWrong) {
  struct Case {
    const char* text;
    const char* names;
  } cases[] = {{"a=Home,b", "\"b\""},           {"a=Homer", "\"Homer\""},
               {"Nosuchkey=Up", "\"Nosuchkey\""}, {"a=", "\"a=\""}};
  for (const Case& c : cases) {
    std::vector<KeyRemap> remaps;
    std::string error;
    EXPECT_FALSE(ParseKeyRemap(c.text, remaps, error)) << c.text;
    EXPECT_NE(error.find(c.names), std::string::npos) << c.text << ": " << error;
  }
  std::vector<KeyRemap> remaps;
  std::string error;
  // Empty text is a valid map with no entries.
  EXPECT_TRUE(ParseKeyRemap("", remaps, error));
  EXPECT_TRUE(remaps.empty());
}

}  // namespace

namespace {

// Pause alone gets the kind Text, so the key press gives no byte of its own.
TEST(KeyMapBreak, CtrlPauseIsCtrlBreakAndPauseAloneIsNothing) {
  EXPECT_EQ(MapKeyDown(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_LCTRL).kind, KeyDown::Break);
  EXPECT_EQ(MapKeyDown(SDL_SCANCODE_PAUSE, SDLK_PAUSE, KMOD_NONE).kind, KeyDown::Text);
}

}  // namespace
