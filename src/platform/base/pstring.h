// SPDX-License-Identifier: GPL-2.0-or-later
// Length-prefixed byte strings in code page 866, the game's only kind of text.
//
// Every text of the game is written in UTF-8 in the source and turned into
// code page 866 bytes while compiling: "Рекордсмены"_cp866. A character that
// code page 866 does not have stops the build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cp866_detail {
constexpr char32_t kHigh[128] = {
    // 0x80..0xAF: А..Я, а..п
    0x410, 0x411, 0x412, 0x413, 0x414, 0x415, 0x416, 0x417, 0x418, 0x419, 0x41A, 0x41B, 0x41C,
    0x41D, 0x41E, 0x41F, 0x420, 0x421, 0x422, 0x423, 0x424, 0x425, 0x426, 0x427, 0x428, 0x429,
    0x42A, 0x42B, 0x42C, 0x42D, 0x42E, 0x42F, 0x430, 0x431, 0x432, 0x433, 0x434, 0x435, 0x436,
    0x437, 0x438, 0x439, 0x43A, 0x43B, 0x43C, 0x43D, 0x43E, 0x43F,
    // 0xB0..0xDF: shades and box drawing
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551,
    0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568,
    0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588,
    0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0..0xEF: р..я
    0x440, 0x441, 0x442, 0x443, 0x444, 0x445, 0x446, 0x447, 0x448, 0x449, 0x44A, 0x44B, 0x44C,
    0x44D, 0x44E, 0x44F,
    // 0xF0..0xFF
    0x401, 0x451, 0x404, 0x454, 0x407, 0x457, 0x40E, 0x45E, 0xB0, 0x2219, 0xB7, 0x221A, 0x2116,
    0xA4, 0x25A0, 0xA0};

// The code page 866 byte of a code point, or -1 when there is none.
constexpr int FromUnicode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kHigh[i] == cp) return 0x80 + i;
  return -1;
}

// Decodes one UTF-8 sequence at s[i], moving i past it; -1 for a broken one.
constexpr long DecodeUtf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return -1;
  }
  long cp = extra == 0 ? b : b & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      i += k;
      return -1;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += extra + 1;
  return cp;
}
}  // namespace cp866_detail

struct PString {
  uint8_t length = 0;
  uint8_t bytes[255] = {};

  constexpr PString() = default;
  // From raw code page 866 bytes; cut at 255.
  constexpr PString(const uint8_t* data, std::size_t n) {
    if (n > 255) n = 255;
    for (std::size_t i = 0; i < n; ++i) bytes[i] = data[i];
    length = static_cast<uint8_t>(n);
  }
  constexpr uint8_t operator[](int i) const { return bytes[i]; }
  constexpr bool operator==(const PString& o) const {
    if (length != o.length) return false;
    for (int i = 0; i < length; ++i)
      if (bytes[i] != o.bytes[i]) return false;
    return true;
  }
  constexpr void Append(uint8_t b) {
    if (length < 255) bytes[length++] = b;
  }
  std::string_view View() const {
    return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)};
  }
};

// "текст"_cp866: UTF-8 source text as code page 866 bytes, converted while compiling.
consteval PString operator""_cp866(const char* s, std::size_t n) {
  PString out;
  std::string_view text(s, n);
  std::size_t i = 0;
  while (i < n) {
    long cp = cp866_detail::DecodeUtf8(text, i);
    if (cp < 0) throw "broken UTF-8 in a game text";
    int b = cp866_detail::FromUnicode(static_cast<char32_t>(cp));
    if (b < 0) throw "a game text holds a character that code page 866 lacks";
    if (out.length == 255) throw "a game text is longer than 255 bytes";
    out.Append(static_cast<uint8_t>(b));
  }
  return out;
}

// Conversions at run time, for typed input and for text shots.
std::string Cp866ToUtf8(std::string_view bytes);
// Each character of the UTF-8 text as its code page 866 byte; characters that
// code page 866 lacks, and broken sequences, are left out.
std::string Utf8ToCp866(std::string_view utf8);
// Byte b of code page 866 as a Unicode code point. Bytes 0..127 are ASCII.
constexpr char32_t Cp866ToUnicode(uint8_t b) { return b < 0x80 ? b : cp866_detail::kHigh[b - 0x80]; }
// One code point as its byte, or -1.
constexpr int UnicodeToCp866(char32_t cp) { return cp866_detail::FromUnicode(cp); }
// Appends a code point to a UTF-8 string.
void AppendUtf8(std::string& out, char32_t cp);
