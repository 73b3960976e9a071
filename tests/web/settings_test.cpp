// SPDX-License-Identifier: GPL-2.0-or-later
// What the page's address may ask of the game: the same start as
// floksi-script's --seed, --clock and a program parameter.
#include "hosts/web/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks how a query string becomes the start settings. ReadWebSettings gets each query with
// kLocal as the clock to use when the address gives no valid one. A refused value leaves its
// default in place and adds one warning, so clock=09:60:00.00&seed=x gives two, while an unknown
// name such as trace passes without any.
constexpr int32_t kLocal = 45000;  // 00:07:30.00 on the player's computer

struct QueryCase {
  const char* query;
  // In hundredths of a second since midnight: 09:30:15.25 is 34215 s and 25 hundredths, so
  // 3421525.
  int32_t clock;
  bool seed_given;
  // The seed has 32 bits: 4294967295 is taken and 4294967296 refused.
  uint32_t seed;
  // How many program parameters the game starts with: quiet makes one and quiet=0 none, and the
  // sound is off when there is one.
  size_t parameters;
  bool sound, mouse;
  size_t warnings;
};

TEST(WebSettings, TheAddressStartsTheGameAsTheScriptedRunnerDoes) {
  const QueryCase cases[] = {
      {"", kLocal, false, 0, 0, true, true, 0},
      {"?", kLocal, false, 0, 0, true, true, 0},
      {"?seed=42", kLocal, true, 42, 0, true, true, 0},
      {"seed=4294967295", kLocal, true, 4294967295u, 0, true, true, 0},
      {"?clock=09:30:15.25", 3421525, false, 0, 0, true, true, 0},
      {"?clock=09%3A30%3A15.25", 3421525, false, 0, 0, true, true, 0},
      {"?clock=23:59:59", 8639900, false, 0, 0, true, true, 0},
      {"?quiet=1", kLocal, false, 0, 1, false, true, 0},
      {"?quiet", kLocal, false, 0, 1, false, true, 0},
      {"?quiet=0", kLocal, false, 0, 0, true, true, 0},
      {"?mouse=0", kLocal, false, 0, 0, true, false, 0},
      {"?seed=7&clock=12:00:00.00&quiet=1", 4320000, true, 7, 1, false, true, 0},
      {"?trace=1&&seed=3", kLocal, true, 3, 0, true, true, 0},
      // Nonsense is named and left out.
      {"?seed=-1", kLocal, false, 0, 0, true, true, 1},
      {"?seed=4294967296", kLocal, false, 0, 0, true, true, 1},
      {"?seed=", kLocal, false, 0, 0, true, true, 1},
      {"?clock=24:00:00.00", kLocal, false, 0, 0, true, true, 1},
      {"?clock=9:30:00", kLocal, false, 0, 0, true, true, 1},
      {"?clock=09:60:00.00&seed=x", kLocal, false, 0, 0, true, true, 2},
  };
  for (const QueryCase& c : cases) {
    // Fresh for each row, so that the count checked below is this query's alone.
    std::vector<std::string> warnings;
    WebSettings s = ReadWebSettings(c.query, kLocal, warnings);
    EXPECT_EQ(s.machine.start_clock, c.clock) << c.query;
    EXPECT_EQ(s.machine.seed_given, c.seed_given) << c.query;
    if (c.seed_given) {
      EXPECT_EQ(s.machine.seed, c.seed) << c.query;
    }
    EXPECT_EQ(s.machine.parameters.size(), c.parameters) << c.query;
    EXPECT_EQ(s.sound, c.sound) << c.query;
    EXPECT_EQ(s.machine.mouse, c.mouse) << c.query;
    EXPECT_EQ(warnings.size(), c.warnings) << c.query;
  }
}

}  // namespace
