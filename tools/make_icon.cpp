// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the game's icon with the game's own graphics: the F pentomino as it
// lands in the well, filled and outlined. Writes floksi-N.png for every size
// the desktop wants and floksi.svg, the same pixels as squares, for any
// size, all with the black of the screen made clear; and window_icon.inc:
// the 32x32 picture as RGBA bytes, for the window itself.
//
//   make_icon DIR
#include <cstdio>
#include <fstream>
#include <string>

#include "game/pieces.h"
#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "hosts/script/host_script.h"
#include "hosts/kit/png_out.h"
#include "hosts/kit/render.h"

namespace {

constexpr int kSource = 32;  // the piece of screen the icon is cut from

// Nearest-neighbour scaling keeps the hard pixels of the CGA picture.
Picture Scaled(const Picture& src, int size) {
  Picture out;
  out.width = out.height = size;
  out.pixels.resize(size * size);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      out.pixels[y * size + x] = src.pixels[(y * src.height / size) * src.width + x * src.width / size];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : ".";
  int code = RunScripted({}, [&] {
    int16_t driver = CGA, mode = CGAC0;
    InitGraph(driver, mode, "");
    // Piece 7 with its reference cell at well cell (8, 10): its 3x3 cells
    // cover x 148..170, y 27..49; the outline runs one pixel outside.
    const int16_t col = 8, row = 10;
    FillPiece(PieceSetCells[7], col, row, 2);
    DrawOutline(PieceSetOutlines[7], col, row, 3);
    Picture screen = RenderScreen(false);
    Picture cut;
    cut.width = cut.height = kSource;
    cut.pixels.resize(kSource * kSource);
    const int left = 8 * (col - 1) + 91 - 4, top = 8 * (row - 1) - 46 - 4;
    for (int y = 0; y < kSource; ++y)
      for (int x = 0; x < kSource; ++x)
        cut.pixels[y * kSource + x] = screen.pixels[(top + y) * screen.width + left + x];
    std::ofstream inc(dir + "/window_icon.inc");
    inc << "// Made by make_icon: the window's icon, 32x32 RGBA.\n"
           "constexpr int kWindowIconSize = 32;\n"
           "constexpr unsigned char kWindowIcon[] = {";
    for (std::size_t i = 0; i < cut.pixels.size(); ++i) {
      const Rgb& c = cut.pixels[i];
      bool clear = c.r == 0 && c.g == 0 && c.b == 0;
      inc << (i % 4 == 0 ? "\n" : " ") << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ", "
          << (clear ? 0 : 255) << ",";
    }
    inc << "\n};\n";
    if (!inc) {
      std::fprintf(stderr, "make_icon: cannot write %s/window_icon.inc\n", dir.c_str());
      EndProgram(1);
    }
    for (int size : {16, 32, 48, 64, 128, 192, 256, 512}) {
      std::string path = dir + "/floksi-" + std::to_string(size) + ".png";
      if (!WritePngClear(path.c_str(), Scaled(cut, size), Rgb{0, 0, 0})) {
        std::fprintf(stderr, "make_icon: cannot write %s\n", path.c_str());
        EndProgram(1);
      }
    }
    // The scalable icon: one square a lit pixel of the 32x32 cut, runs of a
    // row's equal pixels joined, on nothing.
    std::ofstream svg(dir + "/floksi.svg");
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!-- SPDX-License-Identifier: GPL-2.0-or-later -->\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 "
        << kSource << " " << kSource << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < kSource; ++y)
      for (int x = 0; x < kSource;) {
        const Rgb c = cut.pixels[y * kSource + x];
        int run = 1;
        while (x + run < kSource && cut.pixels[y * kSource + x + run].r == c.r &&
               cut.pixels[y * kSource + x + run].g == c.g && cut.pixels[y * kSource + x + run].b == c.b)
          ++run;
        if (c.r || c.g || c.b) {
          char colour[8];
          std::snprintf(colour, sizeof colour, "#%02x%02x%02x", c.r, c.g, c.b);
          svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << run
              << "\" height=\"1\" fill=\"" << colour << "\"/>\n";
        }
        x += run;
      }
    svg << "</svg>\n";
    if (!svg) {
      std::fprintf(stderr, "make_icon: cannot write %s/floksi.svg\n", dir.c_str());
      EndProgram(1);
    }
  });
  return code;
}
