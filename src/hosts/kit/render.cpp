// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/kit/render.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/graphics/fonts.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"

// Turns CGA-style graphics bytes or text cells into RGB pixels, and finds which graphics bytes
// changed between two copies of video memory. RenderScreen sizes a new picture for the current
// mode and then fills it, through RenderGraphics in graphics mode and cell by cell in text mode.
// RenderGraphics can also redraw just a part, in the same units of bytes and rows that
// ChangedGraphics gives.
const Rgb kGraphicsPalette[4] = {{0, 0, 0}, {85, 255, 85}, {255, 85, 85}, {255, 255, 85}};

const Rgb kTextPalette[16] = {
    {0, 0, 0},      {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},    {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},   {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},  {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

void RenderGraphics(Picture& p, int x0, int x1, int y0, int y1) {
  // A byte of video memory holds four pixels: its colours, looked up once.
  static const auto kFour = [] {
    // The leftmost pixel sits in the two highest bits: byte 0x1B is 00 01 10 11 and gives colours
    // 0, 1, 2, 3 from left to right.
    std::array<std::array<Rgb, 4>, 256> four{};
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 4; ++i) four[b][i] = kGraphicsPalette[(b >> (6 - 2 * i)) & 3];
    return four;
  }();
  for (int y = y0; y < y1; ++y) {
    // The offset is asked for anew on each row, so nothing here relies on rows following one
    // another in video memory.
    const uint8_t* row = &VideoMemory[PixelOffset(0, y)];
    // x0 counts bytes, hence four pixels each; the picture must already be sized and kScreenWidth
    // wide.
    Rgb* out = &p.pixels[std::size_t(y) * kScreenWidth + 4 * x0];
    for (int x = x0; x < x1; ++x, out += 4) {
      const std::array<Rgb, 4>& f = kFour[row[x]];
      out[0] = f[0];
      out[1] = f[1];
      out[2] = f[2];
      out[3] = f[3];
    }
  }
}

ByteArea ChangedGraphics(const uint8_t* before, const uint8_t* after) {
  // Starts inside out, x0 at the right edge and x1 at 0, so the first differing row sets both; y0
  // = -1 means no difference yet.
  ByteArea a{kScreenWidth / 4, 0, -1, -1};
  for (int y = 0; y < kScreenHeight; ++y) {
    const uint8_t* b = before + PixelOffset(0, y);
    const uint8_t* n = after + PixelOffset(0, y);
    // Skipping equal rows also bounds the two scans below, which stop only at a differing byte. If
    // bytes 10 and 12 differ, they end at left = 10 and right = 13.
    if (std::memcmp(b, n, kScreenWidth / 4) == 0) continue;
    if (a.y0 < 0) a.y0 = y;
    a.y1 = y + 1;
    int left = 0, right = kScreenWidth / 4;
    while (b[left] == n[left]) ++left;
    while (b[right - 1] == n[right - 1]) --right;
    a.x0 = std::min(a.x0, left);
    a.x1 = std::max(a.x1, right);
  }
  if (a.y0 < 0) return ByteArea{};
  return a;
}

Picture RenderScreen(bool cursor_on) {
  Picture p;
  if (CurrentVideoMode == VideoMode::Graphics) {
    p.width = kScreenWidth;
    p.height = kScreenHeight;
    p.pixels.resize(p.width * p.height);
    RenderGraphics(p, 0, kScreenWidth / 4, 0, kScreenHeight);
    return p;
  }
  p.width = kTextColumns * 8;
  p.height = kTextRows * 8;
  p.pixels.resize(p.width * p.height);
  for (int row = 0; row < kTextRows; ++row)
    for (int col = 0; col < kTextColumns; ++col) {
      const uint8_t* glyph = DefaultFontBitmap[TextChar(col, row)];
      uint8_t attr = TextAttr(col, row);
      // The low four bits choose the text colour and bits 4 to 6 the background; bit 7 is ignored.
      // Attribute 0x1E is yellow (14) on blue (1).
      Rgb fg = kTextPalette[attr & 15], bg = kTextPalette[(attr >> 4) & 7];
      bool cursor = cursor_on && col == TextCursorColumn() - 1 && row == TextCursorRow() - 1;
      for (int r = 0; r < 8; ++r) {
        // The DOS cursor: an underline in the cell's two lowest lines.
        uint8_t bits = (cursor && r >= 6) ? 0xFF : glyph[r];
        for (int c = 0; c < 8; ++c)
          p.pixels[(row * 8 + r) * p.width + col * 8 + c] = (bits & (0x80 >> c)) ? fg : bg;
      }
    }
  return p;
}
