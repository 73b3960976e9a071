// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/kit/png_out.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace {

// RGB, or RGBA with `clear` transparent.
bool Write(const char* path, const Picture& picture, const Rgb* clear) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // An error inside a later libpng call jumps back to this line with a nonzero value, so one
  // cleanup serves both a failed setup and a failed write. The order of the tests matters: png
  // must be known to be non-null before its jump buffer is used.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, picture.width, picture.height, 8,
               clear ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> rgba(std::size_t(picture.width) * 4);
  for (int y = 0; y < picture.height; ++y) {
    // Rows lie one after another in pixels, so row y starts y * width entries in.
    const Rgb* row = &picture.pixels[std::size_t(y) * picture.width];
    // Without a clear colour the row goes to libpng as it lies in memory, which needs Rgb to stay
    // exactly three bytes in the order r, g, b.
    if (!clear) {
      png_write_row(png, reinterpret_cast<png_bytep>(const_cast<Rgb*>(row)));
      continue;
    }
    for (int x = 0; x < picture.width; ++x) {
      const Rgb& c = row[x];
      // Only an exact match of all three components becomes transparent; a colour one step off
      // stays fully opaque.
      bool see_through = c.r == clear->r && c.g == clear->g && c.b == clear->b;
      rgba[4 * x] = c.r;
      rgba[4 * x + 1] = c.g;
      rgba[4 * x + 2] = c.b;
      rgba[4 * x + 3] = see_through ? 0 : 255;
    }
    png_write_row(png, rgba.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what stdio still holds, so a flush that fails here makes the whole write count
  // as failed.
  return std::fclose(f) == 0;
}

}  // namespace

bool WritePng(const char* path, const Picture& picture) { return Write(path, picture, nullptr); }

bool WritePngClear(const char* path, const Picture& picture, Rgb clear) {
  return Write(path, picture, &clear);
}

bool WritePicturePng(const char* path) { return WritePng(path, RenderScreen(false)); }
