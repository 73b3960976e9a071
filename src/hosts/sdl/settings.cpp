// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/settings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/base/settings_file.h"

namespace {

// Writes `value` only on success, so callers may pass the setting itself. The number must take up
// the whole text and lie within lo..hi: "12x" stops at the x and is refused, as is text with no
// digits, where strtol leaves `end` at the start. A number too big for a long comes back as the
// largest long, which the range test then refuses.
bool ParseInt(const std::string& text, int lo, int hi, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  value = static_cast<int>(v);
  return true;
}

// "1"/"0" and the words people type for them.
bool ParseSwitch(const std::string& text, bool& value) {
  std::string t;
  // tolower is defined for unsigned char values and EOF, so a byte above 127 in a signed char has
  // to be converted first.
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The comma sets `value` and then yields true. `value` stays untouched when no word matches,
  // which Switch relies on.
  if (t == "1" || t == "yes" || t == "on" || t == "true") return value = true, true;
  if (t == "0" || t == "no" || t == "off" || t == "false") return value = false, true;
  return false;
}

using settings_file::ParseFile;

// The kinds of value. Each checks the whole value before it changes
// anything, so that a bad value leaves the setting as it was; `Given`
// notes that some source gave the setting (the remembered window then
// gives way).

template <int HostSettings::*Member, int Lo, int Hi, bool HostSettings::*Given = nullptr>
bool WholeNumber(HostSettings& s, const std::string& value, std::string& why) {
  // The field itself is the output here, with no copy between, because ParseInt leaves it alone
  // when it refuses the text.
  if (!ParseInt(value, Lo, Hi, s.*Member)) {
    // `why` is a phrase and not a sentence: the readers put the setting's name or "the value"
    // before it and "; ignored" or the pointer to --help after it.
    why = "is not a whole number from " + std::to_string(Lo) + " to " + std::to_string(Hi);
    return false;
  }
  // `Given` is a template argument, so a setting without such a flag gets no code here, and the
  // null member pointer is not used.
  if constexpr (Given != nullptr) s.*Given = true;
  return true;
}

template <bool HostSettings::*Member, bool HostSettings::*Given = nullptr>
bool Switch(HostSettings& s, const std::string& value, std::string& why) {
  if (!ParseSwitch(value, s.*Member)) {
    why = "is neither 0 nor 1";
    return false;
  }
  if constexpr (Given != nullptr) s.*Given = true;
  return true;
}

// A file's name or a directory: anything but nothing (when `may_be_empty`
// is false: an empty --record= is a mistake, an empty trace is no trace).
template <std::string HostSettings::*Member, bool may_be_empty>
bool Text(HostSettings& s, const std::string& value, std::string& why) {
  if (value.empty() && !may_be_empty) {
    why = "is empty";
    return false;
  }
  s.*Member = value;
  return true;
}

bool Filter(HostSettings& s, const std::string& value, std::string& why) {
  // The words are compared exactly, so "Sharp" is refused, although a switch takes "ON" as well as
  // "on".
  if (value != "sharp" && value != "nearest") {
    why = "is neither sharp nor nearest";
    return false;
  }
  s.sharp = value == "sharp";
  return true;
}

bool KeyMap(HostSettings& s, const std::string& value, std::string& why) {
  std::vector<KeyRemap> remaps;
  std::string bad;
  if (!ParseKeyRemap(value, remaps, bad)) {
    why = "is not a key map: " + bad;
    return false;
  }
  // The new map replaces the old one whole: with a=Home in the file and d=PgUp on the command
  // line, only d=PgUp is left. PadMap differs, as it works on the layout already in `s`.
  s.keymap = std::move(remaps);
  return true;
}

// Over the layout so far: the default, or what a source below gave.
bool PadMap(HostSettings& s, const std::string& value, std::string& why) {
  std::string bad;
  if (ParsePadMap(value, s.pad, bad)) return true;
  why = "is not a pad map: " + bad;
  return false;
}

bool KeysAtStart(HostSettings& s, const std::string& value, std::string& why) {
  std::vector<BiosKey> keys;  // ParseKeyBytes may have put some in when it fails
  if (!ParseKeyBytes(value, keys)) {
    why = "is not a list of key bytes (0..255, a 0 followed by its scan code)";
    return false;
  }
  s.keys_at_start = std::move(keys);
  return true;
}

// The hall's address: http:// or https://, a host, and nothing a path of
// ours could be confused by. The client only ever adds its own fixed paths
// to it, so a query or a fragment would turn them into something else.
bool HallAddress(HostSettings& s, const std::string& value, std::string& why) {
  std::string problem;
  if (!IsHallAddress(value, problem)) {
    why = "is not a hall's address: " + problem;
    return false;
  }
  s.hall_url = value;
  return true;
}

using S = HostSettings;

}  // namespace

