// SPDX-License-Identifier: GPL-2.0-or-later
// Where the picture goes in the window and how its pixels are blown up: the
// 4:3 area of a monitor of the day (each graphics pixel 5:6, as it was) or
// square pixels, the largest whole multiple of 320 wide that fits, centred;
// blown up sharp (even rows, the edges mixed) or nearest neighbour. No SDL in
// here, so the geometry is tested on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "hosts/kit/render.h"

struct PixelRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PixelRect&) const = default;
};

// The picture area for a drawable of this many pixels (black borders around it).
PixelRect FitPicture(int drawable_w, int drawable_h, bool monitor_aspect);
// The window for a whole scale: 320s x 240s (4:3) or 320s x 200s.
void WindowSizeForScale(int scale, bool monitor_aspect, int& w, int& h);
// The largest scale whose window takes at most ~85 % of the usable display.
int ScaleForDisplay(int usable_w, int usable_h, bool monitor_aspect);

// A 32-bit pixel as the window's surface wants it.
struct PixelFormat32 {
  int r_shift = 16, g_shift = 8, b_shift = 0;
  uint32_t alpha = 0;  // bits always set (an opaque alpha channel)
  uint32_t Pack(Rgb c) const {
    return (uint32_t{c.r} << r_shift) | (uint32_t{c.g} << g_shift) | (uint32_t{c.b} << b_shift) |
           alpha;
  }
};

// How source pixels become area pixels where the scale is not whole (the
// 4:3 picture is 3.6 times as high as the CGA picture at 960x720):
//   Sharp    each area pixel shows the source pixels it covers, in the share
//            it covers them: every CGA row exactly as high as every other
//            (3.6 area rows at 960x720), edges crisp, only the one area row
//            where two CGA rows meet a mix of both (as sharp bilinear gives);
//   Nearest  each area pixel shows the source pixel under its centre: crisp
//            everywhere, but rows 3 or 4 pixels high by turns.
// At a whole scale both are the same, pixel for pixel.
enum class ScaleFilter { Sharp, Nearest };

// Blows a picture of src_w x src_h up into `area`.
class PictureScaler {
 public:
  void Setup(int src_w, int src_h, PixelRect area, ScaleFilter filter = ScaleFilter::Nearest);
  int SourceWidth() const { return src_w_; }
  int SourceHeight() const { return src_h_; }
  PixelRect Area() const { return area_; }

  // The pixels of the area that show source columns [x0, x1) and rows [y0, y1).
  PixelRect CoverOf(int x0, int y0, int x1, int y1) const;
  // Draws those source pixels into `dst` (the whole drawable, `pitch` pixels a row).
  void Draw(const Picture& p, int x0, int y0, int x1, int y1, uint32_t* dst, int pitch,
            const PixelFormat32& format) const;

 private:
  // One direction: each area pixel i shows source pixels a[i] and b[i]
  // (b[i] = a[i] or a[i] + 1), b[i] by w[i]/256; first[s] is the first area
  // pixel that shows source pixel s or a later one, end[s] the first that
  // shows only pixels from s on.
  struct Axis {
    std::vector<int> a, b, first, end;
    std::vector<uint16_t> w;
    void Build(int src, int dst, ScaleFilter filter);
  };
  int src_w_ = 0, src_h_ = 0;
  PixelRect area_;
  Axis cols_, rows_;
};

// The rectangle of source pixels in which two pictures of the same size differ;
// w = 0 when they are the same.
PixelRect ChangedPart(const Picture& before, const Picture& after);
