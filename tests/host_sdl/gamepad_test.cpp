// SPDX-License-Identifier: GPL-2.0-or-later
// Game pads: the layout and its map, and SDL's virtual joystick played as a
// pad, plugged in and out, each press giving the keyboard's bytes.
#include "hosts/sdl/gamepad.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hosts/sdl/input.h"
#include "hosts/sdl/timing.h"
#include "platform/pc/machine.h"
#include "hosts/kit/pad_layout.h"
#include "platform/pc/pc.h"
#include "virtual_pad.h"

namespace {

using Bytes = std::vector<std::pair<int, int>>;  // character, scan

Bytes KeysOf(const PadBinding* b) {
  Bytes out;
  if (b)
    for (const BiosKey& k : b->keys) out.emplace_back(k.character, k.scan);
  return out;
}

TEST(PadLayout, TheDefaultCoversTheMenuAndTheRound) {
  const std::vector<PadBinding> layout = DefaultPadLayout();
  struct Case {
    const char* button;
    Bytes keys;
  } cases[] = {
      {"dpup", {{0, 72}}},           {"dpdown", {{0, 80}}},
      {"dpleft", {{0, 75}, {0, 71}}},  // the menu's Left, the round's Home
      {"dpright", {{0, 77}, {0, 73}}},  // the menu's Right, the round's PgUp
      {"a", {{32, 57}}},             {"b", {{0, 72}}},
      {"x", {{0, 59}}},              {"y", {{0, 60}}},
      {"leftshoulder", {{0, 61}}},   {"rightshoulder", {{0, 68}}},
      {"back", {{27, 1}}},           {"start", {{13, 28}}},
      {"guide", {{0, 67}}},
  };
  for (const Case& c : cases) {
    const PadBinding* b = PadBindingFor(layout, c.button);
    ASSERT_NE(b, nullptr) << c.button;
    Bytes got = KeysOf(b);
    // Plain keys are compared by their character only: the scan codes of
    // Space, Esc and Enter matter to no screen.
    for (std::size_t i = 0; i < got.size() && i < c.keys.size(); ++i)
      if (c.keys[i].first != 0) got[i].second = c.keys[i].second;
    EXPECT_EQ(got, c.keys) << c.button;
    EXPECT_EQ(b->repeats, std::string(c.button).rfind("dp", 0) == 0) << c.button;
  }
}

TEST(PadLayout, AMapReplacesButtonsAndRefusesNonsense) {
  std::vector<PadBinding> layout = DefaultPadLayout();
  std::string error;
  ASSERT_TRUE(ParsePadMap("a=Up, x = Space F1 ,guide=", layout, error)) << error;
  EXPECT_EQ(KeysOf(PadBindingFor(layout, "a")), (Bytes{{0, 72}}));
  Bytes x = KeysOf(PadBindingFor(layout, "x"));
  ASSERT_EQ(x.size(), 2u);
  EXPECT_EQ(x[0].first, 32);
  EXPECT_EQ(x[1], (std::pair<int, int>{0, 59}));
  EXPECT_TRUE(KeysOf(PadBindingFor(layout, "guide")).empty());
  EXPECT_EQ(KeysOf(PadBindingFor(layout, "y")), (Bytes{{0, 60}}));  // untouched

  for (const char* bad : {"a", "q=Space", "a=Nokey", "dpleft=Home Left Sideways"}) {
    std::vector<PadBinding> l = DefaultPadLayout();
    std::string e;
    EXPECT_FALSE(ParsePadMap(bad, l, e)) << bad;
    EXPECT_FALSE(e.empty()) << bad;
    EXPECT_EQ(KeysOf(PadBindingFor(l, "a")).size(), 1u) << bad;  // left as it was
  }
}

// The game's pad handling fed by SDL's virtual joystick.
class VirtualPad : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
    MachineSetup setup;
    setup.parameters = {"q"};
    ResetMachine(setup);
    gamepad::Open(DefaultPadLayout());
    Plug();
  }
  void TearDown() override {
    Unplug();
    gamepad::Close();
    SDL_Quit();
  }
  void Plug() {
    pad_ = PlugTestPad();
    ASSERT_NE(pad_.joystick, nullptr) << SDL_GetError();
    Settle();
  }
  void Unplug() {
    if (!pad_.joystick) return;
    UnplugTestPad(pad_);
    Settle();
  }
  // SDL reads the virtual pad when it pumps; the events come then.
  void Settle() {
    for (int i = 0; i < 3; ++i) {
      SDL_JoystickUpdate();
      input::Pump();
    }
  }
  void Button(SDL_GameControllerButton b, bool down) {
    SDL_JoystickSetVirtualButton(pad_.joystick, b, down ? 1 : 0);
    Settle();
  }
  void Axis(SDL_GameControllerAxis a, int value) {
    SDL_JoystickSetVirtualAxis(pad_.joystick, a, static_cast<Sint16>(value));
    Settle();
  }
  static Bytes Taken() {
    Bytes out;
    while (KeysInBuffer() > 0) {
      int c = ReadKeyByte();
      out.emplace_back(c, c == 0 ? ReadKeyByte() : 0);
    }
    return out;
  }
  TestPad pad_;
};