// The order of the rows is the order in --help and the order in which the environment is read.
// Names use lower case and "_", since the option and the variable are derived from them by
// changing just "-" and the case. A row with `listed` false is still obeyed in the environment and
// the settings file; ParseCommandLine and HelpText are what skip it.
const std::vector<SettingInfo> kSettings = {
    {"scale", "N", "fits 85 % of the screen", "window size: 320x240 times N, 1..16", true,
     WholeNumber<&S::scale, 1, 16, &S::scale_given>},  // 16: 5120x3840, beyond any display we know
    {"fullscreen", "0|1", "0", "1: start in fullscreen (Alt+Enter toggles it)", true,
     Switch<&S::fullscreen, &S::fullscreen_given>,
     {{"--fullscreen", "1", "start in fullscreen (--fullscreen=1)"},
      {"--window", "0", "start in a window (--fullscreen=0)"}}},
    {"aspect", "0|1", "1", "0: square pixels, not the 4:3 of a monitor of the day", true,
     Switch<&S::monitor_aspect>},
    {"filter", "sharp|nearest", "sharp", "nearest: crisp rows, but of uneven height", true, Filter},
    {"mouse", "0|1", "1", "0: as if no mouse driver were loaded", true, Switch<&S::mouse>,
     {{"--no-mouse", "0", "no mouse driver (--mouse=0)"}}},
    {"keymap", "MAP", "none", "keys that stand for PC keys, as a=Home,d=PgUp,w=Up", true, KeyMap},
    {"pad", "MAP", "see below", "pad buttons for PC keys, as a=Space,dpleft=Home Left", true,
     PadMap},
    {"dir", "DIR", "where started", "where to play; data: $XDG_DATA_HOME/floksi", true,
     Text<&S::play_dir, false>},
    {"message_box", "0|1", "1", "0: a failure that ends the game goes to stderr only", true,
     Switch<&S::message_boxes>},
    {"trace", "FILE", "none", "a file for a trace of keys, pictures and sounds", true,
     Text<&S::trace_path, true>},
    {"replay", "FILE", "none", "watch a replay: Space pauses, + - speed, Left Right 10 s, Esc ends",
     true, Text<&S::replay_path, false>},
    {"record", "FILE", "none", "record the whole run into FILE, to replay it (bug reports)", true,
     Text<&S::record_path, false>},
    {"replays", "0|1", "1", "0: keep no replay of new records in cgaflk.replays/", true,
     Switch<&S::replays>},
    {"hall", "URL", "none", "a hall of fame (http:// or https://) to send new records to", true,
     HallAddress},
    {"keys_at_start", "BYTES", "none", "key bytes in the keyboard buffer at the start (tests)",
     false, KeysAtStart},
};

bool IsHallAddress(const std::string& url, std::string& why) {
  // Unsigned, so that the bytes of a non-ASCII letter count as 128 and up. As signed chars they
  // would be negative and be refused as control characters.
  for (unsigned char c : url)
    if (c <= ' ' || c == 127) {
      why = "it holds a blank or a control character";
      return false;
    }
  std::size_t start = 0;
  if (url.rfind("http://", 0) == 0)
    start = 7;
  else if (url.rfind("https://", 0) == 0)
    start = 8;
  else {
    why = "it starts with neither http:// nor https://";
    return false;
  }
  const std::size_t end = std::min(url.find('/', start), url.size());
  const std::string host = url.substr(start, end - start);
  // A leading colon means a port with no name before it.
  if (host.empty() || host[0] == ':') {
    why = "it names no host";
    return false;
  }
  // Only the host part is searched, so an @ later in the path is allowed.
  if (host.find('@') != std::string::npos) {
    why = "it holds a user's name or password";
    return false;
  }
  // The whole address is searched here, which also catches a ? or # that comes before any slash
  // and so ended up in `host`.
  if (url.find_first_of("?#") != std::string::npos) {
    why = "it holds a query or a fragment";
    return false;
  }
  const std::size_t colon = host.rfind(':');
  // A bracketed IPv6 address has colons of its own. When the host ends in "]" the last colon
  // belongs to the address and there is no port; with a port after the bracket, the last colon is
  // the port's. A colon with nothing after it fails, as ParseInt refuses empty text.
  if (colon != std::string::npos && host.back() != ']') {
    const std::string port = host.substr(colon + 1);
    int number = 0;
    if (!ParseInt(port, 1, 65535, number)) {
      why = "its port is not a whole number from 1 to 65535";
      return false;
    }
  }
  return true;
}

