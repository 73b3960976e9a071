// SPDX-License-Identifier: GPL-2.0-or-later
// Where the picture goes in the window and how it is blown up.
#include "hosts/kit/picture_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(PictureFit, LargestWholeScaleCentred) {
  struct Case {
    int w, h;
    bool monitor_aspect;
    PixelRect want;
  };
  const Case cases[] = {
      {960, 720, true, {0, 0, 960, 720}},         // exactly scale 3
      {1920, 1080, true, {320, 60, 1280, 960}},   // fullscreen on a common display: scale 4
      {3840, 2160, true, {480, 0, 2880, 2160}},   // 4K: scale 9
      {1000, 730, true, {20, 5, 960, 720}},       // a little room to spare
      {2000, 400, true, {840, 80, 320, 240}},     // wide and low: the height decides
      {960, 600, false, {0, 0, 960, 600}},         // square pixels: 320x200 times 3
      {1920, 1080, false, {160, 40, 1600, 1000}},
  };
  for (const Case& c : cases) {
    PixelRect got = FitPicture(c.w, c.h, c.monitor_aspect);
    EXPECT_EQ(got, c.want) << c.w << "x" << c.h;
  }
}

TEST(PictureFit, WindowSmallerThanOneScaleStillShowsAll) {
  PixelRect r = FitPicture(200, 300, true);
  EXPECT_EQ(r.w, 200);
  EXPECT_EQ(r.h, 150);
  EXPECT_EQ(r.y, 75);
}

