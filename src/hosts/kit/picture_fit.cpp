// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/kit/picture_fit.h"

#include <algorithm>
#include <cstring>

#include "platform/pc/video.h"

namespace {

// The picture's shape: 4:3 on a monitor of the day, else 320:200.
constexpr int kAreaUnitW = kScreenWidth;
int AreaUnitH(bool monitor_aspect) { return monitor_aspect ? kScreenWidth * 3 / 4 : kScreenHeight; }

}  // namespace

PixelRect FitPicture(int drawable_w, int drawable_h, bool monitor_aspect) {
  int unit_h = AreaUnitH(monitor_aspect);
  PixelRect r;
  int scale = std::min(drawable_w / kAreaUnitW, drawable_h / unit_h);
  if (scale >= 1) {
    r.w = kAreaUnitW * scale;
    r.h = unit_h * scale;
  } else {
    // A window smaller than one whole scale: the largest area of the right
    // shape that fits, uneven pixels and all.
    r.w = std::min(drawable_w, drawable_h * kAreaUnitW / unit_h);
    r.h = r.w * unit_h / kAreaUnitW;
  }
  r.w = std::max(r.w, 1);
  r.h = std::max(r.h, 1);
  r.x = (drawable_w - r.w) / 2;
  r.y = (drawable_h - r.h) / 2;
  return r;
}

void WindowSizeForScale(int scale, bool monitor_aspect, int& w, int& h) {
  w = kAreaUnitW * scale;
  h = AreaUnitH(monitor_aspect) * scale;
}

int ScaleForDisplay(int usable_w, int usable_h, bool monitor_aspect) {
  int scale = std::min(usable_w * 85 / 100 / kAreaUnitW,
                       usable_h * 85 / 100 / AreaUnitH(monitor_aspect));
  return std::max(scale, 1);
}

void PictureScaler::Axis::Build(int src, int dst, ScaleFilter filter) {
  a.resize(dst);
  b.resize(dst);
  w.assign(dst, 0);
  for (int i = 0; i < dst; ++i) {
    if (filter == ScaleFilter::Nearest || dst < src) {
      // The source pixel under the centre of area pixel i.
      const int centre = static_cast<int>((int64_t{2} * i + 1) * src / (int64_t{2} * dst));
      a[i] = centre;
      b[i] = centre;
      continue;
    }
    // Area pixel i covers source [i * src / dst, (i + 1) * src / dst): less
    // than one source pixel, so one, or two where a border runs through it,
    // each in the share it covers. So every source pixel covers exactly
    // dst / src area pixels in all, and only the pixels on a border mix.
    const int64_t lo = int64_t{i} * src, hi = int64_t{i + 1} * src;  // in 1/dst source pixels
    a[i] = static_cast<int>(lo / dst);
    const int last = static_cast<int>((hi - 1) / dst);
    b[i] = a[i];
    if (last != a[i]) {
      int share = static_cast<int>(((hi - int64_t{last} * dst) * 256 + src / 2) / src);
      if (share >= 256) a[i] = last;
      else if (share > 0) b[i] = last, w[i] = static_cast<uint16_t>(share);
    }
  }
  first.assign(src + 1, dst);
  end.assign(src + 1, dst);
  for (int i = dst - 1; i >= 0; --i) {
    first[b[i]] = i;
    end[a[i]] = i;
  }
  // Source pixels too thin to own an area pixel start where the next one does.
  for (int s = src - 1; s >= 0; --s) {
    first[s] = std::min(first[s], first[s + 1]);
    end[s] = std::min(end[s], end[s + 1]);
  }
}

void PictureScaler::Setup(int src_w, int src_h, PixelRect area, ScaleFilter filter) {
  src_w_ = src_w;
  src_h_ = src_h;
  area_ = area;
  cols_.Build(src_w, area.w, filter);
  rows_.Build(src_h, area.h, filter);
}

PixelRect PictureScaler::CoverOf(int x0, int y0, int x1, int y1) const {
  PixelRect r;
  r.x = area_.x + cols_.first[x0];
  r.y = area_.y + rows_.first[y0];
  r.w = cols_.end[x1] - cols_.first[x0];
  r.h = rows_.end[y1] - rows_.first[y0];
  return r;
}

namespace {

uint8_t Mix(uint8_t x, uint8_t y, int w) { return static_cast<uint8_t>((x * (256 - w) + y * w + 128) >> 8); }

Rgb Mix(Rgb x, Rgb y, int w) { return {Mix(x.r, y.r, w), Mix(x.g, y.g, w), Mix(x.b, y.b, w)}; }

}  // namespace

void PictureScaler::Draw(const Picture& p, int x0, int y0, int x1, int y1, uint32_t* dst,
                         int pitch, const PixelFormat32& format) const {
  PixelRect cover = CoverOf(x0, y0, x1, y1);
  if (cover.w <= 0 || cover.h <= 0) return;
  const int first_col = cover.x - area_.x, first_row = cover.y - area_.y;
  const uint32_t* built = nullptr;  // the last row drawn, to copy while it would come out the same
  int built_a = -1, built_b = -1, built_w = -1;
  for (int j = 0; j < cover.h; ++j) {
    const int area_row = first_row + j;
    uint32_t* out = dst + int64_t{area_.y + area_row} * pitch + cover.x;
    const int ra = rows_.a[area_row], rb = rows_.b[area_row], wy = rows_.w[area_row];
    if (built && ra == built_a && rb == built_b && wy == built_w) {
      std::memcpy(out, built, sizeof(uint32_t) * cover.w);
      continue;
    }
    const Rgb* top = &p.pixels[std::size_t(ra) * p.width];
    const Rgb* bottom = &p.pixels[std::size_t(rb) * p.width];
    // A run of area pixels showing one mix of source pixels gets one packed value.
    int last_a = -1, last_b = -1, last_w = -1;
    uint32_t value = 0;
    for (int i = 0; i < cover.w; ++i) {
      const int c = first_col + i;
      const int ca = cols_.a[c], cb = cols_.b[c], wx = cols_.w[c];
      if (ca != last_a || cb != last_b || wx != last_w) {
        Rgb up = wx ? Mix(top[ca], top[cb], wx) : top[ca];
        if (wy) up = Mix(up, wx ? Mix(bottom[ca], bottom[cb], wx) : bottom[ca], wy);
        value = format.Pack(up);
        last_a = ca, last_b = cb, last_w = wx;
      }
      out[i] = value;
    }
    built = out;
    built_a = ra, built_b = rb, built_w = wy;
  }
}

PixelRect ChangedPart(const Picture& before, const Picture& after) {
  int top = -1, bottom = -1, left = after.width, right = -1;
  for (int y = 0; y < after.height; ++y) {
    const Rgb* a = &before.pixels[std::size_t(y) * after.width];
    const Rgb* b = &after.pixels[std::size_t(y) * after.width];
    if (std::memcmp(a, b, sizeof(Rgb) * after.width) == 0) continue;
    if (top < 0) top = y;
    bottom = y;
    for (int x = 0; x < left; ++x)
      if (std::memcmp(&a[x], &b[x], sizeof(Rgb)) != 0) {
        left = x;
        break;
      }
    for (int x = after.width - 1; x > right; --x)
      if (std::memcmp(&a[x], &b[x], sizeof(Rgb)) != 0) {
        right = x;
        break;
      }
  }
  if (top < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}
