// SPDX-License-Identifier: GPL-2.0-or-later
// The window's settings: the environment, the settings file, the command
// line, the remembered window, and which wins.
#include "hosts/sdl/settings.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace {

// Runs ReadSettings against a map in place of the process's environment, so the result does not
// depend on the variables of whoever runs the tests. A name missing from the map gives nullptr,
// which stands for a variable that is not set.
HostSettings Read(const std::map<std::string, std::string>& env,
                  std::vector<std::string>* warnings_out = nullptr) {
  std::vector<std::string> warnings;
  HostSettings s = ReadSettings(
      [&](const char* name) -> const char* {
        auto it = env.find(name);
        // The pointer refers to the string inside the map, which the caller keeps alive until Read
        // has returned.
        return it == env.end() ? nullptr : it->second.c_str();
      },
      warnings);
  if (warnings_out) *warnings_out = warnings;
  return s;
}

TEST(Settings, DefaultsWithNothingSet) {
  std::vector<std::string> warnings;
  HostSettings s = Read({}, &warnings);
  // 0 stands for no scale chosen. It is not accepted as input, as the bad values further down
  // show, so it cannot be mistaken for a setting.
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
  // Zero, a negative number, no number, a number with something after it, and one that is too
  // large. Each must leave the scale at 0 and give exactly one warning that names the variable.
  const char* bad_scales[] = {"0", "-2", "abc", "3x", "99"};
  for (const char* v : bad_scales) {
    std::vector<std::string> warnings;
    HostSettings s = Read({{"FLOKSI_SCALE", v}}, &warnings);
    EXPECT_EQ(s.scale, 0) << v;
    ASSERT_EQ(warnings.size(), 1u) << v;
    EXPECT_NE(warnings[0].find("FLOKSI_SCALE"), std::string::npos);
  }
  std::vector<std::string> warnings;
  // Two variables but one warning: "yes" is a valid way to say 1, while "maybe" is refused and the
  // mouse stays on.
  HostSettings s = Read({{"FLOKSI_MOUSE", "maybe"}, {"FLOKSI_FULLSCREEN", "yes"}}, &warnings);
  EXPECT_TRUE(s.mouse);
  EXPECT_TRUE(s.fullscreen);
  EXPECT_EQ(warnings.size(), 1u);
}

// The numbers are the bytes the game would read. A non-zero number is a whole key with scan code
// 0; a 0 takes the next number as its scan code. So "0,67, 137" is two keys, {0, 67} and {137, 0},
// and commas and spaces both separate.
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
    // For refused text the key list is not looked at here; the keys_at_start row of kSamples
    // checks that a refused value leaves no keys behind.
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
    // mkstemp writes the unique name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/floksi-settings-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path_ = name;
    // The stream is a temporary: it is flushed and closed at the end of the statement, so the file
    // is complete before the constructor returns and can be opened again by its path.
    std::ofstream(path_) << text;
  }
  // Removal is in the destructor so that it also happens when a failed ASSERT leaves the test
  // early.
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
  EXPECT_TRUE(s.keymap.empty());  // nor this one, after the section
  EXPECT_EQ(s.trace_path, "");
  // At least four, since the lines after the first one in the section may be reported as well. The
  // warnings come in the order of the lines, which lets the checks below use fixed indexes.
  ASSERT_GE(warnings.size(), 4u);
  // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
  // "begins with". The same idiom is used for the other message checks in these tests.
  EXPECT_EQ(warnings[0].rfind(file.path() + ":5: aspect: the value is neither 0 nor 1", 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[1].rfind(file.path() + ":6: ", 0), 0u) << warnings[1];
  EXPECT_EQ(warnings[2].rfind(file.path() + ":7: colour = blue is no setting", 0), 0u) << warnings[2];
  EXPECT_EQ(warnings[3].rfind(file.path() + ":9: the settings file has no sections", 0), 0u) << warnings[3];
}

