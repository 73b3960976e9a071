// SPDX-License-Identifier: GPL-2.0-or-later
// Game pads through the browser's Gamepad API, with the desktop game's
// layout (pad_layout.h). The browser tells of no button as it happens: the
// page looks at its pads once a frame while one is connected (runtime.js)
// and hands the changes here. Buttons go by the standard layout's places,
// which name the same buttons as SDL's names.
#include <emscripten.h>

#include <cstdint>

#include "platform/pc/keys.h"
#include "platform/pc/machine.h"
#include "hosts/kit/pad_layout.h"

namespace {

// The standard layout's buttons in their order (6 and 7, the triggers, press nothing).
const char* const kStandard[] = {"a",          "b",           "x",         "y",
                                 "leftshoulder", "rightshoulder", nullptr,  nullptr,
                                 "back",       "start",       "leftstick", "rightstick",
                                 "dpup",       "dpdown",      "dpleft",    "dpright",
                                 "guide"};
constexpr int kStandardCount = sizeof kStandard / sizeof kStandard[0];

const std::vector<PadBinding>& Layout() {
  static const std::vector<PadBinding> layout = DefaultPadLayout();
  return layout;
}

// The cross button held (the last pressed) and when it presses again, in the page's ms.
const PadBinding* Held = nullptr;
double NextRepeatMs = 0;

// The left stick as the cross: past half way it presses, back under a third it lets go.
constexpr double kStickOn = 0.5, kStickOff = 1.0 / 3;
const char* StickX = nullptr;
const char* StickY = nullptr;

EM_JS(void, web_pad_input, (), { Module.floksiInput(); });

void Press(const PadBinding& b) {
  for (const BiosKey& k : b.keys) PressKey(k.character, k.scan);
  web_pad_input();
}

void Down(const char* name, double now_ms) {
  const PadBinding* b = PadBindingFor(Layout(), name);
  if (!b) return;
  Press(*b);
  if (b->repeats) {
    Held = b;
    NextRepeatMs = now_ms + kPadRepeatDelayUs / 1000.0;
  }
}

void Up(const char* name) {
  if (Held && Held->button == name) Held = nullptr;
}

// One axis of the stick: the cross button it stands for now, pressing and letting go.
void Axis(double v, const char* minus, const char* plus, const char*& now, double now_ms) {
  const char* want = now;
  if (now && (now == minus ? v > -kStickOff : v < kStickOff)) want = nullptr;
  if (!now || !want) want = v <= -kStickOn ? minus : v >= kStickOn ? plus : want;
  if (want == now) return;
  if (now) Up(now);
  now = want;
  if (now) Down(now, now_ms);
}

}  // namespace

// A button of the standard layout went down or up.
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_pad_button(int index, int down, double now_ms) {
  if (index < 0 || index >= kStandardCount || !kStandard[index]) return;
  if (down)
    Down(kStandard[index], now_ms);
  else
    Up(kStandard[index]);
}

// The left stick, each axis from -1 to 1.
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_pad_stick(double x, double y, double now_ms) {
  Axis(x, "dpleft", "dpright", StickX, now_ms);
  Axis(y, "dpup", "dpdown", StickY, now_ms);
}

// Once a frame: a held cross button presses again when its time has come.
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_pad_tick(double now_ms) {
  if (!Held || now_ms < NextRepeatMs) return;
  Press(*Held);
  NextRepeatMs = now_ms + kPadRepeatEveryUs / 1000.0;
}
