// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/script/script.h"

#include <charconv>

#include "platform/base/pstring.h"

namespace {

// Turns one line of a script into a ScriptCommand, or into a message saying why it cannot.
// ParseScriptLine trims the line, splits off the verb and lets that verb's branch check its words;
// the kind is set only after the checks pass, so a refused line leaves it at None. The helpers
// work on views into the caller's text, and what the command keeps is copied out of them.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Runs of blanks count as one separator, and an empty line gives no words. The views are valid
// only as long as the text behind them.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> out;
  while (!(s = Trim(s)).empty()) {
    std::size_t end = s.find_first_of(" \t");
    out.push_back(s.substr(0, end));
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

bool Number(std::string_view s, long lo, long hi, int& out) {
  long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole word must be a number: "5x" stops at the x and is refused, as is an empty word or
  // "+5". On failure out keeps its old value.
  if (ec != std::errc() || p != s.data() + s.size() || v < lo || v > hi) return false;
  out = static_cast<int>(v);
  return true;
}

// A comment after a command: a blank, then "#".
std::string_view StripComment(std::string_view s) {
  // Begins at the second character because each step looks at the one before. "5 # half" becomes
  // "5 ", while "100#5" stays whole.
  for (std::size_t i = 1; i < s.size(); ++i)
    if (s[i] == '#' && (s[i - 1] == ' ' || s[i - 1] == '\t')) return s.substr(0, i);
  return s;
}

// A word of the line as a message may show it: valid UTF-8 as it is, every
// other byte, control characters and quotes as \xNN, so that a bad line
// never writes raw bytes to the terminal.
std::string Shown(std::string_view word) {
  std::string out;
  std::size_t i = 0;
  auto hex = [&](unsigned char c) {
    static const char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 15];
  };
  while (i < word.size()) {
    unsigned char c = static_cast<unsigned char>(word[i]);
    // The lead byte tells the length of the sequence; 0 marks a byte that cannot start one.
    std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length test comes before the loop so that a sequence cut off at the end of the word is
    // not read past it.
    bool whole = n > 1 && i + n <= word.size();
    for (std::size_t k = 1; whole && k < n; ++k)
      whole = (static_cast<unsigned char>(word[i + k]) & 0xC0) == 0x80;
    // U+0080..U+009F are control characters too, which terminals obey.
    if (whole && c == 0xC2 && static_cast<unsigned char>(word[i + 1]) < 0xA0) whole = false;
    if (whole) {
      out.append(word.substr(i, n));
      i += n;
    } else if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out += static_cast<char>(c);
      ++i;
    } else {
      // Takes one byte only, and the next pass judges the rest afresh: C2 85 comes out as
      // \xc2\x85. A backslash is written as \x5c, so it cannot be mistaken for the start of an
      // escape.
      hex(c);
      ++i;
    }
  }
  return out;
}

bool Fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

}  // namespace

