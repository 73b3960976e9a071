// SPDX-License-Identifier: GPL-2.0-or-later
// glyph_sheet: draws every SmallFont glyph (codes 32..239) and the game's own
// strings at the four sizes the game uses, through the graphics library, and
// writes one PNG per size:
//   sheet-1.png  1:1          (record tables; then box drawing at every size)
//   sheet-2.png  2/3 width    (menu and selector names; the red lines mark
//                             where menu lines and names must end)
//   sheet-3.png  3/2 height   (round panel)
//   sheet-4.png  3x           (title, each line centred as the game centres it)
// Each sheet is one or more 320x200 screens stacked. Under every glyph of the
// tables a red bar shows its advance; after each sample string its width in
// pixels is written in green. Before drawing, every glyph is checked against
// the rules of fonts.h; a glyph that breaks them is named and the exit code is 1.
//
// Usage: glyph_sheet [output folder] [zoom]   (defaults: ".", 2)
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/graphics/fonts.h"
#include "platform/graphics/graph.h"
#include "hosts/kit/png_out.h"
#include "platform/base/pstring.h"
#include "hosts/kit/render.h"

namespace {

struct Size {
  int16_t mx, dx, my, dy;
};

int Scale(int v, int m, int d) {
  return v * m / d;
}

int TextWidth(const PString& s, const Size& z) {
  int w = 0;
  for (int i = 0; i < s.length; ++i) w += Scale(SmallFontGlyphs[s[i]].advance, z.mx, z.dx);
  return w;
}

PString Ascii(const std::string& s) {
  return PString(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void UseSize(const Size& z) {
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(z.mx, z.dx, z.my, z.dy);
}

// A label in green at 1:1.
void Label(int x, int y, const std::string& text) {
  UseSize({1, 1, 1, 1});
  SetColor(1);
  OutTextXY(x, y, Ascii(text));
}

// A sample string at (x, y) with its width written after it.
void Sample(int x, int y, const PString& s, const Size& z) {
  UseSize(z);
  SetColor(3);
  OutTextXY(x, y, s);
  int w = TextWidth(s, z);
  Label(x + w + 4, y + Scale(8, z.my, z.dy) - 8, std::to_string(w));
}

// The glyph table of one size: 16 codes a row, as many screens as it needs.
void GlyphTable(const Size& z, std::vector<std::function<void()>>& screens) {
  const int cell_w = Scale(7, z.mx, z.dx) + 3;
  const int pitch = Scale(11, z.my, z.dy) + 4;
  const int per_row = (320 - 20) / cell_w >= 16 ? 16 : (320 - 20) / cell_w;
  std::vector<int> rows;
  for (int c = 32; c < 240; c += per_row) rows.push_back(c);
  const int rows_per_screen = (200 - 2) / pitch;
  for (std::size_t first = 0; first < rows.size(); first += rows_per_screen) {
    screens.push_back([=] {
      for (std::size_t r = first; r < rows.size() && r < first + rows_per_screen; ++r) {
        int y = 2 + static_cast<int>(r - first) * pitch;
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X", rows[r]);
        Label(0, y + Scale(8, z.my, z.dy) - 8, hex);
        for (int k = 0; k < per_row && rows[r] + k < 240; ++k) {
          uint8_t code = static_cast<uint8_t>(rows[r] + k);
          int x = 20 + k * cell_w;
          int advance = Scale(SmallFontGlyphs[code].advance, z.mx, z.dx);
          if (advance > 0) {
            int bar_y = y + Scale(8, z.my, z.dy) + Scale(2, z.my, z.dy) + 2;
            SetFillStyle(SolidFill, 2);
            Bar(x, bar_y, x + advance - 1, bar_y);
          }
          UseSize(z);
          SetColor(3);
          OutTextXY(x, y, PString(&code, 1));
        }
      }
    });
  }
}

// Checks every glyph against the rules of fonts.h: an advance of 3..7, points
// between y = -2 and 6, and x from 0 to the advance less one unit of spacing
// (box drawing and shades may reach the advance itself, to join the next one).
bool CheckGlyphs() {
  bool ok = true;
  auto complain = [&](int code, const char* what) {
    std::printf("glyph %d (0x%02X): %s\n", code, code, what);
    ok = false;
  };
  for (int code = 0; code < 256; ++code) {
    const StrokeGlyph& g = SmallFontGlyphs[code];
    bool designed = code >= 32 && code <= 239 && code != 127;
    if (!designed) {
      if (g.advance != 0 || g.path) complain(code, "should be empty");
      continue;
    }
    if (g.advance < 3 || g.advance > 7) complain(code, "advance outside 3..7");
    if (!g.path) {
      if (code != ' ') complain(code, "has no path");
      continue;
    }
    const int max_x = code >= 0xB0 && code <= 0xDF ? g.advance : g.advance - 2;
    for (const char* p = g.path; *p;) {
      if (*p == ' ' || *p == '|') {
        ++p;
        continue;
      }
      char* end = nullptr;
      long x = std::strtol(p, &end, 10);
      if (end == p || *end != ',') {
        complain(code, "broken path");
        break;
      }
      p = end + 1;
      long y = std::strtol(p, &end, 10);
      if (end == p) {
        complain(code, "broken path");
        break;
      }
      p = end;
      if (x < 0 || x > max_x) complain(code, "x outside the glyph");
      if (y < -2 || y > 6) complain(code, "y outside -2..6");
    }
  }
  return ok;
}

bool WriteSheet(const std::string& path, const std::vector<std::function<void()>>& screens,
                int zoom) {
  Picture sheet;
  sheet.width = 320 * zoom;
  for (const auto& draw : screens) {
    ClearDevice();
    draw();
    Picture shot = RenderScreen(false);
    for (int y = 0; y < shot.height; ++y)
      for (int zy = 0; zy < zoom; ++zy)
        for (int x = 0; x < shot.width; ++x)
          for (int zx = 0; zx < zoom; ++zx) sheet.pixels.push_back(shot.pixels[y * shot.width + x]);
    sheet.height += shot.height * zoom;
  }
  bool ok = WritePng(path.c_str(), sheet);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  int zoom = argc > 2 ? std::atoi(argv[2]) : 2;
  if (zoom < 1 || zoom > 8) zoom = 2;

  RegisterBGIdriver(CgaDriverImage);
  RegisterBGIfont(SmallFontImage);
  int16_t driver = CGA, mode = CGAC0;
  InitGraph(driver, mode, "");

  bool ok = CheckGlyphs();
  const Size one{1, 1, 1, 1}, menu{2, 3, 1, 1}, panel{1, 1, 3, 2}, title{3, 1, 3, 1};

  {  // 1:1: the record tables
    std::vector<std::function<void()>> screens;
    GlyphTable(one, screens);
    screens.push_back([&] {
      const PString lines[] = {
          "Рекордсмены"_cp866,
          "по времени"_cp866,
          "по очкам"_cp866,
          "ИБМ ПC   1:07.54"_cp866,
          "IBM PC     9500"_cp866,
          " 1:07.54  12:59.99"_cp866,
          "  9500   12345"_cp866,
          "Съешь же еще этих мягких"_cp866,
          "французских булок, да выпей чаю."_cp866,
          "ЭХО ЮЖНЫЙ ЩУКА ЙОД ЪЕЛ ЦЫПЛЕНОК"_cp866,
          "The quick brown fox jumps over"_cp866,
          "the lazy dog. 0123456789"_cp866,
          "SPHINX OF BLACK QUARTZ, JUDGE MY VOW!"_cp866,
          "(a+b)*[c-d]/{e=f} <g>h? #1 $2 %3"_cp866,
          "&4 @5 \"6\" '7' ;:_^`~\\|"_cp866,
      };
      int y = 0;
      for (const PString& s : lines) {
        Sample(2, y, s, one);
        y += 12;
      }
    });
    // Box drawing, one cell height a line as on a text screen, so that the
    // lines join: at 1:1 on the left, then at 2/3 width, 3/2 height and 3x.
    screens.push_back([&] {
      struct Box {
        int x;
        std::vector<PString> rows;
      };
      const Box boxes[] = {
          {2,
           {"╔═╤═╦═╗"_cp866, "║░│▒║▓║"_cp866, "╟─┼─╫─╢"_cp866, "║█│▄║▀║"_cp866, "╠═╪═╬═╣"_cp866,
            "║▌│▐║░║"_cp866, "╚═╧═╩═╝"_cp866}},
          {60,
           {"┌─╥─┬─┐"_cp866, "│░║▒│▓│"_cp866, "╞═╬═╪═╡"_cp866, "│█║▄│▀│"_cp866, "├─╫─┼─┤"_cp866,
            "└─╨─┴─┘"_cp866}},
          {110, {"╓─╥─╖"_cp866, "╙─╨─╜"_cp866, "╒═╤═╕"_cp866, "╘═╧═╛"_cp866}},
      };
      auto draw = [](const Box& box, int x, int y, const Size& z) {
        UseSize(z);
        SetColor(3);
        for (std::size_t r = 0; r < box.rows.size(); ++r)
          OutTextXY(x, y + Scale(8, z.my, z.dy) * static_cast<int>(r), box.rows[r]);
      };
      for (const Box& box : boxes) draw(box, box.x, 2, one);
      draw(boxes[0], 170, 2, menu);
      draw(boxes[1], 210, 2, menu);
      draw(boxes[0], 2, 70, panel);
      draw(boxes[1], 50, 70, panel);
      draw(boxes[2], 160, 70, title);
    });
    ok &= WriteSheet(folder + "/sheet-1.png", screens, zoom);
  }

  {  // 2/3 width: the menu and the selector names
    std::vector<std::function<void()>> screens;
    GlyphTable(menu, screens);
    screens.push_back([&] {
      struct Line {
        int x;
        PString text;
      };
      const Line lines[] = {
          {110, "Сделайте Ваш выбор и"_cp866},     {110, "нажмите на <F1>...<F3>"_cp866},
          {114, "<F1>- игра на скорость"_cp866},   {114, "<F2>- игра на очки"_cp866},
          {110, "<F3>- инструкции по игре"_cp866},
      };
      int y = 0;
      for (const Line& l : lines) {
        Sample(l.x, y, l.text, menu);
        y += 12;
      }
      SetColor(2);
      PointType edge[2] = {{214, 0}, {214, static_cast<int16_t>(y)}};
      DrawPoly(2, edge);
      const PString names[] = {
          "Подполковник"_cp866,
          "Маршал СССР"_cp866,
          "Либеральный"_cp866,
          "Центральный"_cp866,
          "Коричневый"_cp866,
          "Съешь же еще этих"_cp866,
          "мягких французских"_cp866,
          "булок, да выпей чаю"_cp866,
          "АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ"_cp866,
          "абвгдежзийклмнопрстуфхцчшщъыьэюя"_cp866,
      };
      y += 4;
      for (const PString& s : names) {
        Sample(2, y, s, menu);
        y += 12;
      }
      SetColor(2);
      PointType limit[2] = {{56, static_cast<int16_t>(y - 12 * 10)},
                            {56, static_cast<int16_t>(y - 12 * 5)}};
      DrawPoly(2, limit);
    });
    ok &= WriteSheet(folder + "/sheet-2.png", screens, zoom);
  }

  {  // 3/2 height: the round panel
    std::vector<std::function<void()>> screens;
    GlyphTable(panel, screens);
    screens.push_back([&] {
      const PString lines[] = {
          "ВРЕМЯ  СЧЕТ  ЛИНИИ"_cp866,       "Подсказка"_cp866,
          "Рядовой Ефрейтор Сержант"_cp866, "Лейтенант Капитан Майор"_cp866,
          "Подполковник Полковник"_cp866,   "Генерал Маршал СССР"_cp866,
          " 1:07.54    9500   12"_cp866,
      };
      int y = 0;
      for (const PString& s : lines) {
        Sample(2, y, s, panel);
        y += 18;
      }
    });
    ok &= WriteSheet(folder + "/sheet-3.png", screens, zoom);
  }

  {  // 3x: the title
    std::vector<std::function<void()>> screens;
    GlyphTable(title, screens);
    screens.push_back([&] {
      const PString lines[] = {"Фирма"_cp866,        "KorveLux"_cp866, "предлагает"_cp866,
                               "новую версию"_cp866, "игрушки"_cp866,  "ФЛОКСИ"_cp866};
      SetColor(2);
      PointType centre[2] = {{160, 0}, {160, 199}};
      DrawPoly(2, centre);
      int y = 0;
      for (const PString& s : lines) {
        UseSize(title);
        SetColor(3);
        OutTextXY(160 - 8 * s.length, y, s);
        Label(290, y + 16, std::to_string(TextWidth(s, title)));
        y += 32;
      }
    });
    ok &= WriteSheet(folder + "/sheet-4.png", screens, zoom);
  }
  return ok ? 0 : 1;
}