// The result points into kSettings, which is const and lasts as long as the program, so callers
// may keep it. The match is exact: "message-box" is not found until ParseCommandLine has turned
// the "-" into "_".
const SettingInfo* FindSetting(std::string_view name) {
  for (const SettingInfo& info : kSettings)
    if (name == info.name) return &info;
  return nullptr;
}

std::string SettingOption(const SettingInfo& info) {
  std::string out = "--";
  for (const char* c = info.name; *c; ++c) out += *c == '_' ? '-' : *c;
  return out;
}

std::string SettingVariable(const SettingInfo& info) {
  std::string out = "FLOKSI_";
  for (const char* c = info.name; *c; ++c)
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
  return out;
}

bool ApplySetting(HostSettings& s, const std::string& name, const std::string& value,
                  std::string& why) {
  // The name is looked up without regard to `listed`; refusing the hooks for tests is left to
  // ParseCommandLine.
  const SettingInfo* info = FindSetting(name);
  if (!info) {
    why = "is no setting of floksi";
    return false;
  }
  return info->apply(s, value, why);
}

void ReadEnvironment(const EnvLookup& get, HostSettings& s, std::vector<std::string>& warnings) {
  for (const SettingInfo& info : kSettings) {
    const std::string variable = SettingVariable(info);
    const char* text = get(variable.c_str());
    // An empty variable counts as unset. FLOKSI_TRACE= therefore leaves a trace named in the
    // settings file in force, while --trace= clears it.
    if (!text || !*text) continue;
    std::string why;
    // For FLOKSI_SCALE=99 the warning reads "FLOKSI_SCALE=99 is not a whole number from 1 to 16;
    // ignored", and scale keeps what the file gave.
    if (!info.apply(s, text, why))
      warnings.push_back(variable + "=" + text + " " + why.append("; ignored"));
  }
}

HostSettings ReadSettings(const EnvLookup& get, std::vector<std::string>& warnings) {
  HostSettings s;
  ReadEnvironment(get, s, warnings);
  return s;
}

void ReadSettingsFile(const std::string& path, HostSettings& s, std::vector<std::string>& warnings) {
  // Lines are applied as they are read, so a name given twice ends with its later good value; a
  // bad later line leaves the earlier one standing.
  int result = ParseFile(path, [&](int line, const char* section, const char* name, const char* value) {
    const std::string where = path + ":" + std::to_string(line) + ": ";
    if (section && *section) {
      warnings.push_back(where + "the settings file has no sections ([" + section + "]); ignored");
      return;
    }
    // Must come before `value` is used below: building a string from a null pointer is undefined.
    if (!value) {
      warnings.push_back(where + "\"" + name + "\" is not of the form name = value; ignored");
      return;
    }
    const SettingInfo* info = FindSetting(name);
    std::string why;
    if (!info)
      warnings.push_back(where + name + " = " + value + " is no setting of floksi; ignored");
    else if (!info->apply(s, value, why))
      warnings.push_back(where + name + ": the value " + why + "; ignored");
  });
  // inih names only the first line it could not read at all (a "[" without "]").
  if (result > 0)
    warnings.push_back(path + ":" + std::to_string(result) + ": cannot be read as name = value");
}

// Has to run after the file, the environment and the command line, because it yields to the
// `_given` flags that those set. Values are gathered in locals first, since whether a place may be
// used depends on the size, which can stand anywhere in the file.
void ReadWindowState(const std::string& path, HostSettings& s) {
  int w = 0, h = 0, x = 0, y = 0;
  bool full = false, has_x = false, has_y = false, has_full = false;
  ParseFile(path, [&](int, const char*, const char* name, const char* value) {
    if (!value) return;
    std::string n = name;
    // A bad width leaves w at 0, which the test for w > 0 below takes as no size.
    if (n == "width") ParseInt(value, 1, 100000, w);
    if (n == "height") ParseInt(value, 1, 100000, h);
    // Zero and negative places are valid, so x itself can't show whether one was read; has_x does.
    if (n == "x") has_x = ParseInt(value, -100000, 100000, x);
    if (n == "y") has_y = ParseInt(value, -100000, 100000, y);
    if (n == "fullscreen") has_full = ParseSwitch(value, full);
  });
  // Size and place go together: a given scale drops both, and a place without a full size is
  // ignored. A file with width 960, height 720 and x but no y gives the size alone, and
  // window_placed stays false.
  if (!s.scale_given && w > 0 && h > 0) {
    s.window_w = w;
    s.window_h = h;
    if (has_x && has_y) {
      s.window_x = x;
      s.window_y = y;
      s.window_placed = true;
    }
  }
  if (!s.fullscreen_given && has_full) s.fullscreen = full;
}

