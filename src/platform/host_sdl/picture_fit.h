// SPDX-License-Identifier: GPL-2.0-or-later
// Where the picture goes in the window and how its pixels are blown up: the
// 4:3 area of a monitor of the day (each graphics pixel 5:6, as it was) or
// square pixels, the largest whole multiple of 320 wide that fits, centred,
// nearest neighbour. No SDL in here, so the geometry is tested on its own.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/render.h"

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

// Blows a picture of src_w x src_h up into `area`, nearest neighbour: each
// pixel of the area shows the source pixel under its centre.
class PictureScaler {
 public:
  void Setup(int src_w, int src_h, PixelRect area);
  int SourceWidth() const { return src_w_; }
  int SourceHeight() const { return src_h_; }
  PixelRect Area() const { return area_; }

  // The pixels of the area that show source columns [x0, x1) and rows [y0, y1).
  PixelRect CoverOf(int x0, int y0, int x1, int y1) const;
  // Draws those source pixels into `dst` (the whole drawable, `pitch` pixels a row).
  void Draw(const Picture& p, int x0, int y0, int x1, int y1, uint32_t* dst, int pitch,
            const PixelFormat32& format) const;

 private:
  int src_w_ = 0, src_h_ = 0;
  PixelRect area_;
  std::vector<int> col_src_, row_src_;      // area column/row -> source column/row
  std::vector<int> col_first_, row_first_;  // source column/row -> its first area column/row
};

// The rectangle of source pixels in which two pictures of the same size differ;
// w = 0 when they are the same.
PixelRect ChangedPart(const Picture& before, const Picture& after);