TEST(SettingsFile, ALongLineIsReadWholeAndAMissingFileIsNoError) {
  // 3000 characters of map; only its last item maps d.
  std::string long_map;
  // 500 times the seven characters of "a=Home," and then "d=PgUp" make a value of 3506 characters.
  // A reader with a fixed line buffer would lose the end, and the mapping of d with it.
  for (int i = 0; i < 500; ++i) long_map += "a=Home,";
  long_map += "d=PgUp";
  TempFile file("keymap = " + long_map + "\nscale = 2\n");
  HostSettings s;
  std::vector<std::string> warnings;
  ReadSettingsFile(file.path(), s, warnings);
  const BiosKey* d = RemappedKey(s.keymap, SDLK_d);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->scan, scan::PgUp);
  // The line after the long one must still be read as a line of its own.
  EXPECT_EQ(s.scale, 2);
  // The streamed message is evaluated just when the check fails, that is, when there is a first
  // warning to print.
  EXPECT_TRUE(warnings.empty()) << warnings[0];

  HostSettings none;
  ReadSettingsFile("/nonexistent/floksi.conf", none, warnings);
  // The list was found empty above, so anything in it now would come from the missing file.
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(none.scale, 0);
}

// A single dash or a bare word belongs to the game and passes through in its order, even between
// two host options. Double-dash words are the host's, and an unknown one is an error and is not
// handed on. A lone "--" ends the host's options: everything after it goes to the game, even
// "--help".
TEST(CommandLine, HostOptionsComeOutAndTheGameKeepsItsParameters) {
  struct Case {
    std::vector<const char*> args;
    std::vector<std::string> game;
    // A list of pairs and not a map, because order and repeats matter: "--fullscreen --window"
    // must give fullscreen 1 and then 0, so that applying them in turn leaves the last one in
    // force.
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
    // The first argument is the program's name, as in main; the parser must not hand it to the
    // game.
    std::vector<const char*> argv = {"floksi"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    CommandLine got = ParseCommandLine(static_cast<int>(argv.size()), argv.data());
    std::string what = c.args.empty() ? "(none)" : c.args[0];
    if (c.error) {
      EXPECT_NE(got.error.find(c.error), std::string::npos) << what << ": " << got.error;
      // With an error the message is all that is checked; what the other fields hold in that case
      // is left open.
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

  // A given scale keeps the remembered size out, so window_w stays 0. Fullscreen is given as 0,
  // which equals its default; the remembered 1 must still not win, so comparing the value with the
  // default would not be enough to tell that it was given.
  HostSettings given;
  std::string why;
  ASSERT_TRUE(ApplySetting(given, "scale", "2", why));
  ASSERT_TRUE(ApplySetting(given, "fullscreen", "0", why));
  ReadWindowState(state.path(), given);
  EXPECT_EQ(given.window_w, 0);
  EXPECT_FALSE(given.fullscreen);

  // What is written is read back.
  ASSERT_TRUE(WriteWindowState(state.path(), 640, 480, -5, 7, false));
  // The same file is written over, so the old size and the old fullscreen = 1 must be gone. The x
  // of -5 checks that a negative position survives the round trip.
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
  TempFile file("scale = 2\naspect = 0\nmouse = 0\nkeymap = a=Home\n");
  HostSettings s;
  std::vector<std::string> warnings;
  ReadSettingsFile(file.path(), s, warnings);
  // Each source writes over what the earlier ones left, so precedence comes from the order of the
  // calls and from nothing else. A variable that is not set must leave the file's value alone, as
  // with mouse.
  ReadEnvironment(
      [](const char* name) -> const char* {
        std::string n = name;
        return n == "FLOKSI_SCALE" ? "3" : n == "FLOKSI_ASPECT" ? "1" : n == "FLOKSI_KEYMAP" ? "zz" : nullptr;
      },
      s, warnings);
  std::string why;
  ASSERT_TRUE(ApplySetting(s, "scale", "4", why));
  EXPECT_EQ(s.scale, 4);           // command line over environment over file
  EXPECT_TRUE(s.monitor_aspect);   // environment over file
  EXPECT_FALSE(s.mouse);           // the file over the default
  // A bad variable is named and leaves what the file gave.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("FLOKSI_KEYMAP=zz is not a key map", 0), 0u) << warnings[0];
  // The refused "zz" must not have cleared the map on its way: a=Home from the file is still
  // there.
  EXPECT_NE(RemappedKey(s.keymap, SDLK_a), nullptr);
}

// The option and variable names are built here by hand, so that the help text is checked against
// the naming rule itself: message_box becomes --message-box and FLOKSI_MESSAGE_BOX.
TEST(Settings, HelpListsEverySettingWithItsVariableAndDefault) {
  const std::string help = HelpText();
  for (const SettingInfo& info : kSettings) {
    std::string option = std::string("--") + info.name;
    for (char& ch : option)
      if (ch == '_') ch = '-';
    std::string variable = "FLOKSI_";
    for (const char* p = info.name; *p; ++p) variable += static_cast<char>(std::toupper(*p));
    // The comparison works both ways: a listed setting must appear in the help, and an unlisted
    // one must not.
    EXPECT_EQ(help.find(option + "=") != std::string::npos, info.listed) << info.name;
    EXPECT_EQ(help.find(variable) != std::string::npos, info.listed) << info.name;
  }
}

// A value each setting takes and one it refuses, and how the setting shows
// in HostSettings. A setting added to the table without a row here fails
// EverySettingFromEverySource.
struct Sample {
  // Must equal the name in kSettings, since SampleOf finds the row by it.
  const char* name;
  const char* good;
  const char* shown_good;  // what `shown` gives after `good`
  const char* bad;         // nullptr: there is no bad value; "": only the empty one
  // Gives the setting's field as text, so that one loop can compare numbers, flags, paths and key
  // lists alike. The lambdas in the table capture nothing, which lets them convert to this plain
  // function pointer.
  std::string (*shown)(const HostSettings&);
};

std::string Bit(bool b) { return b ? "1" : "0"; }
// Each key is followed by a space, the last one too, so "a=F1 F2" shows as "0/59 0/60 ". The
// expected strings in kSamples need that trailing space.
std::string KeysText(const std::vector<BiosKey>& keys) {
  std::string out;
  for (BiosKey k : keys) out += std::to_string(k.character) + "/" + std::to_string(k.scan) + " ";
  return out;
}

// A good value should show differently from the default, as aspect does with 0 where the default
// is 1; otherwise a source that ignored the setting would still pass.
const Sample kSamples[] = {
    {"scale", "3", "3", "17", [](const HostSettings& s) { return std::to_string(s.scale); }},
    {"fullscreen", "1", "1", "maybe", [](const HostSettings& s) { return Bit(s.fullscreen); }},
    {"aspect", "0", "0", "2", [](const HostSettings& s) { return Bit(s.monitor_aspect); }},
    {"filter", "nearest", "0", "blurry", [](const HostSettings& s) { return Bit(s.sharp); }},
    {"mouse", "off", "0", "-1", [](const HostSettings& s) { return Bit(s.mouse); }},
    {"keymap", "a=Home", "0/71 ", "zz",
     [](const HostSettings& s) {
       const BiosKey* k = RemappedKey(s.keymap, SDLK_a);
       return k ? KeysText({*k}) : std::string("none");
     }},
    {"pad", "a=F1 F2", "0/59 0/60 ", "q=Space",
     [](const HostSettings& s) { return KeysText(PadBindingFor(s.pad, "a")->keys); }},
    {"dir", "data", "data", "", [](const HostSettings& s) { return s.play_dir; }},
    {"message_box", "0", "0", "2", [](const HostSettings& s) { return Bit(s.message_boxes); }},
    {"trace", "t.txt", "t.txt", nullptr, [](const HostSettings& s) { return s.trace_path; }},
    {"replay", "r.bin", "r.bin", "", [](const HostSettings& s) { return s.replay_path; }},
    {"record", "r.bin", "r.bin", "", [](const HostSettings& s) { return s.record_path; }},
    {"replays", "no", "0", "none", [](const HostSettings& s) { return Bit(s.replays); }},
    {"hall", "https://hall.example.org:8866/floksi", "https://hall.example.org:8866/floksi",
     "ftp://hall.example.org", [](const HostSettings& s) { return s.hall_url; }},
    {"keys_at_start", "0 59", "0/59 ", "137 0",  // 137 read before the lone 0: it must not stay
     [](const HostSettings& s) { return KeysText(s.keys_at_start); }},
};

const Sample* SampleOf(const SettingInfo& info) {
  for (const Sample& c : kSamples)
    if (std::string(c.name) == info.name) return &c;
  // The caller has to check for nullptr, which means that the setting has no row in kSamples.
  return nullptr;
}

// Each source alone, over the defaults, as main reads it.
HostSettings FromCommandLine(const std::string& arg, std::string& error) {
  const char* argv[] = {"floksi", arg.c_str()};
  CommandLine c = ParseCommandLine(2, argv);
  error = c.error;
  HostSettings s;
  // Settings are applied in the order given, as later ones replace earlier ones. A value that the
  // parser let through must also be accepted by ApplySetting, so the two cannot disagree
  // unnoticed.
  for (const auto& [name, value] : c.settings) {
    std::string why;
    EXPECT_TRUE(ApplySetting(s, name, value, why)) << arg << ": " << why;
  }
  return s;
}

HostSettings FromEnvironment(const std::string& variable, const std::string& value,
                             std::vector<std::string>& warnings) {
  HostSettings s;
  // The variable is a std::string, so this compares the text and not the pointers. All other
  // variables appear as not set.
  ReadEnvironment([&](const char* name) { return name == variable ? value.c_str() : nullptr; }, s,
                  warnings);
  return s;
}

// The setting on line 3, so that the line's number is seen to be counted.
HostSettings FromFile(const std::string& line, std::string& path, std::vector<std::string>& warnings) {
  TempFile file("# mine\n\n" + line + "\n");
  // The file is removed when this function returns; its path is copied out so that the caller can
  // still look for it in the warnings.
  path = file.path();
  HostSettings s;
  ReadSettingsFile(file.path(), s, warnings);
  return s;
}

TEST(Settings, EverySettingFromEverySource) {
  for (const SettingInfo& info : kSettings) {
    const Sample* sample = SampleOf(info);
    // A setting without a sample ends the whole test here, so a new entry in kSettings cannot slip
    // through untested.
    ASSERT_NE(sample, nullptr) << info.name << " has no sample values in this test";
    const std::string option = SettingOption(info), variable = SettingVariable(info);
    // How the untouched default looks, kept for comparison after a bad value has been refused.
    const std::string unset = sample->shown(HostSettings{});
    SCOPED_TRACE(info.name);

    // A good value, from each source.
    std::string error;
    HostSettings s = FromCommandLine(option + "=" + sample->good, error);
    // An unlisted setting is refused as an unknown option on the command line, yet the environment
    // and the file must still take it.
    if (info.listed) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(sample->shown(s), sample->shown_good) << option;
    } else {
      EXPECT_NE(error.find("unknown option " + option), std::string::npos) << error;
    }
    std::vector<std::string> warnings;
    s = FromEnvironment(variable, sample->good, warnings);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_EQ(sample->shown(s), sample->shown_good) << variable;
    std::string path;
    // The readers append to the list, so it is cleared before each source to keep the counts
    // apart.
    warnings.clear();
    s = FromFile(std::string(info.name) + " = " + sample->good, path, warnings);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_EQ(sample->shown(s), sample->shown_good) << "in the file";

    // A bad one is named by its source and changes nothing.
    if (!sample->bad) continue;
    const std::string bad = sample->bad;
    if (info.listed) {
      // The returned settings are not needed: the check is that the parser itself refuses the
      // value, with a message of a single line such as "--scale=17: the value ...".
      FromCommandLine(option + "=" + bad, error);
      EXPECT_EQ(error.rfind(option + "=" + bad + ": the value ", 0), 0u) << error;
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
    warnings.clear();
    s = FromEnvironment(variable, bad, warnings);
    // Here the sources differ: an empty variable passes in silence, while an empty value in the
    // file is a bad one and gets its warning below.
    if (bad.empty()) {  // an empty variable is one not set
      EXPECT_TRUE(warnings.empty()) << warnings[0];
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].rfind(variable + "=" + bad + " is ", 0), 0u) << warnings[0];
    }
    EXPECT_EQ(sample->shown(s), unset) << variable;
    warnings.clear();
    s = FromFile(std::string(info.name) + " = " + bad, path, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind(path + ":3: " + info.name + ": the value ", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find("; ignored"), std::string::npos) << warnings[0];
    EXPECT_EQ(sample->shown(s), unset) << "in the file";
  }
}

TEST(Settings, ShortcutsAndDefaultsAreValuesTheSettingTakes) {
  for (const SettingInfo& info : kSettings) {
    SCOPED_TRACE(info.name);
    for (const SettingShortcut& shortcut : info.shortcuts) {
      const char* argv[] = {"floksi", shortcut.option};
      CommandLine c = ParseCommandLine(2, argv);
      EXPECT_EQ(c.error, "");
      // A shortcut stands for exactly one setting, and it must be the one whose table entry it
      // belongs to: --no-mouse gives mouse with the value 0.
      ASSERT_EQ(c.settings.size(), 1u);
      EXPECT_EQ(c.settings[0].first, info.name);
      HostSettings s;
      std::string why;
      EXPECT_TRUE(info.apply(s, c.settings[0].second, why)) << shortcut.option << ": " << why;
    }
    // Where --help offers choices ("0|1"), the default it names is one of
    // them, and the one the settings start with.
    const std::string choices = std::string("|") + info.value + "|";
    if (choices.find(std::string("|") + info.fallback + "|") == std::string::npos) continue;
    const HostSettings defaults;
    HostSettings s = defaults;
    std::string why;
    ASSERT_TRUE(info.apply(s, info.fallback, why)) << why;
    const Sample* sample = SampleOf(info);
    ASSERT_NE(sample, nullptr);
    // Applying the default named in the help to fresh settings must change nothing, which catches
    // a help text that no longer agrees with HostSettings.
    EXPECT_EQ(sample->shown(s), sample->shown(defaults)) << info.fallback;
  }
}

TEST(Settings, HelpShowsThePadsDefaultLayout) {
  const std::string help = HelpText();
  for (const PadDefault& d : DefaultPadTable()) {
    const std::string line = "\n  " + std::string(d.button);
    // The line break and two spaces tie the match to the start of a row, and the space after the
    // name keeps "b" from matching the row of "back".
    const std::size_t at = help.find(line + " ");
    ASSERT_NE(at, std::string::npos) << d.button;
    // The row runs from just after the line break to the next one. If it is the last and no break
    // follows, the length becomes huge and substr stops at the end of the text.
    const std::string row = help.substr(at + 1, help.find('\n', at + 1) - at - 1);
    EXPECT_NE(row.find(d.keys), std::string::npos) << row;
    EXPECT_NE(row.find(d.does), std::string::npos) << row;
  }
}

// The README's table of settings has a row for each setting of the table,
// naming its option (and shortcuts), its variable and its line in the file,
// and no row besides.
TEST(Settings, TheReadmeListsEachSettingAsTheTableHasIt) {
  std::string readme_path = __FILE__;
  // The project's root is taken to be whatever stands before the last "/tests/" in this file's
  // compiled-in path. Where that gives no readable README the test is skipped, not failed.
  readme_path = readme_path.substr(0, readme_path.rfind("/tests/")) + "/README.md";
  std::ifstream in(readme_path);
  if (!in) GTEST_SKIP() << "no " << readme_path;
  std::vector<std::string> rows;
  bool in_section = false;
  for (std::string line; std::getline(in, line);) {
    // Each second-level heading sets the flag anew, so the next one after "## Settings" ends the
    // section.
    if (line.rfind("## ", 0) == 0) in_section = line == "## Settings";
    // A row has to begin with a bar and a space, so a separator written as "|---|" is not counted,
    // and the heading row is left out by its first word.
    if (!in_section || line.rfind("| ", 0) != 0 || line.rfind("| Option", 0) == 0) continue;
    std::string plain;  // "\|" is a "|" in a cell
    for (char c : line)
      if (c != '\\') plain += c;
    rows.push_back(plain);
  }
  // Equal numbers, together with the search for each setting below, rule out a row for something
  // that is not in the table.
  EXPECT_EQ(rows.size(), kSettings.size());
  for (const SettingInfo& info : kSettings) {
    SCOPED_TRACE(info.name);
    // The two cells are searched as one string, so the variable and the file's name must stand
    // side by side in this order.
    const std::string variable = "| `" + SettingVariable(info) + "` | `" + info.name + "` |";
    const std::string* row = nullptr;
    for (const std::string& r : rows)
      if (r.find(variable) != std::string::npos) row = &r;
    ASSERT_NE(row, nullptr) << "no row with " << variable;
    const std::string option = "`" + SettingOption(info) + "=" + info.value + "`";
    // An unlisted setting still needs its row, but the row must not offer a command line option
    // for it.
    EXPECT_EQ(row->find(option) != std::string::npos, info.listed) << option << " in " << *row;
    for (const SettingShortcut& shortcut : info.shortcuts)
      EXPECT_NE(row->find("`" + std::string(shortcut.option) + "`"), std::string::npos)
          << shortcut.option << " in " << *row;
  }
}

}  // namespace
