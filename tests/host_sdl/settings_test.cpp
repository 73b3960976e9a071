// SPDX-License-Identifier: GPL-2.0-or-later
// The window's settings from the environment.
#include "platform/host_sdl/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

HostSettings Read(const std::map<std::string, std::string>& env,
                  std::vector<std::string>* warnings_out = nullptr) {
  std::vector<std::string> warnings;
  HostSettings s = ReadSettings(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
      },
      warnings);
  if (warnings_out) *warnings_out = warnings;
  return s;
}

TEST(Settings, DefaultsWithNothingSet) {
  std::vector<std::string> warnings;
  HostSettings s = Read({}, &warnings);
  EXPECT_EQ(s.scale, 0);
  EXPECT_FALSE(s.fullscreen);
  EXPECT_TRUE(s.monitor_aspect);
  EXPECT_TRUE(s.mouse);
  EXPECT_TRUE(s.trace_path.empty());
  EXPECT_TRUE(s.keys_at_start.empty());
  EXPECT_TRUE(warnings.empty());
}

TEST(Settings, EachSettingIsRead) {
  HostSettings s = Read({{"FLOKSI_SCALE", "3"},
                         {"FLOKSI_FULLSCREEN", "1"},
                         {"FLOKSI_ASPECT", "0"},
                         {"FLOKSI_MOUSE", "0"},
                         {"FLOKSI_TRACE", "/tmp/t.txt"}});
  EXPECT_EQ(s.scale, 3);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_FALSE(s.monitor_aspect);
  EXPECT_FALSE(s.mouse);
  EXPECT_EQ(s.trace_path, "/tmp/t.txt");
}

TEST(Settings, NonsenseIsReportedAndTheDefaultKept) {
  const char* bad_scales[] = {"0", "-2", "abc", "3x", "99"};
  for (const char* v : bad_scales) {
    std::vector<std::string> warnings;
    HostSettings s = Read({{"FLOKSI_SCALE", v}}, &warnings);
    EXPECT_EQ(s.scale, 0) << v;
    ASSERT_EQ(warnings.size(), 1u) << v;
    EXPECT_NE(warnings[0].find("FLOKSI_SCALE"), std::string::npos);
  }
  std::vector<std::string> warnings;
  HostSettings s = Read({{"FLOKSI_MOUSE", "maybe"}, {"FLOKSI_FULLSCREEN", "yes"}}, &warnings);
  EXPECT_TRUE(s.mouse);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(Settings, KeyBytesAtStart) {
  struct Case {
    const char* text;
    bool ok;
    std::vector<std::pair<int, int>> keys;  // character, scan
  };
  const Case cases[] = {
      {"137", true, {{137, 0}}},
      {"0 59", true, {{0, 59}}},            // F1: the 0, then its scan code
      {"0,67, 137", true, {{0, 67}, {137, 0}}},
      {"27 13", true, {{27, 0}, {13, 0}}},
      {"0", false, {}},                     // a 0 without its scan code
      {"256", false, {}},
      {"x", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<BiosKey> keys;
    ASSERT_EQ(ParseKeyBytes(c.text, keys), c.ok) << c.text;
    if (!c.ok) continue;
    std::vector<std::pair<int, int>> got;
    for (BiosKey k : keys) got.emplace_back(k.character, k.scan);
    EXPECT_EQ(got, c.keys) << c.text;
  }
}

}  // namespace
