// SPDX-License-Identifier: GPL-2.0-or-later
// The CGA card's memory, shared by the graphics mode and the text mode.
//
// In the 320x200 four-colour mode pixel (x, y) is two bits of the byte at
// (y & 1) * 8192 + (y >> 1) * 80 + (x >> 2), the leftmost pixel in the high
// bits: even rows fill the first 8000 bytes, odd rows start at 8192. In the
// 80x25 text mode the first 4000 bytes are character/attribute pairs. Both
// modes use the same bytes, as on the real card, so a copy of the memory keeps
// whatever picture is in it.
#pragma once

#include <cstdint>

constexpr int kVideoBytes = 16384;
constexpr int kScreenWidth = 320;
constexpr int kScreenHeight = 200;
constexpr int kTextColumns = 80;
constexpr int kTextRows = 25;

extern uint8_t VideoMemory[kVideoBytes];

enum class VideoMode { Text, Graphics };
extern VideoMode CurrentVideoMode;

// Set by everything that changes the picture; the host clears it when it shows it.
extern bool VideoChanged;

constexpr int PixelOffset(int x, int y) { return (y & 1) * 8192 + (y >> 1) * 80 + (x >> 2); }

inline int GetPixel(int x, int y) {
  return (VideoMemory[PixelOffset(x, y)] >> (6 - 2 * (x & 3))) & 3;
}
// No clipping here: the caller has done it.
inline void PutPixel(int x, int y, int colour) {
  uint8_t& b = VideoMemory[PixelOffset(x, y)];
  int shift = 6 - 2 * (x & 3);
  b = static_cast<uint8_t>((b & ~(3 << shift)) | ((colour & 3) << shift));
}

// Text mode cell (column, row), both from 0.
inline uint8_t& TextChar(int col, int row) { return VideoMemory[(row * kTextColumns + col) * 2]; }
inline uint8_t& TextAttr(int col, int row) {
  return VideoMemory[(row * kTextColumns + col) * 2 + 1];
}

// Fills the text screen with blanks in the given attribute.
void ClearTextScreen(uint8_t attribute);
