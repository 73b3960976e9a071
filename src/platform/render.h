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
