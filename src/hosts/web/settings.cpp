// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/web/settings.h"

#include <cstdint>

namespace {

// Digits only, and no more than fit in 32 bits.
bool ParseNumber(std::string_view text, uint32_t& value) {
  // Ten digits are enough for 4294967295 and too few to overflow the 64-bit sum; leading zeros
  // count towards the ten.
  if (text.empty() || text.size() > 10) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The browser writes ":" in an address as "%3A" when it likes.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text. A "%" too near the end, or before something that is
    // not hex, falls through and stays as it stands.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%3A" gives 3 * 16 + 10 = 58, the colon.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i] == '+' ? ' ' : s[i];
  }
  return out;
}

}  // namespace

bool ParseClock(std::string_view text, int32_t& hundredths) {
  // HH:MM:SS or HH:MM:SS.hh, each field of two digits.
  if (text.size() != 8 && text.size() != 11) return false;
  // The length check above makes these indexes valid; text[8] is read only when there are 11
  // characters.
  if (text[2] != ':' || text[5] != ':' || (text.size() == 11 && text[8] != '.')) return false;
  uint32_t h, m, s, c = 0;
  if (!ParseNumber(text.substr(0, 2), h) || !ParseNumber(text.substr(3, 2), m) ||
      !ParseNumber(text.substr(6, 2), s) ||
      (text.size() == 11 && !ParseNumber(text.substr(9, 2), c)))
    return false;
  // The hundredths need no check, since two digits end at 99. The output is written only after
  // every check, so a refused text leaves the caller's value alone.
  if (h > 23 || m > 59 || s > 59) return false;
  // The latest time, 23:59:59.99, gives 86399 * 100 + 99 = 8639999.
  hundredths = static_cast<int32_t>(((h * 60 + m) * 60 + s) * 100 + c);
  return true;
}

WebSettings ReadWebSettings(std::string_view query, int32_t local_clock,
                            std::vector<std::string>& warnings) {
  WebSettings w;
  w.machine.start_clock = local_clock;
  if (!query.empty() && query[0] == '?') query.remove_prefix(1);
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Without the npos case, amp + 1 would wrap to 0 and the loop would take the same pair for
    // ever.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    // Splitting comes before unescaping, so an escaped "&" or "=" stays part of its name or value.
    std::string name = Unescape(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? "" : Unescape(pair.substr(eq + 1));
    if (name == "seed") {
      uint32_t seed;
      if (ParseNumber(value, seed)) {
        w.machine.seed_given = true;
        w.machine.seed = seed;
      } else {
        warnings.push_back("seed=" + value + " is not a number from 0 to 4294967295; ignored");
      }
    } else if (name == "clock") {
      int32_t t;
      if (ParseClock(value, t))
        w.machine.start_clock = t;
      else
        warnings.push_back("clock=" + value + " is not HH:MM:SS.hh; the local time is used");
    } else if (name == "quiet") {
      // As on the command line: any parameter means no title and no sound.
      if (value != "0") {
        // A later quiet=0 does not undo this, whereas for seed, clock and at the last valid value
        // wins.
        w.machine.parameters = {"quiet"};
        w.sound = false;
      }
    } else if (name == "mouse") {
      w.machine.mouse = value != "0";
    } else if (name == "watch") {
      // Only "1" turns this on, while for the mouse anything but "0" does, even an empty value.
      w.watch = value == "1";
    } else if (name == "at") {
      uint32_t ms;
      if (ParseNumber(value, ms))
        w.watch_from_ms = ms;
      else
        warnings.push_back("at=" + value + " is not a number of milliseconds; ignored");
    }
    // Anything else belongs to the page (or to nobody) and is left alone.
  }
  return w;
}
