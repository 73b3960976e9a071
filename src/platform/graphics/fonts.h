// SPDX-License-Identifier: GPL-2.0-or-later
// The two fonts of the graphics library. Both are our own designs.
#pragma once

#include <cstdint>

// DefaultFont: 8x8 bitmap cells. Row 0 is the top row; bit 7 is the leftmost
// pixel. The text screen draws its characters with the same cells.
// Every byte has an entry; printable ASCII (32..126) is designed, and so are
// the Cyrillic letters and the box-drawing characters of code page 866, so that
// a text screen shows them; the rest are blank.
extern const uint8_t DefaultFontBitmap[256][8];

// SmallFont: a stroked font for code page 866 codes 32..239.
//
// A glyph is drawn on an integer grid with its origin at the left end of the
// baseline: x grows to the right, y grows UP. Letters reach from y = -2
// (descenders) to y = 6 (capitals and ascenders). `advance` (3..7) is how far
// the pen moves to the next character, its own spacing included.
//
// `path` is a list of points "x,y" separated by blanks; consecutive points are
// joined by straight lines, and "|" lifts the pen. A point standing alone
// between two "|" is a dot. Example, a capital A: "0,0 0,4 2,6 4,4 4,0 | 0,2 4,2".
// A glyph with no path (blank, or a code outside 32..239) draws nothing.
struct StrokeGlyph {
  uint8_t advance;
  const char* path;
};
extern const StrokeGlyph SmallFontGlyphs[256];
