// SPDX-License-Identifier: GPL-2.0-or-later
// The canvas has the picture's own size (320x200, or 640x200 for the text
// screen), and the page's style blows it up with nearest-neighbour pixels to
// a 4:3 box at a whole scale. So a present is one putImageData of 64000 or
// 128000 pixels, and the browser's compositor does the rest.
#include "platform/host_web/video.h"

#include <emscripten.h>

#include <cstdint>
#include <vector>

#include "platform/host_kit/render.h"
#include "platform/pc/video.h"

namespace {

// The CGA card blinks the cursor every 8 frames of 60 Hz: ~3.75 times a second.
constexpr uint64_t kBlinkHalfUs = 133333;

std::vector<uint8_t> Rgba;
bool Shown = false;
bool ShownCursor = false;
VideoMode ShownMode = VideoMode::Text;
uint64_t LastPresentUs = 0;

EM_JS(void, web_put_picture, (const uint8_t* rgba, int width, int height), {
  Module.floksiPutPicture(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height);
});

bool CursorOn(uint64_t now_us) {
  return (now_us / kBlinkHalfUs) % 2 == 0;
}

void Draw(bool cursor) {
  Picture p = RenderScreen(cursor);
  Rgba.resize(p.pixels.size() * 4);
  uint8_t* out = Rgba.data();
  for (const Rgb& c : p.pixels) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = 255;
    out += 4;
  }
  web_put_picture(Rgba.data(), p.width, p.height);
  VideoChanged = false;
  ShownCursor = cursor;
  ShownMode = CurrentVideoMode;
  Shown = true;
}

}  // namespace

namespace video {

void Present(uint64_t now_us, bool waiting) {
  bool text = CurrentVideoMode == VideoMode::Text;
  bool cursor = text && CursorOn(now_us);
  bool changed = !Shown || VideoChanged || ShownMode != CurrentVideoMode || cursor != ShownCursor;
  if (!changed) return;
  if (!waiting && now_us - LastPresentUs < kFrameUs) return;
  LastPresentUs = now_us;
  Draw(cursor);
}

uint64_t NextDueUs(uint64_t now_us) {
  if (CurrentVideoMode != VideoMode::Text) return UINT64_MAX;
  return (now_us / kBlinkHalfUs + 1) * kBlinkHalfUs;
}

void PresentLast() {
  Draw(false);
}

}  // namespace video
