// SPDX-License-Identifier: GPL-2.0-or-later
// The keys come from the whole document, so the game hears them whatever has
// the focus (a button below the picture, say); the mouse only over the
// picture. Each input ends a rest of the program at once (Module.floksiInput).
#include "hosts/web/input.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdint>

#include "hosts/web/keymap.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "platform/base/pstring.h"

namespace {

// The mouse driver's units across and down the picture (the game sets its
// ranges to 0..639 and 0..349).
constexpr double kMouseUnitsAcross = 640;
constexpr double kMouseUnitsDown = 350;
constexpr const char* kCanvas = "#screen";

bool Listening = false;
double MouseRestX = 0, MouseRestY = 0;  // fractions of a driver unit not yet passed on

EM_JS(void, web_input_came, (), { Module.floksiInput(); });
EM_JS(void, web_toggle_fullscreen, (), { Module.floksiToggleFullscreen(); });

EM_BOOL OnKeyDown(int, const EmscriptenKeyboardEvent* e, void*) {
  if (!Listening) return EM_FALSE;
  WebKey k{e->code, e->key, e->shiftKey != 0, e->ctrlKey != 0, e->altKey != 0, e->metaKey != 0};
  WebKeyAction a = MapWebKey(k);
  if (a.kind == WebKeyAction::Bios) {
    PressKey(a.key.character, a.key.scan);  // a full buffer drops it, as the BIOS did
    web_input_came();
  } else if (a.kind == WebKeyAction::ToggleFullscreen && !e->repeat) {
    web_toggle_fullscreen();
  }
  return a.keep_from_page ? EM_TRUE : EM_FALSE;
}

// Motion in the page's pixels becomes driver units: the picture is ~640
// units across and ~350 down, whatever its size on the page.
EM_BOOL OnMouseMove(int, const EmscriptenMouseEvent* e, void*) {
  if (!Listening) return EM_FALSE;
  double w = 0, h = 0;
  if (emscripten_get_element_css_size(kCanvas, &w, &h) != EMSCRIPTEN_RESULT_SUCCESS || w <= 0 ||
      h <= 0)
    return EM_FALSE;
  MouseRestX += e->movementX * kMouseUnitsAcross / w;
  MouseRestY += e->movementY * kMouseUnitsDown / h;
  int dx = static_cast<int>(MouseRestX), dy = static_cast<int>(MouseRestY);
  MouseRestX -= dx;
  MouseRestY -= dy;
  if (dx != 0 || dy != 0) {
    MouseMoveBy(dx, dy);
    web_input_came();
  }
  return EM_FALSE;
}

// The page's button bits (1 left, 2 right, 4 middle) are the driver's.
EM_BOOL OnMouseButton(int type, const EmscriptenMouseEvent* e, void*) {
  if (!Listening) return EM_FALSE;
  MouseSetButtons(static_cast<uint16_t>(e->buttons & 7));
  web_input_came();
  // A press on the picture is the game's; a release anywhere ends the press.
  return type == EMSCRIPTEN_EVENT_MOUSEDOWN ? EM_TRUE : EM_FALSE;
}

}  // namespace

// Text that came as text, not as key presses (an on-screen keyboard, an
// input method, a phone's keyboard; page.js), UTF-8: each character its code
// page 866 byte, as a key; what code page 866 lacks, and control characters,
// are dropped. Called from the page.
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_text(const char* utf8) {
  if (!Listening || !utf8) return;
  for (char c : Utf8ToCp866(utf8)) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 32 || b == 127) continue;
    PressKey(b, 0);
  }
  web_input_came();
}

// A key the text field saw instead of a key event: 8 Backspace, 13 Enter.
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_key_byte(int character, int scan) {
  if (!Listening) return;
  PressKey(static_cast<uint8_t>(character), static_cast<uint8_t>(scan));
  web_input_came();
}

// A key on the touch screen. A tap goes into the keyboard's buffer only when
// the buffer is empty: after a drop the round reads no key until its gravity
// step is over, and taps piled up meanwhile would drop piece after piece
// once it is (a keyboard's own keys are the BIOS's, and keep its 15). Those
// the round leaves unread the machine keeps out of a record's name
// (KeepRoundKeysOutOfNames). While a replay is watched the taps are the
// viewer's and always go.
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_touch_key(int character, int scan) {
  if (!replayed::On() && KeysInBuffer() != 0) return;
  floksi_key_byte(character, scan);
}

namespace input {

void Start() {
  Listening = true;
  emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_TRUE, OnKeyDown);
  emscripten_set_mousemove_callback(kCanvas, nullptr, EM_FALSE, OnMouseMove);
  emscripten_set_mousedown_callback(kCanvas, nullptr, EM_FALSE, OnMouseButton);
  emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_DOCUMENT, nullptr, EM_FALSE,
                                  OnMouseButton);
}

void Stop() {
  Listening = false;
  MouseSetButtons(0);
}

}  // namespace input
