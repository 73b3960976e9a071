// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/host_sdl/picture_fit.h"

#include <algorithm>
#include <cstring>

#include "platform/video.h"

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

void PictureScaler::Setup(int src_w, int src_h, PixelRect area) {
  src_w_ = src_w;
  src_h_ = src_h;
  area_ = area;
  auto build = [](int src, int dst, std::vector<int>& to_src, std::vector<int>& first) {
    to_src.resize(dst);
    first.assign(src + 1, dst);
    for (int i = dst - 1; i >= 0; --i) {
      // The source pixel under the centre of area pixel i.
      int s = static_cast<int>((int64_t{2} * i + 1) * src / (int64_t{2} * dst));
      to_src[i] = s;
      first[s] = i;
    }
    // Source pixels too thin to own an area pixel start where the next one does.
    for (int s = src - 1; s >= 0; --s) first[s] = std::min(first[s], first[s + 1]);
  };
  build(src_w, area.w, col_src_, col_first_);
  build(src_h, area.h, row_src_, row_first_);
}

PixelRect PictureScaler::CoverOf(int x0, int y0, int x1, int y1) const {
  PixelRect r;
  r.x = area_.x + col_first_[x0];
  r.y = area_.y + row_first_[y0];
  r.w = col_first_[x1] - col_first_[x0];
  r.h = row_first_[y1] - row_first_[y0];
  return r;
}

void PictureScaler::Draw(const Picture& p, int x0, int y0, int x1, int y1, uint32_t* dst,
                         int pitch, const PixelFormat32& format) const {
  PixelRect cover = CoverOf(x0, y0, x1, y1);
  if (cover.w <= 0 || cover.h <= 0) return;
  int first_col = col_first_[x0];
  const uint32_t* built = nullptr;  // the last row drawn, to copy while the source row stays
  int built_src = -1;
  for (int j = 0; j < cover.h; ++j) {
    int area_row = row_first_[y0] + j;
    uint32_t* out = dst + int64_t{area_.y + area_row} * pitch + cover.x;
    int s = row_src_[area_row];
    if (built && s == built_src) {
      std::memcpy(out, built, sizeof(uint32_t) * cover.w);
      continue;
    }
    const Rgb* in = &p.pixels[std::size_t(s) * p.width];
    // A run of area pixels showing one source pixel gets one packed value.
    int last_col = -1;
    uint32_t value = 0;
    for (int i = 0; i < cover.w; ++i) {
      int c = col_src_[first_col + i];
      if (c != last_col) {
        value = format.Pack(in[c]);
        last_col = c;
      }
      out[i] = value;
    }
    built = out;
    built_src = s;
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
