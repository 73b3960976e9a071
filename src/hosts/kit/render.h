// SPDX-License-Identifier: GPL-2.0-or-later
// Turns the video memory into RGB pixels, for the window and for shots.
#pragma once

#include <cstdint>
#include <vector>

struct Rgb {
  uint8_t r, g, b;
};

// Palette C0 of the graphics mode: black, light green, light red, yellow.
extern const Rgb kGraphicsPalette[4];
// The sixteen colours of the text mode.
extern const Rgb kTextPalette[16];

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row by row
};

// The graphics mode gives 320x200 pixels; the text mode 640x200 (80x25 cells
// of 8x8), with the cursor drawn when `cursor_on`.
Picture RenderScreen(bool cursor_on);

// The graphics mode's pixels of the bytes x0..x1-1 (four pixels each) of the
// rows y0..y1-1, into a 320x200 picture.
void RenderGraphics(Picture& p, int x0, int x1, int y0, int y1);

// Where two copies of the video memory differ in the graphics mode: bytes
// x0..x1-1 of rows y0..y1-1; x0 == x1 when they are the same.
struct ByteArea {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
};
ByteArea ChangedGraphics(const uint8_t* before, const uint8_t* after);
