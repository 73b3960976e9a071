// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include "platform/base/pstring.h"

namespace {

TEST(Cp866, EveryByteSurvivesTheWayThroughUtf8) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int b = 0; b < 256; ++b) {
    std::string byte(1, static_cast<char>(b));
    std::string utf8 = Cp866ToUtf8(byte);
    EXPECT_EQ(Utf8ToCp866(utf8), byte) << b;
    EXPECT_EQ(UnicodeToCp866(Cp866ToUnicode(static_cast<uint8_t>(b))), b);
  }
}

TEST(Cp866, GameTextsBecomeTheirBytesWhileCompiling) {
  constexpr PString pc = "ИБМ ПC"_cp866;  // the last letter is the Latin C
  static_assert(pc.length == 6);
  // The final 0x43 is plain ASCII; a Cyrillic С in the literal would give 0x91 instead.
  const uint8_t want[] = {0x88, 0x81, 0x8C, 0x20, 0x8F, 0x43};
  EXPECT_EQ(pc, PString(want, 6));
  constexpr PString quit = "Й"_cp866;
  static_assert(quit.length == 1 && quit.bytes[0] == 137);
  EXPECT_EQ("рая"_cp866.View(), "\xE0\xA0\xEF");
  EXPECT_EQ("Ёё№"_cp866.View(), "\xF0\xF1\xFC");
}

TEST(Cp866, InputOutsideTheCodePageIsDropped) {
  // The euro sign is three bytes in UTF-8, and all three must go while the b after them survives.
  EXPECT_EQ(Utf8ToCp866("a€b"), "ab");
  EXPECT_EQ(Utf8ToCp866("日本"), "");
  EXPECT_EQ(Utf8ToCp866("x\xC3"), "x");    // a sequence cut short
  EXPECT_EQ(Utf8ToCp866("\x80y"), "y");    // a stray continuation byte
  EXPECT_EQ(Utf8ToCp866("Привет"), "\x8F\xE0\xA8\xA2\xA5\xE2");
}

}  // namespace
