// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/input.h"

#include <SDL.h>

#include <cmath>
#include <cwctype>
#include <string>

#include "hosts/sdl/audio.h"
#include "hosts/sdl/gamepad.h"
#include "hosts/sdl/timing.h"
#include "hosts/sdl/host_sdl.h"
#include "hosts/sdl/keymap.h"
#include "hosts/sdl/trace.h"
#include "hosts/sdl/video.h"
#include "platform/pc/machine.h"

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

void Press(BiosKey k) { input::PressBios(k); }

// Right Alt with a letter or a digit: Alt+letter for the BIOS on a keyboard
// whose right Alt is an Alt, a character on one whose right Alt is AltGr (a
// German keyboard's @ on Q). SDL tells them apart only by the text that comes
// after the key: the key's own letter (or none) means Alt, anything else is
// an AltGr character. So such a key waits for the text, at most until the
// events taken in together with it are done.
bool AltPending = false;
BiosKey PendingAlt;
SDL_Keycode PendingKeycode = 0;

// The first character of UTF-8 text, or 0 when there is more than one.
uint32_t FirstCharacter(const char* text) {
  const auto* t = reinterpret_cast<const unsigned char*>(text);
  uint32_t c = t[0];
  int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  if (more) c &= 0x3F >> more;
  for (int i = 1; i <= more; ++i) {
    if ((t[i] & 0xC0) != 0x80) return 0;
    c = (c << 6) | (t[i] & 0x3F);
  }
  return t[more + 1] == 0 ? c : 0;
}

void FlushPendingAlt() {
  if (!AltPending) return;
  AltPending = false;
  Press(PendingAlt);
}

bool MaybeAltGr(const SDL_KeyboardEvent& e, const KeyDown& d) {
  const uint16_t mod = e.keysym.mod;
  if (d.kind != KeyDown::Bios || d.key.character != 0) return false;
  if (!(mod & KMOD_RALT) || (mod & (KMOD_LALT | KMOD_CTRL))) return false;
  const SDL_Keycode k = e.keysym.sym;
  return (k >= SDLK_a && k <= SDLK_z) || (k >= SDLK_0 && k <= SDLK_9) || k >= 0x80;
}

void OnKeyDown(const SDL_KeyboardEvent& e) {
  FlushPendingAlt();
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
  if (MaybeAltGr(e, d)) {
    AltPending = true;
    PendingAlt = d.key;
    PendingKeycode = e.keysym.sym;
    return;
  }
  if (d.kind == KeyDown::Bios) Press(d.key);
  if (d.kind == KeyDown::ToggleFullscreen && !e.repeat) video::ToggleFullscreen();
  if (d.kind == KeyDown::Break) PressCtrlBreak();
}

void OnText(const char* text) {
  if (AltPending) {
    AltPending = false;
    // The key's own character, in either case: it was an Alt after all.
    const uint32_t c = FirstCharacter(text);
    const bool own = c == static_cast<uint32_t>(PendingKeycode) ||
                     static_cast<uint32_t>(std::towlower(static_cast<wint_t>(c))) ==
                         static_cast<uint32_t>(PendingKeycode);
    if (own) {
      Press(PendingAlt);
    } else {
      DropText = false;  // an AltGr character: typed
    }
  }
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
  video::InputCame(timing::NowUs());
  if (trace::On()) trace::Line("mouse move %d %d", dx, dy);
}

void OnButton(const SDL_MouseButtonEvent& e) {
  uint16_t bit = ButtonBit(e.button);
  if (!bit) return;
  Buttons = e.state == SDL_PRESSED ? (Buttons | bit) : (Buttons & ~bit);
  MouseSetButtons(Buttons);
  video::InputCame(timing::NowUs());
  if (trace::On()) trace::Line("mouse buttons %u", Buttons);
}

// The window was closed, or we were told to stop (SIGTERM, SIGINT): the
// program ends at once, as Esc on the boss screen does, without a farewell line.
[[noreturn]] void Quit() {
  if (trace::On()) {
    if (int signal_number = host_sdl::StopSignal())
      trace::Line("signal %d", signal_number);
    else
      trace::Line("window closed");
  }
  host_sdl::Finish(0, false);
}

}  // namespace

namespace input {

void PressBios(BiosKey k) {
  bool taken = PressKey(k.character, k.scan);
  if (taken) video::InputCame(timing::NowUs());
  if (trace::On()) trace::Line("bios %u %u%s", k.character, k.scan, taken ? "" : " dropped");
}

void SetRemaps(std::vector<KeyRemap> remaps) { Remaps = std::move(remaps); }

void Handle(const SDL_Event& event) {
  if (event.type != SDL_TEXTINPUT && event.type != SDL_KEYDOWN) FlushPendingAlt();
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
      Quit();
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
  if (host_sdl::StopSignal()) Quit();  // should its quit event be late or lost
  int n = 0;
  SDL_Event event;
  while (SDL_PollEvent(&event)) {
    Handle(event);
    ++n;
  }
  FlushPendingAlt();  // no text came with it: Alt and the key
  if (gamepad::NextRepeatUs() != UINT64_MAX) {
    int before = KeysInBuffer();
    gamepad::Repeat(timing::NowUs());
    if (KeysInBuffer() != before) ++n;
  }
  return n;
}

}  // namespace input
