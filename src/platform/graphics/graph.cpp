// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/graphics/graph.h"

#include <cstdlib>
#include <vector>

#include "platform/graphics/fonts.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"

// Draws lines, filled bars and text on the CGA picture, steered by one shared state, Graph.
// InitGraph has to come first: it turns the graphics mode on, sets the defaults and blanks the
// picture. The setters and drawing calls check the mode through RequireGraphics; the setters store
// their values in Graph, and Bar, DrawPoly and OutTextXY read them when they draw. These three set
// VideoChanged after their pixels are written. RestoreCrtMode goes back to text, and SetGraphMode
// enters graphics again with defaults and a blank picture.
GraphState Graph;

const BgiImage CgaDriverImage{0x43474131u, CGA};      // "CGA1"
const BgiImage SmallFontImage{0x4C54524Bu, SmallFont};  // "LTRK"

namespace {

bool DriverRegistered = false;
bool FontRegistered = false;

// Fill patterns, eight rows each, bit 7 leftmost. Patterns the game never uses
// fill solid.
constexpr uint8_t kSolid[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr uint8_t kEmpty[8] = {0, 0, 0, 0, 0, 0, 0, 0};
// 0xCC is 11001100 and 0x33 is 00110011: pairs of pixels, shifted by two from row to row.
constexpr uint8_t kInterleave[8] = {0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33, 0xCC, 0x33};
constexpr uint8_t kWideDot[8] = {0x80, 0x00, 0x08, 0x00, 0x80, 0x00, 0x08, 0x00};

const uint8_t* PatternRows(int16_t pattern) {
  switch (pattern) {
    case EmptyFill: return kEmpty;
    case InterleaveFill: return kInterleave;
    case WideDotFill: return kWideDot;
    default: return kSolid;
  }
}

// The card has four colours; anything above 3 shows as 3.
int Shown(int16_t colour) { return static_cast<uint16_t>(colour) > 3 ? 3 : colour; }

[[noreturn]] void GraphError(const PString& message) {
  TextWriteLine(message);
  EndProgram(1);
}

// Every drawing operation starts here: drawing outside the graphics mode ends
// the program, as the library always did.
void RequireGraphics() {
  if (!Graph.initialised) GraphError("BGI Error: Graphics not initialized (use InitGraph)"_cp866);
  if (!Graph.active) GraphError("BGI Error:  Not in graphics mode"_cp866);
}

// Clips pixel by pixel, so lines and glyphs may run off the screen at any edge.
void Plot(int x, int y, int colour) {
  if (x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
  PutPixel(x, y, colour);
}

// Bresenham's line with both ends drawn; equal ends give one pixel. dy is kept negative, so err
// starts as dx + dy. From (0,0) to (3,1) err starts at 2, and the pixels are (0,0), (1,0), (2,1),
// (3,1).
void Line(int x0, int y0, int x1, int y1, int colour) {
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    Plot(x0, y0, colour);
    if (x0 == x1 && y0 == y1) break;
    // Taken once for both tests, since the first one changes err. When both hold, the step is
    // diagonal.
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void SetDefaults() {
  Graph.colour = 3;
  Graph.fill_pattern = SolidFill;
  Graph.fill_colour = 3;
  Graph.font = DefaultFont;
  Graph.mx = Graph.dx = Graph.my = Graph.dy = 1;
}

void ClearPicture() {
  for (uint8_t& b : VideoMemory) b = 0;
  VideoChanged = true;
}

// A stroked glyph as polylines of grid points, read once from its path text.
struct Stroke {
  std::vector<std::pair<int, int>> points;
};
struct ParsedGlyph {
  int advance = 0;
  std::vector<Stroke> strokes;
};

// The capital A of the example in fonts.h gives two strokes, of five points and of two. Empty
// strokes are dropped, so a doubled "|" does no harm.
ParsedGlyph Parse(const StrokeGlyph& g) {
  ParsedGlyph out;
  out.advance = g.advance;
  if (!g.path) return out;
  Stroke current;
  const char* p = g.path;
  auto flush = [&] {
    if (!current.points.empty()) out.strokes.push_back(current);
    current.points.clear();
  };
  while (*p) {
    if (*p == ' ') {
      ++p;
    } else if (*p == '|') {
      flush();
      ++p;
    } else {
      char* end = nullptr;
      int x = static_cast<int>(std::strtol(p, &end, 10));
      if (end == p || *end != ',') break;  // a broken path draws what came before
      p = end + 1;
      int y = static_cast<int>(std::strtol(p, &end, 10));
      if (end == p) break;
      p = end;
      current.points.emplace_back(x, y);
    }
  }
  // The last stroke has no "|" behind it, so it is stored here, as are the points read before a
  // broken one.
  flush();
  return out;
}

// Parsed on the first call and kept from then on. Codes outside 32..239 keep an advance of 0, so
// they neither draw nor move the pen.
const std::vector<ParsedGlyph>& SmallGlyphs() {
  static const std::vector<ParsedGlyph> glyphs = [] {
    std::vector<ParsedGlyph> all(256);
    for (int c = 32; c <= 239; ++c) all[c] = Parse(SmallFontGlyphs[c]);
    return all;
  }();
  return glyphs;
}

// Scales a glyph coordinate, truncating toward zero as the library does.
int Scale(int v, int16_t m, int16_t d) { return d == 0 ? 0 : v * m / d; }

// Here y is the top of the cell. The user character size has no effect on this font, and clear
// bits leave the picture under them as it is.
void OutDefault(int x, int y, const PString& text, int colour) {
  for (int i = 0; i < text.length; ++i, x += 8) {
    const uint8_t* rows = DefaultFontBitmap[text[i]];
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 8; ++c)
        if (rows[r] & (0x80 >> c)) Plot(x + c, y + r, colour);
  }
}

void OutSmall(int x, int y, const PString& text, int colour) {
  const auto& glyphs = SmallGlyphs();
  // y is the top of the text, but glyph points count upwards from the baseline. At a height of 1/2
  // the baseline lies 4 rows below y, and a capital's top, 6 * 1 / 2 = 3, lands on y + 1.
  int baseline = y + Scale(8, Graph.my, Graph.dy);
  for (int i = 0; i < text.length; ++i) {
    const ParsedGlyph& g = glyphs[text[i]];
    for (const Stroke& s : g.strokes) {
      auto px = [&](const std::pair<int, int>& p) { return x + Scale(p.first, Graph.mx, Graph.dx); };
      auto py = [&](const std::pair<int, int>& p) {
        return baseline - Scale(p.second, Graph.my, Graph.dy);
      };
      // A single point makes no pair for the loop below, so a dot is plotted on its own.
      if (s.points.size() == 1) Plot(px(s.points[0]), py(s.points[0]), colour);
      for (std::size_t k = 1; k < s.points.size(); ++k)
        Line(px(s.points[k - 1]), py(s.points[k - 1]), px(s.points[k]), py(s.points[k]), colour);
    }
    // Truncated for each character: at 2/3 an advance of 4 moves the pen 2 pixels, so three such
    // characters take 6, not 8.
    x += Scale(g.advance, Graph.mx, Graph.dx);
  }
}

}  // namespace

// Puts back the library's own variables only; the video mode and the picture are not touched here.
void ResumeGraphLibrary(const GraphState& state) {
  DriverRegistered = FontRegistered = true;
  Graph = state;
}

void ResetGraphLibrary() {
  Graph = GraphState{};
  DriverRegistered = FontRegistered = false;
}

int16_t RegisterBGIdriver(const BgiImage& driver) {
  if (driver.magic != CgaDriverImage.magic) return -4;  // not a driver of ours
  DriverRegistered = true;
  return driver.number;
}

int16_t RegisterBGIfont(const BgiImage& font) {
  if (font.magic != SmallFontImage.magic) return -13;  // not a font of ours
  FontRegistered = true;
  return font.number;
}

// driver and mode are results: whatever the caller put in them is overwritten.
void InitGraph(int16_t& driver, int16_t& mode, const char* /*path*/) {
  // Everything is built in, so the path is never used.
  driver = CGA;
  mode = CGAC0;
  Graph.initialised = true;
  Graph.active = true;
  CurrentVideoMode = VideoMode::Graphics;
  SetDefaults();
  ClearPicture();
}

void SetGraphMode(int16_t /*mode*/) {
  // Only initialised is tested, because active is false after RestoreCrtMode, and RequireGraphics
  // would end the program there.
  if (!Graph.initialised) GraphError("BGI Error: Graphics not initialized (use InitGraph)"_cp866);
  Graph.active = true;
  CurrentVideoMode = VideoMode::Graphics;
  SetDefaults();
  ClearPicture();
}

void RestoreCrtMode() {
  // Without graphics on, the text screen is not reset. initialised stays set below, so that
  // SetGraphMode can return to graphics.
  if (!Graph.active) return;
  Graph.active = false;
  CurrentVideoMode = VideoMode::Text;
  ResetTextScreen();
}

void ClearDevice() {
  RequireGraphics();
  ClearPicture();
}

void SetColor(int16_t colour) {
  RequireGraphics();
  Graph.colour = colour;
}

void SetFillStyle(int16_t pattern, int16_t colour) {
  RequireGraphics();
  Graph.fill_pattern = pattern;
  Graph.fill_colour = colour;
}

void Bar(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
  RequireGraphics();
  int left = x1 < x2 ? x1 : x2, right = x1 < x2 ? x2 : x1;
  int top = y1 < y2 ? y1 : y2, bottom = y1 < y2 ? y2 : y1;
  // The clipping must come before the loops, which call PutPixel without Plot's check. A bar
  // wholly off the screen ends with left > right or top > bottom and draws nothing.
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right >= kScreenWidth) right = kScreenWidth - 1;
  if (bottom >= kScreenHeight) bottom = kScreenHeight - 1;
  const uint8_t* rows = PatternRows(Graph.fill_pattern);
  // Shown compares the colour as unsigned, so a negative one shows as 3 too.
  int colour = Shown(Graph.fill_colour);
  for (int y = top; y <= bottom; ++y) {
    // The pattern is tied to the screen, not to the bar's corner, so bars side by side join
    // without a seam. Columns are shifted by four: a row of 0x80 lights x = 4, 12, 20. Pixels
    // outside the pattern are painted 0.
    uint8_t row = rows[y & 7];
    for (int x = left; x <= right; ++x)
      PutPixel(x, y, (row & (0x80 >> ((x + 4) & 7))) ? colour : 0);
  }
  VideoChanged = true;
}

void DrawPoly(int16_t n, const PointType* points) {
  RequireGraphics();
  int colour = Shown(Graph.colour);
  // With n below 2 nothing is drawn. The outline is not closed: for that the first point must be
  // given again at the end.
  for (int i = 1; i < n; ++i)
    Line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, colour);
  VideoChanged = true;
}

void SetTextStyle(int16_t font, int16_t /*direction*/, int16_t /*size*/) {
  RequireGraphics();
  // The game only ever asks for horizontal text of size 1; a new style starts
  // from the font's own size.
  Graph.font = font == SmallFont ? SmallFont : DefaultFont;
  Graph.mx = Graph.dx = Graph.my = Graph.dy = 1;
}

// Widths are scaled by mx / dx and heights by my / dy, for SmallFont only. Call it after
// SetTextStyle, which sets both back to 1/1. A zero divisor makes the scaled values 0.
void SetUserCharSize(int16_t mx, int16_t dx, int16_t my, int16_t dy) {
  RequireGraphics();
  Graph.mx = mx;
  Graph.dx = dx;
  Graph.my = my;
  Graph.dy = dy;
}

void OutTextXY(int16_t x, int16_t y, const PString& text) {
  RequireGraphics();
  int colour = Shown(Graph.colour);
  if (Graph.font == SmallFont)
    OutSmall(x, y, text, colour);
  else
    OutDefault(x, y, text, colour);
  VideoChanged = true;
}
