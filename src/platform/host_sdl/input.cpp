// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/host_sdl/input.h"

#include <SDL.h>

#include <cmath>
#include <string>

#include "platform/host_sdl/audio.h"
#include "platform/host_sdl/gamepad.h"
#include "platform/host_sdl/timing.h"
#include "platform/host_sdl/host_sdl.h"
#include "platform/host_sdl/keymap.h"
#include "platform/host_sdl/trace.h"
#include "platform/host_sdl/video.h"
#include "platform/machine.h"

namespace {

// The mouse driver's units across and down the picture (the game sets its
// ranges to 0..639 and 0..349).
constexpr double kMouseUnitsAcross = 640;
constexpr double kMouseUnitsDown = 350;

// A key that went to the program as a key press also comes as text (Space,
// Alt+letters on X, keypad digits with NumLock on); that text is not typed.
bool DropText = false;
uint16_t Buttons = 0;
double MouseRestX = 0, MouseRestY = 0;  // fractions of a driver unit not yet passed on
std::vector<KeyRemap> Remaps;

void Press(BiosKey k) {
  bool taken = PressKey(k.character, k.scan);
  if (trace::On()) trace::Line("bios %u %u%s", k.character, k.scan, taken ? "" : " dropped");
}

void OnKeyDown(const SDL_KeyboardEvent& e) {
  if (trace::On())
    trace::Line("key down %s scancode %d keycode %d mod %#x%s", SDL_GetScancodeName(e.keysym.scancode),
                e.keysym.scancode, e.keysym.sym, e.keysym.mod, e.repeat ? " repeat" : "");
  // A key the player mapped to another gives that one only, not its own text.
  if (const BiosKey* mapped = RemappedKey(Remaps, e.keysym.sym)) {
    DropText = true;
    Press(*mapped);
    return;
  }
  KeyDown d = MapKeyDown(e.keysym.scancode, e.keysym.sym, e.keysym.mod);
  DropText = d.kind != KeyDown::Text;
  if (d.kind == KeyDown::Bios) Press(d.key);
  if (d.kind == KeyDown::ToggleFullscreen && !e.repeat) video::ToggleFullscreen();
  if (d.kind == KeyDown::Break) PressCtrlBreak();
}

void OnText(const char* text) {
  if (trace::On()) trace::Line("text \"%s\"%s", text, DropText ? " dropped" : "");
  if (DropText) return;
  for (BiosKey k : MapText(text)) Press(k);
}

uint16_t ButtonBit(uint8_t button) {
  switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    default: return 0;
  }
}

// Motion in window coordinates becomes driver units: the picture is ~640
// units across and ~350 down, whatever the window's size.
void OnMotion(const SDL_MouseMotionEvent& e) {
  double w = 0, h = 0;
  video::PictureSizeInWindow(w, h);
  if (w <= 0 || h <= 0) return;
  MouseRestX += e.xrel * kMouseUnitsAcross / w;
  MouseRestY += e.yrel * kMouseUnitsDown / h;
  int dx = static_cast<int>(MouseRestX), dy = static_cast<int>(MouseRestY);
  MouseRestX -= dx;
  MouseRestY -= dy;
  if (dx == 0 && dy == 0) return;
  MouseMoveBy(dx, dy);
  if (trace::On()) trace::Line("mouse move %d %d", dx, dy);
}

void OnButton(const SDL_MouseButtonEvent& e) {
  uint16_t bit = ButtonBit(e.button);
  if (!bit) return;
  Buttons = e.state == SDL_PRESSED ? (Buttons | bit) : (Buttons & ~bit);
  MouseSetButtons(Buttons);
  if (trace::On()) trace::Line("mouse buttons %u", Buttons);
}

}  // namespace

namespace input {

void SetRemaps(std::vector<KeyRemap> remaps) { Remaps = std::move(remaps); }

void Handle(const SDL_Event& event) {
  if (gamepad::Handle(event)) return;
  switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_TEXTINPUT:
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
      // The program may answer with a sound: the sound device must be there.
      audio::Wake();
      break;
    default:
      break;
  }
  switch (event.type) {
    case SDL_QUIT:
      // The window was closed (or we were told to stop): the program ends at
      // once, as Esc on the boss screen does, without a farewell line.
      if (trace::On()) trace::Line("window closed");
      host_sdl::Finish(0, false);
    case SDL_WINDOWEVENT:
      video::OnWindowEvent(event);
      break;
    case SDL_KEYDOWN:
      OnKeyDown(event.key);
      break;
    case SDL_KEYUP:
      DropText = false;
      break;
    case SDL_TEXTINPUT:
      OnText(event.text.text);
      break;
    case SDL_MOUSEMOTION:
      OnMotion(event.motion);
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      OnButton(event.button);
      break;
    default:
      break;
  }
}

int Pump() {
  int n = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    Handle(event);
    ++n;
  }
  if (gamepad::NextRepeatUs() != UINT64_MAX) {
    int before = KeysInBuffer();
    gamepad::Repeat(timing::NowUs());
    if (KeysInBuffer() != before) ++n;
  }
  return n;
}

}  // namespace input