TEST(PictureFit, ScaleForDisplayLeavesRoomForTheDesktop) {
  EXPECT_EQ(ScaleForDisplay(1920, 1050, true), 3);   // 960x720
  EXPECT_EQ(ScaleForDisplay(1280, 1024, true), 3);
  EXPECT_EQ(ScaleForDisplay(3840, 2100, true), 7);
  EXPECT_EQ(ScaleForDisplay(640, 480, true), 1);     // never below 1
  int w = 0, h = 0;
  WindowSizeForScale(2, true, w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  WindowSizeForScale(2, false, w, h);
  EXPECT_EQ(h, 400);
}

Picture Checkerboard(int w, int h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(w * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      p.pixels[y * w + x] = Rgb{static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>(y),
                                static_cast<uint8_t>(0x40 | (x >> 8))};
  return p;
}

// Every pixel of the area shows one source pixel; every source pixel shows,
// in a block as wide as the scale (and 5:6 high on a monitor of the day);
// nothing outside the area is touched.
TEST(PictureFit, NearestNeighbourBlowUp) {
  struct Case {
    int src_w, src_h, dst_w, dst_h;
  };
  const Case cases[] = {{320, 200, 960, 720}, {640, 200, 960, 720}, {320, 200, 1600, 1200},
                        {320, 200, 700, 500}};
  for (const Case& c : cases) {
    Picture p = Checkerboard(c.src_w, c.src_h);
    PixelRect area = FitPicture(c.dst_w, c.dst_h, true);
    PictureScaler scaler;
    scaler.Setup(c.src_w, c.src_h, area);
    std::vector<uint32_t> dst(c.dst_w * c.dst_h, 0xDEADBEEF);
    PixelFormat32 f;
    scaler.Draw(p, 0, 0, c.src_w, c.src_h, dst.data(), c.dst_w, f);
    std::vector<bool> seen(c.src_w * c.src_h, false);
    std::size_t distinct = 0, outside_touched = 0;
    for (int y = 0; y < c.dst_h; ++y)
      for (int x = 0; x < c.dst_w; ++x) {
        bool inside = x >= area.x && x < area.x + area.w && y >= area.y && y < area.y + area.h;
        uint32_t v = dst[y * c.dst_w + x];
        if (!inside) {
          outside_touched += v != 0xDEADBEEF;
          continue;
        }
        ASSERT_EQ(v & 0xF0, 0x40u) << x << "," << y;  // a pixel of the picture
        int sx = int((v >> 16) & 0xFF) | int((v & 0x0F) << 8), sy = int((v >> 8) & 0xFF);
        ASSERT_LT(sx, c.src_w);
        ASSERT_LT(sy, c.src_h);
        if (!seen[sy * c.src_w + sx]) {
          seen[sy * c.src_w + sx] = true;
          ++distinct;
        }
      }
    EXPECT_EQ(outside_touched, 0u) << c.src_w << " on " << c.dst_w;
    EXPECT_EQ(distinct, std::size_t(c.src_w * c.src_h)) << c.src_w << " on " << c.dst_w;
    // Widths of the columns' runs along the middle row differ by at most one.
    int min_w = 1 << 30, max_w = 0;
    const uint32_t* row = &dst[(area.y + area.h / 2) * c.dst_w + area.x];
    int run = 1;
    for (int x = 1; x <= area.w; ++x) {
      if (x < area.w && row[x] == row[x - 1]) {
        ++run;
        continue;
      }
      min_w = std::min(min_w, run);
      max_w = std::max(max_w, run);
      run = 1;
    }
    EXPECT_LE(max_w - min_w, 1) << c.src_w << " on " << c.dst_w;
  }
}

TEST(PictureFit, ChangedPartAndItsCover) {
  Picture a = Checkerboard(320, 200), b = a;
  EXPECT_EQ(ChangedPart(a, b).w, 0);
  b.pixels[50 * 320 + 10] = Rgb{1, 2, 3};
  b.pixels[60 * 320 + 30] = Rgb{1, 2, 3};
  PixelRect changed = ChangedPart(a, b);
  EXPECT_EQ(changed, (PixelRect{10, 50, 21, 11}));

  PictureScaler scaler;
  scaler.Setup(320, 200, {0, 0, 960, 720});
  // Scale 3 across; 3.6 down, so rows 50..60 start at 180 and end before 220.
  EXPECT_EQ(scaler.CoverOf(10, 50, 31, 61), (PixelRect{30, 180, 63, 40}));
  // Drawing only the changed part writes only its cover.
  std::vector<uint32_t> dst(960 * 720, 0);
  scaler.Draw(b, 10, 50, 31, 61, dst.data(), 960, PixelFormat32{});
  for (int y = 0; y < 720; ++y)
    for (int x = 0; x < 960; ++x) {
      bool inside = x >= 30 && x < 93 && y >= 180 && y < 220;
      ASSERT_EQ(dst[y * 960 + x] != 0, inside) << x << "," << y;
    }
}

}  // namespace

namespace {

// Rows of the source black and white by turns.
Picture Stripes(int w, int h) {
  Picture p;
  p.width = w;
  p.height = h;
  p.pixels.resize(std::size_t(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.pixels[std::size_t(y) * w + x] = y % 2 ? Rgb{255, 255, 255} : Rgb{0, 0, 0};
  return p;
}

// How high each source row comes out, read off the drawn picture down its
// middle column: a pure row counts whole for its source row, a mixed one
// by its share of white for the white row and the rest for the black one.
std::vector<double> RowHeights(const std::vector<uint32_t>& dst, int pitch, PixelRect area, int src_h) {
  std::vector<double> h(src_h + 1, 0);
  int s = 0;
  for (int y = area.y; y < area.y + area.h; ++y) {
    double white = (dst[std::size_t(y) * pitch + area.x + area.w / 2] & 0xFF) / 255.0;
    double mine = s % 2 ? white : 1 - white;
    if (mine > 0.999) {
      h[s] += 1;
    } else if (mine < 0.001) {
      h[++s] += 1;
    } else {
      h[s] += mine;
      h[s + 1] += 1 - mine;
    }
  }
  h.resize(src_h);
  return h;
}

}  // namespace

// At 960x720 the picture is 3.6 times as high as the CGA's 200 rows, at
// 1920x1080 4.8 times: sharp scaling makes every row that high; nearest
// makes rows of 3 and 4 (4 and 5) pixels by turns.
TEST(PictureFit, SharpScalingGivesEveryRowTheSameHeight) {
  struct Case {
    int dst_w, dst_h;
    double row;  // the height each of the 200 rows should have
  } cases[] = {{960, 720, 3.6}, {1920, 1080, 4.8}, {1280, 1024, 4.8}};
  for (const Case& c : cases) {
    for (ScaleFilter filter : {ScaleFilter::Sharp, ScaleFilter::Nearest}) {
      Picture p = Stripes(320, 200);
      PixelRect area = FitPicture(c.dst_w, c.dst_h, true);
      PictureScaler scaler;
      scaler.Setup(320, 200, area, filter);
      std::vector<uint32_t> dst(std::size_t(c.dst_w) * c.dst_h, 0);
      scaler.Draw(p, 0, 0, 320, 200, dst.data(), c.dst_w, PixelFormat32{});
      std::vector<double> h = RowHeights(dst, c.dst_w, area, 200);
      double lo = 1e9, hi = 0;
      for (int y = 0; y < 200; ++y) lo = std::min(lo, h[y]), hi = std::max(hi, h[y]);
      if (filter == ScaleFilter::Sharp) {
        EXPECT_NEAR(lo, c.row, 0.01) << c.dst_w << "x" << c.dst_h;
        EXPECT_NEAR(hi, c.row, 0.01) << c.dst_w << "x" << c.dst_h;
      } else {
        EXPECT_GE(hi - lo, 1.0) << c.dst_w << "x" << c.dst_h;  // today's look, uneven
      }
      // Across, the scale is whole at these sizes: no column is mixed.
      const uint32_t* row = &dst[std::size_t(area.y + 1) * c.dst_w];
      for (int x = area.x; x < area.x + area.w; ++x) ASSERT_EQ(row[x], row[area.x]) << x;
    }
  }
}

// Where the scale is whole both ways, sharp is nearest, pixel for pixel; and
// a part drawn again after a change comes out as the whole picture drawn anew.
TEST(PictureFit, SharpIsExactAtWholeScalesAndItsPartsFitTheWhole) {
  Picture p = Checkerboard(320, 200);
  for (PixelRect area : {PixelRect{0, 0, 1600, 1000}, PixelRect{0, 0, 320, 200}}) {
    PictureScaler sharp, nearest;
    sharp.Setup(320, 200, area, ScaleFilter::Sharp);
    nearest.Setup(320, 200, area, ScaleFilter::Nearest);
    std::vector<uint32_t> a(std::size_t(area.w) * area.h, 0), b = a;
    sharp.Draw(p, 0, 0, 320, 200, a.data(), area.w, PixelFormat32{});
    nearest.Draw(p, 0, 0, 320, 200, b.data(), area.w, PixelFormat32{});
    EXPECT_EQ(a, b) << area.w;
  }

  PictureScaler scaler;
  PixelRect area{0, 0, 960, 720};
  scaler.Setup(320, 200, area, ScaleFilter::Sharp);
  std::vector<uint32_t> step(960 * 720, 0), fresh = step;
  scaler.Draw(p, 0, 0, 320, 200, step.data(), 960, PixelFormat32{});
  Picture changed = p;
  for (int y = 57; y < 66; ++y)
    for (int x = 100; x < 140; ++x) changed.pixels[std::size_t(y) * 320 + x] = Rgb{255, 85, 85};
  PixelRect part = ChangedPart(p, changed);
  scaler.Draw(changed, part.x, part.y, part.x + part.w, part.y + part.h, step.data(), 960, PixelFormat32{});
  scaler.Draw(changed, 0, 0, 320, 200, fresh.data(), 960, PixelFormat32{});
  EXPECT_EQ(step, fresh);
  // The cover holds every area pixel that shows a changed source pixel, mixed or not.
  PixelRect cover = scaler.CoverOf(part.x, part.y, part.x + part.w, part.y + part.h);
  EXPECT_LE(cover.y, 57 * 36 / 10);
  EXPECT_GE(cover.y + cover.h, 66 * 36 / 10);
}
