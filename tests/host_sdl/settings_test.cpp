// SPDX-License-Identifier: GPL-2.0-or-later
// The window's settings: the environment, the settings file, the command
// line, the remembered window, and which wins.
#include "platform/host_sdl/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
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

// A file of the test's own, removed after.
class TempFile {
 public:
  explicit TempFile(const std::string& text) {
    char name[] = "/tmp/floksi-settings-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path_ = name;
    std::ofstream(path_) << text;
  }
  ~TempFile() { unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(SettingsFile, ReadsNameValueLinesAndNamesEachBadLineByNumber) {
  const std::string long_map(3000, 'x');
  TempFile file(
      "# my settings\n"
      "scale = 3\n"
      "\n"
      "fullscreen=yes   # an inline comment\n"
      "aspect = maybe\n"          // line 5: a bad value
      "just some words\n"         // line 6: no "="
      "colour = blue\n"           // line 7: no such setting
      "[window]\n"
      "mouse = 0\n"               // line 9: in a section
      "keymap = a=Home,d=PgUp\n"
      "trace = " + long_map + "\n");
  HostSettings s;
  std::vector<std::string> warnings;
  ReadSettingsFile(file.path(), s, warnings);
  EXPECT_EQ(s.scale, 3);
  EXPECT_TRUE(s.scale_given);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_TRUE(s.monitor_aspect);  // the default kept
  EXPECT_TRUE(s.mouse);           // a line in a section is not taken
  EXPECT_EQ(s.keymap, "");        // nor this one, after the section
  EXPECT_EQ(s.trace_path, "");
  ASSERT_GE(warnings.size(), 4u);
  EXPECT_EQ(warnings[0].rfind(file.path() + ":5: aspect = maybe is neither 0 nor 1", 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[1].rfind(file.path() + ":6: ", 0), 0u) << warnings[1];
  EXPECT_EQ(warnings[2].rfind(file.path() + ":7: colour = blue is no setting", 0), 0u) << warnings[2];
  EXPECT_EQ(warnings[3].rfind(file.path() + ":9: the settings file has no sections", 0), 0u) << warnings[3];
}

TEST(SettingsFile, ALongLineIsReadWholeAndAMissingFileIsNoError) {
  const std::string long_map = "a=Home" + std::string(2000, ' ') + ",d=PgUp";
  TempFile file("keymap = " + long_map + "\nscale = 2\n");
  HostSettings s;
  std::vector<std::string> warnings;
  ReadSettingsFile(file.path(), s, warnings);
  EXPECT_EQ(s.keymap, long_map);
  EXPECT_EQ(s.scale, 2);
  EXPECT_TRUE(warnings.empty()) << warnings[0];

  HostSettings none;
  ReadSettingsFile("/nonexistent/floksi.conf", none, warnings);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(none.scale, 0);
}

TEST(CommandLine, HostOptionsComeOutAndTheGameKeepsItsParameters) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> game;
    std::vector<std::pair<std::string, std::string>> settings;
    bool help, version;
    const char* error;  // a part of the message, or nullptr for none
  } cases[] = {
      {{}, {}, {}, false, false, nullptr},
      {{"-q"}, {"-q"}, {}, false, false, nullptr},
      {{"x"}, {"x"}, {}, false, false, nullptr},
      {{"--scale=3", "quiet"}, {"quiet"}, {{"scale", "3"}}, false, false, nullptr},
      {{"--fullscreen", "--window"}, {}, {{"fullscreen", "1"}, {"fullscreen", "0"}}, false, false, nullptr},
      {{"--no-mouse", "--aspect=0", "--message-box=0"}, {},
       {{"mouse", "0"}, {"aspect", "0"}, {"message_box", "0"}}, false, false, nullptr},
      {{"--dir=data", "--keymap=a=Home"}, {}, {{"dir", "data"}, {"keymap", "a=Home"}}, false, false, nullptr},
      {{"--", "--scale=3", "--help"}, {"--scale=3", "--help"}, {}, false, false, nullptr},
      {{"a", "--scale=2", "b"}, {"a", "b"}, {{"scale", "2"}}, false, false, nullptr},
      {{"--help"}, {}, {}, true, false, nullptr},
      {{"--version"}, {}, {}, false, true, nullptr},
      {{"--bogus"}, {}, {}, false, false, "unknown option --bogus; floksi --help"},
      {{"--bogus=1"}, {}, {}, false, false, "unknown option --bogus;"},
      {{"--keys-at-start=137"}, {}, {}, false, false, "unknown option"},  // a test hook, not an option
      {{"--scale=0"}, {}, {}, false, false, "--scale=0: the value is not a whole number"},
      {{"--scale"}, {}, {}, false, false, "--scale needs a value"},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"floksi"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine got = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    if (c.error) {
      EXPECT_NE(got.error.find(c.error), std::string::npos) << what << ": " << got.error;
      continue;
    }
    EXPECT_EQ(got.error, "") << what;
    EXPECT_EQ(got.game_parameters, c.game) << what;
    EXPECT_EQ(got.settings, c.settings) << what;
    EXPECT_EQ(got.help, c.help) << what;
    EXPECT_EQ(got.version, c.version) << what;
  }
}

TEST(Settings, TheWindowLeftLastTimeFillsInOnlyWhatNoSettingGave) {
  TempFile state("width = 1000\nheight = 700\nx = 30\ny = 40\nfullscreen = 1\n");
  HostSettings plain;
  ReadWindowState(state.path(), plain);
  EXPECT_EQ(plain.window_w, 1000);
  EXPECT_EQ(plain.window_h, 700);
  EXPECT_TRUE(plain.window_placed);
  EXPECT_EQ(plain.window_x, 30);
  EXPECT_TRUE(plain.fullscreen);

  HostSettings given;
  std::string why;
  ASSERT_TRUE(ApplySetting(given, "scale", "2", why));
  ASSERT_TRUE(ApplySetting(given, "fullscreen", "0", why));
  ReadWindowState(state.path(), given);
  EXPECT_EQ(given.window_w, 0);
  EXPECT_FALSE(given.fullscreen);

  // What is written is read back.
  ASSERT_TRUE(WriteWindowState(state.path(), 640, 480, -5, 7, false));
  HostSettings again;
  ReadWindowState(state.path(), again);
  EXPECT_EQ(again.window_w, 640);
  EXPECT_EQ(again.window_h, 480);
  EXPECT_EQ(again.window_x, -5);
  EXPECT_EQ(again.window_y, 7);
  EXPECT_FALSE(again.fullscreen);
}

// The order of precedence, as main puts the sources together: the file, the
// environment over it, the command line over both.
TEST(Settings, TheCommandLineWinsOverTheEnvironmentWhichWinsOverTheFile) {
  TempFile file("scale = 2\naspect = 0\nmouse = 0\n");
  HostSettings s;
  std::vector<std::string> warnings;
  ReadSettingsFile(file.path(), s, warnings);
  ReadEnvironment(
      [](const char* name) -> const char* {
        std::string n = name;
        return n == "FLOKSI_SCALE" ? "3" : n == "FLOKSI_ASPECT" ? "1" : nullptr;
      },
      s, warnings);
  std::string why;
  ASSERT_TRUE(ApplySetting(s, "scale", "4", why));
  EXPECT_EQ(s.scale, 4);           // command line over environment over file
  EXPECT_TRUE(s.monitor_aspect);   // environment over file
  EXPECT_FALSE(s.mouse);           // the file over the default
  EXPECT_TRUE(warnings.empty());
}

TEST(Settings, HelpListsEverySettingWithItsVariableAndDefault) {
  const std::string help = HelpText();
  for (const SettingInfo& info : kSettings) {
    std::string option = std::string("--") + info.name;
    for (char& ch : option)
      if (ch == '_') ch = '-';
    std::string variable = "FLOKSI_";
    for (const char* p = info.name; *p; ++p) variable += static_cast<char>(std::toupper(*p));
    EXPECT_EQ(help.find(option + "=") != std::string::npos, info.listed) << info.name;
    EXPECT_EQ(help.find(variable) != std::string::npos, info.listed) << info.name;
  }
}

}  // namespace