bool WriteWindowState(const std::string& path, int w, int h, int x, int y, bool fullscreen) {
  std::ofstream out(path, std::ios::trunc);
  // These names must match the ones ReadWindowState compares with, as it passes over any other
  // without a warning.
  out << "# The window as floksi was last left; remove it to start afresh.\n"
      << "width = " << w << "\nheight = " << h << "\nx = " << x << "\ny = " << y
      << "\nfullscreen = " << (fullscreen ? 1 : 0) << "\n";
  // A stream that failed to open ignores the writes above and stays failed, so this one test
  // covers the opening too.
  return static_cast<bool>(out);
}

// Changes no settings: it gathers checked name and value pairs, which the caller applies after the
// file and the environment so that they win. It stops at the first error with the rest unread, so
// `error` has to be looked at before any other field.
CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine c;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      // Goes on with the outer loop's own i, starting past the "--", so that even "--help" after
      // it is a game parameter.
      for (++i; i < argc; ++i) c.game_parameters.emplace_back(argv[i]);
      break;
    }
    // A single dash is no host option: "-x" goes to the game.
    if (a.rfind("--", 0) != 0) {
      c.game_parameters.push_back(a);
      continue;
    }
    if (a == "--help") {
      c.help = true;
      continue;
    }
    if (a == "--version") {
      c.version = true;
      continue;
    }
    if (a == "--submit" || a.rfind("--submit=", 0) == 0) {
      // "--submit=" is 9 characters long, so a length of 8 or 9 means that no file was named, and
      // the name starts at 9.
      if (a.size() <= 9) {
        c.error = "--submit needs a replay file (--submit=FILE...)";
        return c;
      }
      c.submit.push_back(a.substr(9));
      continue;
    }
    bool shortcut_given = false;
    for (const SettingInfo& info : kSettings)
      for (const SettingShortcut& shortcut : info.shortcuts)
        if (a == shortcut.option) {
          // A shortcut is stored as an ordinary pair in its place in the order, so a later option
          // wins: --window --fullscreen=1 starts in fullscreen.
          c.settings.emplace_back(info.name, shortcut.value);
          shortcut_given = true;
        }
    if (shortcut_given) continue;
    // --name=VALUE, the name as in the file with "-" for "_".
    const std::size_t eq = a.find('=');
    // For --scale=3, eq is 7 and the name is the 5 characters from 2. The first "=" is the one
    // that splits, so --keymap=a=Home keeps "a=Home" as its value.
    std::string name = a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    for (char& ch : name)
      if (ch == '-') ch = '_';
    const SettingInfo* info = FindSetting(name);
    if (info && !info->listed) info = nullptr;  // a hook for tests is no option
    if (!info || eq == std::string::npos) {
      c.error = info ? a + " needs a value (" + std::string(a).append("=...)")
                     : "unknown option " + a.substr(0, eq) + "; floksi --help lists the options";
      return c;
    }
    std::string value = a.substr(eq + 1);
    // A throwaway set of defaults: the value is applied to it just to learn whether it is good,
    // and the real settings get it later through ApplySetting.
    HostSettings probe;
    std::string why;
    if (!info->apply(probe, value, why)) {
      c.error = a + ": the value " + why.append("; floksi --help lists the options");
      return c;
    }
    c.settings.emplace_back(name, value);
  }
  // floksi --submit=A B C: the words after it are more replays, not the game's.
  if (!c.submit.empty()) {
    // The parameters are gathered without regard to where --submit stood, so words before it and
    // after a "--" are taken as replays as well.
    c.submit.insert(c.submit.end(), c.game_parameters.begin(), c.game_parameters.end());
    c.game_parameters.clear();
  }
  return c;
}

namespace {

// "  --scale=N              window size ...": a column of names, then the words.
void HelpLine(std::string& t, int width, const std::string& left, const char* right) {
  char line[200];
  // The width pads a short name but does not cut a long one. The buffer holds 199 characters,
  // newline included; snprintf cuts what goes beyond, so help texts have to stay shorter.
  std::snprintf(line, sizeof line, "  %-*s %s\n", width, left.c_str(), right);
  t += line;
}

}  // namespace