bool ParseScriptLine(std::string_view text, int line, ScriptCommand& c, std::string& error) {
  // Clears what an earlier line left, so the caller may reuse one command object.
  c = ScriptCommand{};
  c.line = line;
  std::string_view s = Trim(text);
  if (s.empty() || s.front() == '#') return true;
  std::size_t space = s.find_first_of(" \t");
  std::string_view verb = s.substr(0, space);
  std::string_view rest = space == std::string_view::npos ? "" : s.substr(space + 1);

  if (verb == "type") {
    // The whole rest of the line is the text, blanks and "#" included.
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    // Searches the untrimmed text so that blanks at the end are typed too. Exactly one separator
    // is dropped: two blanks before "ab" type " ab".
    std::size_t at = text.find("type") + 4;
    std::string_view typed = at < text.size() ? text.substr(at + 1) : "";
    std::string bytes = Utf8ToCp866(typed);
    // Converting there and back must give the same text; a character lost on the way shows up as a
    // difference.
    if (Cp866ToUtf8(bytes) != typed)
      return Fail(error, "type: the text has characters that code page 866 lacks");
    c.kind = ScriptCommand::Type;
    for (char ch : bytes) {
      uint8_t b = static_cast<uint8_t>(ch);
      // Only ASCII characters have their scan code looked up; bytes from 128 up get 0.
      c.keys.push_back({b, b < 128 ? LetterScan(static_cast<char>(b)) : uint8_t{0}});
    }
    return true;
  }

  // "key #" presses the "#" key; everywhere else " #" starts a comment.
  std::vector<std::string_view> w = Words(verb == "key" ? rest : StripComment(rest));
  if (verb == "key") {
    // A comment is looked for from the second word on, so the first is always the key: "key # #
    // hash" presses "#" once, and "key # x3 # thrice" keeps "#" and "x3".
    if (w.size() > 1 && w[1].front() == '#') w.resize(1);
    if (w.size() > 2 && w[2].front() == '#') w.resize(2);
    if (w.empty() || w.size() > 2) return Fail(error, "key: give one key name and maybe xN");
    if (w[0] == "Ctrl+Break" && w.size() == 1) {
      c.kind = ScriptCommand::Break;  // no key byte: the BIOS stops the program instead
      return true;
    }
    BiosKey k;
    if (!KeyByName(w[0], k)) return Fail(error, "key: unknown key name \"" + Shown(w[0]) + "\"");
    int times = 1;
    // The x is tested before it is cut off; a bare "x" leaves an empty number, which is refused.
    if (w.size() == 2 &&
        (w[1].front() != 'x' || !Number(w[1].substr(1), 1, kMostRepeats, times)))
      return Fail(error, "key: the repeat count must be xN, N from 1 to " + std::to_string(kMostRepeats));
    c.kind = ScriptCommand::Key;
    // A repeat is stored as that many presses, so x3 puts three equal entries in keys.
    c.keys.assign(times, k);
    return true;
  }
  if (verb == "byte") {
    int b;
    if (w.size() != 1 || !Number(w[0], 0, 255, b)) return Fail(error, "byte: give one number 0..255");
    c.kind = ScriptCommand::Byte;
    c.keys.push_back({static_cast<uint8_t>(b), 0});
    return true;
  }
  if (verb == "wait") {
    if (w.size() != 1 || !Number(w[0], 0, 86400000, c.wait_ms))
      return Fail(error, "wait: give the milliseconds, a whole number");
    c.kind = ScriptCommand::Wait;
    return true;
  }
  if (verb == "mouse") {
    if (w.size() == 3 && w[0] == "move") {
      // Both may be negative. If DY is bad, dx may already be filled in, but the kind is still
      // None.
      if (!Number(w[1], -100000, 100000, c.dx) || !Number(w[2], -100000, 100000, c.dy))
        return Fail(error, "mouse move: give DX and DY, whole numbers");
      c.kind = ScriptCommand::MouseMove;
      return true;
    }
    if (w.size() == 2 && (w[0] == "press" || w[0] == "release")) {
      // The values are separate bits, as the host combines held buttons with a bitwise or; 0
      // stands for an unknown name.
      c.button = w[1] == "left" ? 1 : w[1] == "right" ? 2 : w[1] == "middle" ? 4 : 0;
      if (!c.button) return Fail(error, "mouse: the button is left, right or middle");
      c.kind = w[0] == "press" ? ScriptCommand::MousePress : ScriptCommand::MouseRelease;
      return true;
    }
    return Fail(error, "mouse: move DX DY, press B or release B");
  }
  if (verb == "shot" || verb == "dump") {
    // The host appends the name to its output directory and adds the extension itself, so a slash
    // is refused.
    if (w.size() != 1 || w[0].find('/') != std::string_view::npos)
      return Fail(error, std::string(verb) + ": give one file name, without a directory");
    c.kind = verb == "shot" ? ScriptCommand::Shot : ScriptCommand::Dump;
    c.name = std::string(w[0]);
    return true;
  }
  return Fail(error, "unknown command \"" + Shown(verb) + "\"");
}
