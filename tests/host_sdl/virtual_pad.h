// SPDX-License-Identifier: GPL-2.0-or-later
// SDL's virtual joystick, described as a game controller, for the tests that
// play the game with a pad and no hardware. SDL maps its buttons and axes in
// the order of SDL_GameControllerButton and _Axis.
#pragma once

#include <SDL.h>

struct TestPad {
  int index = -1;
  SDL_Joystick* joystick = nullptr;  // null when SDL gave none; SDL_GetError says why
};

// Plugged in and opened; SDL's events must be up.
inline TestPad PlugTestPad() {
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "floksi test pad";
  TestPad pad;
  pad.index = SDL_JoystickAttachVirtualEx(&desc);
  if (pad.index >= 0) pad.joystick = SDL_JoystickOpen(pad.index);
  return pad;
}

inline void UnplugTestPad(TestPad& pad) {
  if (pad.joystick) SDL_JoystickClose(pad.joystick);
  if (pad.index >= 0) SDL_JoystickDetachVirtual(pad.index);
  pad = TestPad{};
}
