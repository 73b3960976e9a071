// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/gamepad.h"

#include <SDL.h>

#include <map>
#include <string>

#include "hosts/sdl/audio.h"
#include "hosts/sdl/input.h"
#include "hosts/sdl/timing.h"
#include "hosts/sdl/trace.h"
#include "platform/pc/machine.h"

namespace {

bool Opened = false;
std::vector<PadBinding> Layout;
std::map<SDL_JoystickID, SDL_GameController*> Pads;

// The cross button being held (one at a time: the last one pressed), and
// when it presses again.
const PadBinding* Held = nullptr;
SDL_JoystickID HeldBy = -1;
uint64_t NextRepeat = UINT64_MAX;

// The left stick as the cross: past half way it presses, back under a
// third it lets go, so that a stick resting near the line does not chatter.
constexpr int kStickOn = 16384, kStickOff = 10923;
struct StickState {
  const char* x = nullptr;  // "dpleft", "dpright" or nullptr
  const char* y = nullptr;  // "dpup", "dpdown" or nullptr
};
std::map<SDL_JoystickID, StickState> Sticks;

void Press(const PadBinding& b) {
  for (const BiosKey& k : b.keys) input::PressBios(k);
}

void ButtonDown(SDL_JoystickID pad, const char* name) {
  if (trace::On()) trace::Line("pad %d down %s", static_cast<int>(pad), name);
  const PadBinding* b = PadBindingFor(Layout, name);
  if (!b) return;
  audio::Wake();  // the program may answer with a sound
  Press(*b);
  if (b->repeats) {
    Held = b;
    HeldBy = pad;
    NextRepeat = timing::NowUs() + kPadRepeatDelayUs;
  }
}

void ButtonUp(SDL_JoystickID pad, const char* name) {
  if (trace::On()) trace::Line("pad %d up %s", static_cast<int>(pad), name);
  if (Held && HeldBy == pad && Held->button == name) {
    Held = nullptr;
    NextRepeat = UINT64_MAX;
  }
}

// One axis of the stick, which stands for two cross buttons.
void StickAxis(SDL_JoystickID pad, int value, const char*& pressed, const char* minus,
               const char* plus) {
  const char* now = pressed;
  if (value <= -kStickOn) now = minus;
  else if (value >= kStickOn) now = plus;
  else if (value > -kStickOff && value < kStickOff) now = nullptr;
  if (now == pressed) return;
  if (pressed) ButtonUp(pad, pressed);
  pressed = now;
  if (pressed) ButtonDown(pad, pressed);
}

}  // namespace

namespace gamepad {

void Open(std::vector<PadBinding> layout) {
  Layout = std::move(layout);
  Opened = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
  if (!Opened && trace::On()) trace::Line("pads none: %s", SDL_GetError());
}

void Close() {
  for (auto& [id, pad] : Pads) SDL_GameControllerClose(pad);
  Pads.clear();
  Sticks.clear();
  Held = nullptr;
  NextRepeat = UINT64_MAX;
  if (Opened) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
  Opened = false;
}

bool Handle(const SDL_Event& e) {
  switch (e.type) {
    case SDL_CONTROLLERDEVICEADDED: {
      SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which);
      if (!pad) return true;
      SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
      if (Pads.count(id)) {
        SDL_GameControllerClose(pad);  // the same pad announced twice
        return true;
      }
      Pads[id] = pad;
      if (trace::On()) trace::Line("pad %d added %s", static_cast<int>(id), SDL_GameControllerName(pad));
      return true;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
      SDL_JoystickID id = e.cdevice.which;
      auto it = Pads.find(id);
      if (it != Pads.end()) {
        SDL_GameControllerClose(it->second);
        Pads.erase(it);
      }
      Sticks.erase(id);
      if (HeldBy == id) Held = nullptr, NextRepeat = UINT64_MAX;
      if (trace::On()) trace::Line("pad %d removed", static_cast<int>(id));
      return true;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
      const char* name =
          SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(e.cbutton.button));
      if (!name) return true;
      if (e.type == SDL_CONTROLLERBUTTONDOWN)
        ButtonDown(e.cbutton.which, name);
      else
        ButtonUp(e.cbutton.which, name);
      return true;
    }
    case SDL_CONTROLLERAXISMOTION: {
      StickState& s = Sticks[e.caxis.which];
      if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX)
        StickAxis(e.caxis.which, e.caxis.value, s.x, "dpleft", "dpright");
      else if (e.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY)
        StickAxis(e.caxis.which, e.caxis.value, s.y, "dpup", "dpdown");
      return true;
    }
    default:
      return false;
  }
}

uint64_t NextRepeatUs() { return NextRepeat; }

void Repeat(uint64_t now_us) {
  if (!Held || now_us < NextRepeat) return;
  Press(*Held);
  // Late wakes do not pile up presses: one a turn, the next a period on.
  NextRepeat = now_us + kPadRepeatEveryUs;
}

}  // namespace gamepad
