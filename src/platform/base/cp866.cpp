// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/base/pstring.h"

// Run-time conversion between code page 866 and UTF-8, one code point at a time through the table
// in pstring.h; this encoder picks one to four bytes by size, so 0x416 becomes 0xD0 0x96.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp866ToUtf8(std::string_view bytes) {
  std::string out;
  // Cyrillic letters take two bytes, but box drawing takes three, so the string may still grow.
  out.reserve(bytes.size() * 2);
  for (char c : bytes) AppendUtf8(out, Cp866ToUnicode(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToCp866(std::string_view utf8) {
  std::string out;
  std::size_t i = 0;
  while (i < utf8.size()) {
    long cp = cp866_detail::DecodeUtf8(utf8, i);
    // DecodeUtf8 has already moved i on, even for a broken sequence, so skipping here cannot loop
    // for ever.
    if (cp < 0) continue;
    int b = UnicodeToCp866(static_cast<char32_t>(cp));
    if (b >= 0) out += static_cast<char>(b);
  }
  return out;
}