std::string HelpText() {
  std::string t =
      "usage: floksi [OPTION...] [PARAMETER...]\n"
      "The pentomino game of 1990 in a window. A parameter (any word that does not\n"
      "start with --, or anything after --) skips the title and starts with the\n"
      "sound off, as it always did.\n"
      "\n"
      "Options:\n"
      "  --help                 this text\n"
      "  --version              the version\n"
      "  --submit=FILE...       send these replays to the hall (hall = URL) now, and\n"
      "                         print each one's id and state\n";
  // The table is walked twice, here for the options and below for the variables and file lines, so
  // a new listed row in kSettings shows up in both.
  for (const SettingInfo& info : kSettings) {
    if (!info.listed) continue;
    HelpLine(t, 22, SettingOption(info) + "=" + info.value, info.help);
    for (const SettingShortcut& shortcut : info.shortcuts) HelpLine(t, 22, shortcut.option, shortcut.help);
  }
  t += "\nEach option is also a variable and a line of the settings file; an option\n"
       "wins over the variable, the variable over the file, the file over the default:\n";
  for (const SettingInfo& info : kSettings) {
    if (!info.listed) continue;
    char line[200];
    std::snprintf(line, sizeof line, "  %-19s %-22s default: %s\n", SettingVariable(info).c_str(),
                  (std::string(info.name) + " = " + info.value).c_str(), info.fallback);
    t += line;
  }
  t +=
      "  The settings file: $XDG_CONFIG_HOME/floksi/floksi.conf (~/.config/floksi/floksi.conf),\n"
      "  lines of name = value, # starts a comment.\n"
      "\n"
      "Keys in the menu: F1 speed game, F2 score game, F3 instructions, Up/Down the\n"
      "value, Left/Right the column, F9 sound, Esc the boss screen (Enter back, Esc\n"
      "quits), the capital Й or Ctrl+F11 quit. The mouse moves the choice; its\n"
      "buttons are Enter, Esc and Space.\n"
      "Keys in a round: Home (keypad 7) left, PgUp (keypad 9) right, Up (keypad 8)\n"
      "turn, F1 mirror, Space drop, F2 swap, F10 hint, F9 sound, Esc the boss screen.\n"
      "Alt+Enter: fullscreen. Ctrl+Pause: stop at once (exit code 255).\n"
      "\n"
      "A game pad's buttons, by the names --pad=BUTTON=KEYS,... takes, press these\n"
      "PC keys; the left stick works as the cross, which repeats while held:\n";
  for (const PadDefault& d : DefaultPadTable()) {
    char line[200];
    std::snprintf(line, sizeof line, "  %-14s %-11s %s\n", d.button, d.keys, d.does);
    t += line;
  }
  t +=
      "\n"
      "Files:\n"
      "  cgaflk.hit                          the records, in the directory played in\n"
      "  cgaflk.replays/                     the replay of each new record, beside them\n"
      "  $XDG_CONFIG_HOME/floksi/floksi.conf  the settings\n"
      "  $XDG_STATE_HOME/floksi/window        the window as it was left\n"
      "  $XDG_STATE_HOME/floksi/cgaflk-*.hit  rescue copies of records that could not be saved\n"
      "  $XDG_STATE_HOME/floksi/outbox/       new records' replays on their way to the hall\n";
  return t;
}

// Works in two passes, first the numbers and then their pairing into keys. "0 59, 27" gives the
// bytes 0, 59, 27, then the keys {0, 59} and {27, 0}. Empty text is accepted and gives no keys.
bool ParseKeyBytes(const std::string& text, std::vector<BiosKey>& keys) {
  std::vector<int> bytes;
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == ' ' || c == ',' || c == '\t') {
      ++i;
      continue;
    }
    if (!std::isdigit(c)) return false;
    int v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      v = v * 10 + (text[i++] - '0');
      // Tested after each digit, so v is at most 2559 before it is refused and a long run of
      // digits can't overflow.
      if (v > 255) return false;
    }
    bytes.push_back(v);
  }
  // Until here a failure leaves the caller's keys alone; in the loop below it can leave part of
  // the new ones.
  keys.clear();
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (bytes[k] != 0) {
      keys.push_back({static_cast<uint8_t>(bytes[k]), 0});
    } else {
      if (k + 1 == bytes.size()) return false;  // a 0 with no scan code after it
      // The ++k takes the scan code along with its 0, so it isn't read as a key of its own; a scan
      // code may itself be 0.
      keys.push_back({0, static_cast<uint8_t>(bytes[++k])});
    }
  }
  return true;
}
