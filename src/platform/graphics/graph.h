// SPDX-License-Identifier: GPL-2.0-or-later
// The graphics library: the operations the game draws with, under the names
// they were published with. One driver (CGA, 320x200, palette C0) and two
// fonts (the 8x8 DefaultFont and the stroked SmallFont), both built in.
#pragma once

#include <cstdint>

#include "platform/base/pstring.h"

// Font numbers and fill patterns the game uses.
constexpr int16_t DefaultFont = 0;
constexpr int16_t SmallFont = 2;
constexpr int16_t HorizDir = 0;
constexpr int16_t EmptyFill = 0;
constexpr int16_t SolidFill = 1;
constexpr int16_t InterleaveFill = 9;
constexpr int16_t WideDotFill = 10;
constexpr int16_t CGA = 1;
constexpr int16_t CGAC0 = 0;

// What the program registers: the driver and the font held inside it. A
// registration checks the image and gives a negative number for a bad one.
struct BgiImage {
  uint32_t magic;
  int16_t number;
};
extern const BgiImage CgaDriverImage;
extern const BgiImage SmallFontImage;

int16_t RegisterBGIdriver(const BgiImage& driver);
int16_t RegisterBGIfont(const BgiImage& font);

// Enters the graphics mode. Only driver 1 (CGA), mode 0 (C0) exists here.
void InitGraph(int16_t& driver, int16_t& mode, const char* path);
void SetGraphMode(int16_t mode);
void RestoreCrtMode();
void ClearDevice();

void SetColor(int16_t colour);
void SetFillStyle(int16_t pattern, int16_t colour);
// Fills the rectangle between two corners given in any order, both included.
void Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2);

struct PointType {
  int16_t x, y;
};
// n - 1 one-pixel segments joining the points in order.
void DrawPoly(int16_t n, const PointType* points);

void SetTextStyle(int16_t font, int16_t direction, int16_t size);
void SetUserCharSize(int16_t mx, int16_t dx, int16_t my, int16_t dy);
void OutTextXY(int16_t x, int16_t y, const PString& text);

// The library's drawing state, readable for tests and tools.
struct GraphState {
  bool initialised = false;  // InitGraph has been called
  bool active = false;       // the graphics mode is on
  int16_t colour = 3;
  int16_t fill_pattern = SolidFill;
  int16_t fill_colour = 3;
  int16_t font = DefaultFont;
  int16_t mx = 1, dx = 1, my = 1, dy = 1;
};
extern GraphState Graph;

// The library as a replay left it at the start of a round: driver and font
// registered, and this drawing state.
void ResumeGraphLibrary(const GraphState& state);
// Resets the library to its state before InitGraph (for tests and start-up).
void ResetGraphLibrary();
