// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/host_sdl/settings.h"

#include <cctype>
#include <cstdlib>

namespace {

// Turns environment text into a HostSettings that starts from its defaults. A variable that is
// unset or empty leaves its default alone. Numbers, switches and key lists go through parsers that
// return false on bad text, which becomes a warning, so reading as a whole never fails. Paths and
// the keymap are copied as given, without a check.
constexpr int kLargestScale = 16;  // 5120x3840: beyond any display we know

bool ParseInt(const char* text, int& value) {
  if (!text || !*text) return false;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  // Trailing text such as "12x" is refused. On overflow strtol returns the limit of long, which
  // this range also refuses, so the cast to int below loses nothing.
  if (*end != '\0' || v < -1000000 || v > 1000000) return false;
  value = static_cast<int>(v);
  return true;
}

// "1"/"0" and the words people type for them.
bool ParseSwitch(const std::string& text, bool& value) {
  std::string t;
  // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
  for (char c : text) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (t == "1" || t == "yes" || t == "on" || t == "true") return value = true, true;
  if (t == "0" || t == "no" || t == "off" || t == "false") return value = false, true;
  return false;
}

void ReadSwitch(const EnvLookup& get, const char* name, bool& value,
                std::vector<std::string>& warnings) {
  const char* text = get(name);
  if (!text || !*text) return;
  if (!ParseSwitch(text, value))
    warnings.push_back(std::string(name) + "=" + text + " is neither 0 nor 1; ignored");
}

}  // namespace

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
      // Checked after each digit, so v never passes 255 * 10 + 9 = 2559 and a long run of digits
      // cannot overflow.
      if (v > 255) return false;
    }
    bytes.push_back(v);
  }
  // Up to here a failure leaves the caller's keys untouched; empty text succeeds with no keys.
  keys.clear();
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    if (bytes[k] != 0) {
      keys.push_back({static_cast<uint8_t>(bytes[k]), 0});
    } else {
      if (k + 1 == bytes.size()) return false;  // a 0 with no scan code after it
      // Takes the scan code along with its 0: "0 59, 27" gives {0, 59}, then {27, 0}.
      keys.push_back({0, static_cast<uint8_t>(bytes[++k])});
    }
  }
  return true;
}

HostSettings ReadSettings(const EnvLookup& get, std::vector<std::string>& warnings) {
  HostSettings s;
  if (const char* text = get("FLOKSI_SCALE"); text && *text) {
    int v = 0;
    if (ParseInt(text, v) && v >= 1 && v <= kLargestScale)
      s.scale = v;
    else
      warnings.push_back(std::string("FLOKSI_SCALE=") + text + " is not a whole number from 1 to " +
                         std::to_string(kLargestScale) + "; the window fits the display instead");
  }
  ReadSwitch(get, "FLOKSI_FULLSCREEN", s.fullscreen, warnings);
  ReadSwitch(get, "FLOKSI_ASPECT", s.monitor_aspect, warnings);
  ReadSwitch(get, "FLOKSI_MOUSE", s.mouse, warnings);
  ReadSwitch(get, "FLOKSI_MESSAGE_BOX", s.message_boxes, warnings);
  if (const char* text = get("FLOKSI_TRACE"); text && *text) s.trace_path = text;
  if (const char* text = get("FLOKSI_KEYMAP"); text && *text) s.keymap = text;
  if (const char* text = get("FLOKSI_DIR"); text && *text) s.play_dir = text;
  if (const char* text = get("FLOKSI_KEYS_AT_START"); text && *text) {
    if (!ParseKeyBytes(text, s.keys_at_start)) {
      // A 0 at the end fails only after earlier keys were stored: "65 0" leaves 65 behind.
      s.keys_at_start.clear();
      warnings.push_back(std::string("FLOKSI_KEYS_AT_START=") + text +
                         " is not a list of key bytes (0..255, a 0 followed by its scan code); "
                         "ignored");
    }
  }
  return s;
}
