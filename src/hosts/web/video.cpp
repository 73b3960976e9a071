// SPDX-License-Identifier: GPL-2.0-or-later
// The picture on the page: blown up here, at the device's own pixels, the
// way the window does it (`sharp`: each device pixel shows the picture's
// rows and columns it covers in the share it covers them), so that every row
// is as high as every other at any size and any device pixel ratio, with only
// the one device row where two rows meet a mix of both. The browser only
// copies the result 1:1; left to itself it would either make rows uneven
// (nearest) or smear every edge (smoothing). The page tells the size in
// device pixels (floksi_display_size); until it has, nothing is shown.
#include "hosts/web/video.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// The window's scaler: it has no SDL in it, so both hosts blow up alike.
#include "hosts/kit/picture_fit.h"
#include "hosts/kit/render.h"
#include "platform/pc/video.h"

namespace {

// The CGA card blinks the cursor every 8 frames of 60 Hz: ~3.75 times a second.
constexpr uint64_t kBlinkHalfUs = 133333;
// More device pixels than any screen has: a bound on what the page may ask for.
constexpr int kMaxDisplaySide = 8192;

// RGBA bytes in memory, as ImageData holds them (WebAssembly is little-endian).
constexpr PixelFormat32 kRgba{0, 8, 16, 0xff000000u};

Picture Last;  // the picture shown, as the game drew it
std::vector<uint8_t> LastRgba;  // the same, for the page to read back (floksiPicture)
bool Shown = false;
bool ShownCursor = false;
VideoMode ShownMode = VideoMode::Text;
uint64_t LastPresentUs = 0;

int DisplayW = 0, DisplayH = 0;  // the picture on the page, in device pixels
PictureScaler Scaler;
bool ScalerReady = false;
std::vector<uint32_t> Display;

EM_JS(void, web_put_picture, (const uint8_t* rgba, int width, int height),
      { Module.floksiPutPicture(rgba, width, height); });

EM_JS(void, web_put_display,
      (const uint32_t* rgba, int width, int height, int x, int y, int w, int h),
      { Module.floksiPutDisplay(rgba, width, height, x, y, w, h); });

bool CursorOn(uint64_t now_us) {
  return (now_us / kBlinkHalfUs) % 2 == 0;
}

// Blows up what changed of `p` since the last picture shown (all of it after
// a change of size or mode) and hands those device pixels to the page.
void ShowOnDisplay(const Picture& p, bool whole) {
  if (DisplayW <= 0 || DisplayH <= 0 || p.width <= 0) return;
  if (!ScalerReady || Scaler.SourceWidth() != p.width || Scaler.SourceHeight() != p.height ||
      Scaler.Area().w != DisplayW || Scaler.Area().h != DisplayH) {
    Scaler.Setup(p.width, p.height, PixelRect{0, 0, DisplayW, DisplayH}, ScaleFilter::Sharp);
    Display.assign(std::size_t(DisplayW) * DisplayH, kRgba.alpha);
    ScalerReady = true;
    whole = true;
  }
  PixelRect part = whole ? PixelRect{0, 0, p.width, p.height} : ChangedPart(Last, p);
  if (part.w <= 0) return;
  Scaler.Draw(p, part.x, part.y, part.x + part.w, part.y + part.h, Display.data(), DisplayW, kRgba);
  PixelRect cover = Scaler.CoverOf(part.x, part.y, part.x + part.w, part.y + part.h);
  web_put_display(Display.data(), DisplayW, DisplayH, cover.x, cover.y, cover.w, cover.h);
}

void Draw(bool cursor) {
  Picture p = RenderScreen(cursor);
  bool whole = !Shown || p.width != Last.width || p.height != Last.height;
  ShowOnDisplay(p, whole);
  Last = std::move(p);
  LastRgba.resize(Last.pixels.size() * 4);
  uint8_t* out = LastRgba.data();
  for (const Rgb& c : Last.pixels) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    out[3] = 255;
    out += 4;
  }
  web_put_picture(LastRgba.data(), Last.width, Last.height);
  VideoChanged = false;
  ShownCursor = cursor;
  ShownMode = CurrentVideoMode;
  Shown = true;
}

}  // namespace

// The picture's size on the page in device pixels, from the page's layout;
// shown again at once at the new size.
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_display_size(int width, int height) {
  width = std::clamp(width, 0, kMaxDisplaySide);
  height = std::clamp(height, 0, kMaxDisplaySide);
  if (width == DisplayW && height == DisplayH) return;
  DisplayW = width;
  DisplayH = height;
  ScalerReady = false;
  if (Shown) ShowOnDisplay(Last, true);
}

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
