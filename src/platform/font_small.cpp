// Placeholder until the glyphs are designed (being written now).
#include "platform/fonts.h"
const StrokeGlyph SmallFontGlyphs[256] = {};
