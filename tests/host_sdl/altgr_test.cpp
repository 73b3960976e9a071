// SPDX-License-Identifier: GPL-2.0-or-later
// Right Alt is Alt on some keyboards and AltGr on others; the text that
// comes with the key tells which, and an AltGr character is typed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "hosts/sdl/input.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"

namespace {

using Bytes = std::vector<std::pair<int, int>>;

// Each test starts with SDL's event queue initialised and the machine freshly reset. The events
// themselves are built by hand and passed straight to the input code, so no keyboard or window is
// needed.
class RightAlt : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    ResetMachine(MachineSetup{});
  }
  void TearDown() override { SDL_Quit(); }

  static SDL_Event Key(SDL_Scancode scancode, SDL_Keycode keycode, uint16_t mod) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = keycode;
    // The modifiers travel inside the event. KMOD_RALT is set without KMOD_MODE, so the modifier
    // bits alone leave open whether this is Alt or AltGr.
    e.key.keysym.mod = mod;
    return e;
  }
  static SDL_Event Text(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // Copying one byte less than the array holds leaves the last byte of the zeroed event as the
    // terminator, however long the text.
    std::strncpy(e.text.text, text, sizeof e.text.text - 1);
    return e;
  }
  // The events as SDL hands them over together, then the end of that pump.
  static Bytes Typed(const std::vector<SDL_Event>& events) {
    for (const SDL_Event& e : events) input::Handle(e);
    // Pump must follow the last event and come before the buffer is read: a right Alt key with no
    // text by then has to come out as Alt.
    input::Pump();
    Bytes out;
    while (KeysInBuffer() > 0) {
      int c = ReadKeyByte();
      // A 0 byte means that the scan code follows as the next byte, so Alt+Q reads as 0 then 16
      // and becomes {0, 16}, while "@" becomes {64, 0}.
      out.emplace_back(c, c == 0 ? ReadKeyByte() : 0);
    }
    return out;
  }
};

TEST_F(RightAlt, TheTextThatComesWithTheKeyTellsAltFromAltGr) {
  const SDL_Event q = Key(SDL_SCANCODE_Q, SDLK_q, KMOD_RALT);
  struct Case {
    const char* what;
    std::vector<SDL_Event> events;
    Bytes bytes;
  } cases[] = {
      {"AltGr+Q on a German keyboard: @", {q, Text("@")}, {{64, 0}}},
      {"right Alt+Q giving its own letter: Alt+Q", {q, Text("q")}, {{0, 16}}},
      {"right Alt+Q with no text: Alt+Q", {q}, {{0, 16}}},
      {"left Alt+Q: Alt+Q, its text dropped", {Key(SDL_SCANCODE_Q, SDLK_q, KMOD_LALT), Text("q")}, {{0, 16}}},
      {"AltGr+E: the euro sign has no byte in code page 866", {Key(SDL_SCANCODE_E, SDLK_e, KMOD_RALT), Text("€")}, {}},
      {"right Alt on a Russian layout: Alt+Q", {Key(SDL_SCANCODE_Q, 0x439, KMOD_RALT), Text("й")}, {{0, 16}}},
      {"right Alt+Q, then Home: both, in order", {q, Key(SDL_SCANCODE_HOME, SDLK_HOME, KMOD_NONE)}, {{0, 16}, {0, 71}}},
  };
  // The cases share one machine without a reset in between; Typed empties the buffer each time, so
  // no keys carry over into the next case.
  for (const Case& c : cases) EXPECT_EQ(Typed(c.events), c.bytes) << c.what;
}

}  // namespace
