// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/png_out.h"

#include <png.h>

#include <cstdio>

bool WritePng(const char* path, const Picture& picture) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // An error in the libpng calls below jumps back here, so this branch cleans up for them as well
  // as for a failed creation.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < picture.height; ++y) {
    // An Rgb is three bytes in the order r, g, b, as the 8-bit RGB header declares, so rows need
    // no conversion.
    auto row = const_cast<Rgb*>(&picture.pixels[y * picture.width]);
    png_write_row(png, reinterpret_cast<png_bytep>(row));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may be written only now, so a failed close counts as failure.
  return std::fclose(f) == 0;
}

bool WritePicturePng(const char* path) { return WritePng(path, RenderScreen(false)); }