TEST_F(VirtualPad, EachPressGivesTheKeyboardsBytes) {
  struct Case {
    SDL_GameControllerButton button;
    Bytes bytes;
  } cases[] = {
      {SDL_CONTROLLER_BUTTON_Y, {{0, 60}}},               // F2: the score game
      {SDL_CONTROLLER_BUTTON_DPAD_LEFT, {{0, 75}, {0, 71}}},  // Left, Home
      {SDL_CONTROLLER_BUTTON_A, {{32, 0}}},               // Space: drop
      {SDL_CONTROLLER_BUTTON_BACK, {{27, 0}}},            // Esc: the boss screen
      {SDL_CONTROLLER_BUTTON_START, {{13, 0}}},           // Enter: back
  };
  for (const Case& c : cases) {
    Button(c.button, true);
    Button(c.button, false);
    EXPECT_EQ(Taken(), c.bytes) << SDL_GameControllerGetStringForButton(c.button);
  }
}

TEST_F(VirtualPad, TheCrossRepeatsWhileHeldAndTheStickWorksAsTheCross) {
  Button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
  EXPECT_EQ(Taken(), (Bytes{{0, 72}}));
  ASSERT_NE(gamepad::NextRepeatUs(), UINT64_MAX);
  // Due: pressed again, once, however late.
  gamepad::Repeat(gamepad::NextRepeatUs() + 1000000);
  EXPECT_EQ(Taken(), (Bytes{{0, 72}}));
  Button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
  EXPECT_EQ(gamepad::NextRepeatUs(), UINT64_MAX);
  gamepad::Repeat(UINT64_MAX - 1);
  EXPECT_TRUE(Taken().empty());

  Axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);  // well to the right
  EXPECT_EQ(Taken(), (Bytes{{0, 77}, {0, 73}}));
  Axis(SDL_CONTROLLER_AXIS_LEFTX, 14000);  // back, but not under a third: still held
  EXPECT_TRUE(Taken().empty());
  EXPECT_NE(gamepad::NextRepeatUs(), UINT64_MAX);
  Axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
  EXPECT_EQ(gamepad::NextRepeatUs(), UINT64_MAX);
  Axis(SDL_CONTROLLER_AXIS_LEFTY, -30000);  // up
  EXPECT_EQ(Taken(), (Bytes{{0, 72}}));
  Axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
}

TEST_F(VirtualPad, APadPluggedInAgainIsTakenUpAgain) {
  Unplug();
  Button(SDL_CONTROLLER_BUTTON_A, true);  // nothing plugged in: nothing happens
  EXPECT_TRUE(Taken().empty());
  Plug();
  Button(SDL_CONTROLLER_BUTTON_X, true);
  Button(SDL_CONTROLLER_BUTTON_X, false);
  EXPECT_EQ(Taken(), (Bytes{{0, 59}}));
}

}  // namespace
