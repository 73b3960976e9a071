// SPDX-License-Identifier: GPL-2.0-or-later
// The window's settings. They are settings of the host, never of the game,
// and come from, in this order of precedence: the command line (--scale=3),
// the environment (FLOKSI_SCALE=3), the settings file
// ($XDG_CONFIG_HOME/floksi/floksi.conf: "scale = 3"), the window as it was
// left last time, and the default. One table (kSettings, in settings.cpp)
// lists each setting once, with how its value is checked and where it goes;
// --help and the three parsers are made from it, so a value is checked the
// same way whatever its source, and a bad one is named by its source.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/sdl/keymap.h"
#include "platform/pc/keys.h"
#include "hosts/kit/pad_layout.h"

struct HostSettings {
  int scale = 0;             // window size as a multiple of 320x240; 0: fit the display
  bool fullscreen = false;   // start in desktop fullscreen
  bool monitor_aspect = true;  // 4:3 like a monitor of the day; false: square pixels
  bool sharp = true;         // FLOKSI_FILTER: sharp (even rows) or nearest (picture_fit.h)
  bool mouse = true;         // false: no mouse driver at all
  std::string trace_path;    // empty: no trace
  std::string replay_path;   // a replay to watch instead of playing
  std::string record_path;   // a file to record the whole run into (a bug report)
  bool replays = true;       // keep the replay of each new record in cgaflk.replays/
  std::vector<BiosKey> keys_at_start;  // pressed before the program starts (tests)
  std::vector<KeyRemap> keymap;  // FLOKSI_KEYMAP, for the input (keymap.h)
  std::vector<PadBinding> pad = DefaultPadLayout();  // FLOKSI_PAD over the default layout
  std::string play_dir;      // FLOKSI_DIR: where to play; "data" for the user's data directory
  bool message_boxes = true;  // FLOKSI_MESSAGE_BOX: a failure is also shown in a box
  std::string hall_url;      // FLOKSI_HALL: the hall of fame new records go to; empty: none

  // The window as it was left (FLOKSI's state directory), used where no
  // setting above says otherwise: 0 width for none.
  int window_w = 0, window_h = 0;
  int window_x = 0, window_y = 0;
  bool window_placed = false;  // x and y hold a place

  // Which settings were given, by any source but the remembered window.
  bool scale_given = false, fullscreen_given = false;
};

// Checks a setting's value and puts it into `s`. False, and why (words that
// follow "the value": "is neither 0 nor 1"), when it makes no sense; the
// setting then keeps what it had.
using ApplySettingValue = bool (*)(HostSettings& s, const std::string& value, std::string& why);

// An option of its own that gives a setting a fixed value: --window is --fullscreen=0.
struct SettingShortcut {
  const char* option;  // "--window"
  const char* value;   // "0"
  const char* help;    // one line
};

// One setting: its name in the file ("message_box"), which gives the option
// (--message-box=VALUE) and the variable (FLOKSI_MESSAGE_BOX).
struct SettingInfo {
  const char* name;
  const char* value;     // what the value looks like, for --help: "N", "0|1", "DIR"
  const char* fallback;  // the default: a value where there is one, else in words
  const char* help;      // one line
  bool listed;           // false: a hook for tests: no option, and not shown by --help
  ApplySettingValue apply;
  std::vector<SettingShortcut> shortcuts = {};  // none for most
};
extern const std::vector<SettingInfo> kSettings;

// The setting of that name in the file, or nullptr.
const SettingInfo* FindSetting(std::string_view name);
std::string SettingOption(const SettingInfo& info);    // "--message-box"
std::string SettingVariable(const SettingInfo& info);  // "FLOKSI_MESSAGE_BOX"

// Sets the setting `name` (as in the file: "scale") from `value`; false, and
// why, when the name is unknown or the value makes no sense (the setting
// then keeps what it had).
bool ApplySetting(HostSettings& s, const std::string& name, const std::string& value,
                  std::string& why);

// Reads the settings of the environment through `get` (getenv, or a table in
// tests) over `s`. A value that makes no sense is reported in `warnings`,
// one line each, and the setting keeps what it had.
using EnvLookup = std::function<const char*(const char* name)>;
void ReadEnvironment(const EnvLookup& get, HostSettings& s, std::vector<std::string>& warnings);
// The defaults, then the environment (tests and the benchmark's host).
HostSettings ReadSettings(const EnvLookup& get, std::vector<std::string>& warnings);

// Reads a file of "name = value" lines, "#" comments, over `s`. A missing
// file is no error; a bad line is reported with the file's name, the line's
// number and the setting ("floksi.conf:3: keymap: the value ..."), and skipped.
void ReadSettingsFile(const std::string& path, HostSettings& s, std::vector<std::string>& warnings);

// The remembered window ("width = 960" ... in the state directory): only its
// size, place and fullscreen, and only where nothing else gave them.
void ReadWindowState(const std::string& path, HostSettings& s);
// Writes it; false when it cannot be written (no harm: the next start fits the display).
bool WriteWindowState(const std::string& path, int w, int h, int x, int y, bool fullscreen);

// The command line: host options first; a word not starting with "--", and
// everything after "--", are the game's parameters, in their order.
struct CommandLine {
  bool help = false, version = false;
  std::vector<std::pair<std::string, std::string>> settings;  // name, value, in order
  std::vector<std::string> game_parameters;
  std::vector<std::string> submit;  // --submit=FILE and the words after it: replays to send now
  std::string error;  // an unknown option or a bad value, naming the option: one line, for exit code 2
};
// Checks every option, so that a bad one is refused before anything is done
// (--keymap=zz --version is refused, not answered).
CommandLine ParseCommandLine(int argc, const char* const* argv);

// Whether `url` may be the hall's address (the `hall` setting): http:// or
// https://, a host (and a port), perhaps a path; no blank, no control
// character, no user or password, no query, no fragment. False and why.
bool IsHallAddress(const std::string& url, std::string& why);

// What --help prints: the options and settings, the keys, the pad's default
// layout (from pad_layout's table), the files.
std::string HelpText();

// "137" or "0 59, 27": key bytes as the program would read them; a 0 takes the
// byte after it as its scan code. False for anything else.
bool ParseKeyBytes(const std::string& text, std::vector<BiosKey>& keys);
