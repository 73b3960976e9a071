// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/drawing_kit/drawing_kit.h"

#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "sound/sound.h"

// Paints directly on the screen; each routine except DrawCell first sets the colour or fill style
// it needs and leaves it set. DrawCell uses the current fill, so FillPiece sets it once for five
// cells. DrawOutline takes the same column and row as FillPiece.
void OpenBox(int16_t colour, int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  int16_t hx = static_cast<int16_t>((x2 - x1) / 2);
  int16_t hy = static_cast<int16_t>((y2 - y1) / 2);
  int16_t cx = static_cast<int16_t>(x1 + hx);
  int16_t cy = static_cast<int16_t>(y1 + hy);
  SetFillStyle(SolidFill, colour);
  for (int16_t g = 10; g >= 1; --g) {
    // The click: a random pitch whose range narrows as the box closes. The
    // random number is drawn with the sound off too.
    ToneOn(static_cast<uint16_t>(RandomBelow(static_cast<uint16_t>(100 * g)) * SoundOn));
    WaitMs(0);
    ToneOff();
    WaitMs(1);
    // With hx 50, ring 10 spans 50 to 45 and ring 9 starts at 45, so no gap opens; ring 1 ends at
    // 0, the centre. The product is cut to 16 bits before dividing, so hx * 10 must not exceed
    // 32767.
    int16_t a = static_cast<int16_t>(static_cast<int16_t>(hx * g) / 10);
    int16_t a1 = static_cast<int16_t>(static_cast<int16_t>(hx * (g - 1)) / 10);
    int16_t b = static_cast<int16_t>(static_cast<int16_t>(hy * g) / 10);
    int16_t b1 = static_cast<int16_t>(static_cast<int16_t>(hy * (g - 1)) / 10);
    Bar(cx - a, cy - b, cx + a, cy - b1);   // top band
    Bar(cx - a, cy + b, cx + a, cy + b1);   // bottom band
    Bar(cx - a, cy + b1, cx - a1, cy - b1);  // left band
    Bar(cx + a, cy + b1, cx + a1, cy - b1);  // right band
  }
}

void OutlinedText(int16_t halo, int16_t ink, int16_t x, int16_t y, const PString& text) {
  SetColor(halo);
  for (int16_t dx = -1; dx <= 1; ++dx)
    for (int16_t dy = -1; dy <= 1; ++dy) OutTextXY(x + dx, y + dy, text);
  // The ink goes last because the halo's copies also cover the letters' own place.
  SetColor(ink);
  OutTextXY(x, y, text);
}

void DrawCell(int16_t col, int16_t row) {
  Bar(8 * col + 92, 8 * row - 45, 8 * col + 98, 8 * row - 39);
}

void FillPiece(PieceCells cells, int16_t col, int16_t row, int16_t colour) {
  SetFillStyle(SolidFill, colour);
  for (int i = 1; i <= 5; ++i) DrawCell(col + cells.x[i], row + cells.y[i]);
}

void DrawOutline(PieceOutline outline, int16_t col, int16_t row, int16_t colour) {
  SetColor(colour);
  PointType points[13] = {};
  // A cell's centre is at 8 * col + 95, so vertex x 1 in column 0 gives 99, just past the cell's
  // last pixel, 98.
  for (int k = 1; k <= outline.n; ++k)
    points[k - 1] = {static_cast<int16_t>(8 * col + 4 * outline.vertex[k].x + 95),
                     static_cast<int16_t>(8 * row + 4 * outline.vertex[k].y - 42)};
  // Repeating the first corner closes the line; twelve corners and this one fill all 13 points.
  points[outline.n] = points[0];
  DrawPoly(static_cast<int16_t>(outline.n + 1), points);
}
