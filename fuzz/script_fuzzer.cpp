// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: any bytes as a script for the scripted host. Each line
// goes through ParseScriptLine; what it accepts must be a command that
// makes sense (a known kind, numbers in their ranges, a key pressed at least
// once), what it refuses must say why. Then the accepted commands, but for
// shots and dumps, which would write files, are run on the scripted host
// under a program that reads every key, which must end when they run out
// (exit code 124).
//
// Anything else (a crash, a sanitizer's report, a broken rule) is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/script/host_script.h"
#include "hosts/script/script.h"
#include "platform/pc/keys.h"
#include "platform/pc/pc.h"
#include "platform/base/pstring.h"

namespace {

[[noreturn]] void Finding(const char* what, std::string_view line) {
  std::fprintf(stderr, "script fuzzer: %s\n  line: \"%.*s\"\n", what, static_cast<int>(line.size()),
               line.data());
  std::abort();
}

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Nothing but blanks, or a comment: the lines that give no command.
bool Empty(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && (Blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s.empty() || s.front() == '#';
}

void Check(const ScriptCommand& c, std::string_view line, int number) {
  if (c.line != number) Finding("the command has another line number", line);
  bool has_keys = c.kind == ScriptCommand::Key || c.kind == ScriptCommand::Type ||
                  c.kind == ScriptCommand::Byte;
  if (!has_keys && !c.keys.empty()) Finding("a command without keys carries keys", line);
  switch (c.kind) {
    case ScriptCommand::None:
      if (!Empty(line)) Finding("a line with a word in it gave no command", line);
      break;
    case ScriptCommand::Key:
      if (c.keys.empty() || c.keys.size() > 100000) Finding("key: a count out of 1..100000", line);
      for (const BiosKey& k : c.keys)
        if (k.character != c.keys[0].character || k.scan != c.keys[0].scan)
          Finding("key: the repeats are not one key", line);
      break;
    case ScriptCommand::Type: {
      std::string bytes;
      for (const BiosKey& k : c.keys) {
        bytes += static_cast<char>(k.character);
        uint8_t scan = k.character < 128 ? LetterScan(static_cast<char>(k.character)) : 0;
        if (k.scan != scan) Finding("type: a character with a wrong scan code", line);
      }
      // What is typed is the line's own text, character for character.
      if (line.find(Cp866ToUtf8(bytes)) == std::string_view::npos)
        Finding("type: the keys are not the text of the line", line);
      break;
    }
    case ScriptCommand::Byte:
      if (c.keys.size() != 1 || c.keys[0].scan != 0) Finding("byte: not one key without a scan code", line);
      break;
    case ScriptCommand::Wait:
      if (c.wait_ms < 0 || c.wait_ms > 86400000) Finding("wait: out of 0..86400000 ms", line);
      break;
    case ScriptCommand::MouseMove:
      if (c.dx < -100000 || c.dx > 100000 || c.dy < -100000 || c.dy > 100000)
        Finding("mouse move: out of range", line);
      break;
    case ScriptCommand::MousePress:
    case ScriptCommand::MouseRelease:
      if (c.button != 1 && c.button != 2 && c.button != 4) Finding("mouse: no such button", line);
      break;
    case ScriptCommand::Break:
      if (line.find("Ctrl+Break") == std::string_view::npos) Finding("a break nobody asked for", line);
      break;
    case ScriptCommand::Shot:
    case ScriptCommand::Dump:
      if (c.name.empty() || c.name.find('/') != std::string::npos)
        Finding("shot, dump: an empty name or one with a directory", line);
      break;
    default:
      Finding("an unknown kind of command", line);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptCommand> commands;
  std::size_t presses = 0;
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ScriptCommand c;
    std::string error;
    if (!ParseScriptLine(line, ++number, c, error)) {
      if (error.empty()) Finding("a refused line without a reason", line);
      continue;
    }
    Check(c, line, number);
    // Shots write files; a Ctrl+Break ends the run with 255 instead of 124.
    if (c.kind == ScriptCommand::Shot || c.kind == ScriptCommand::Dump ||
        c.kind == ScriptCommand::Break)
      continue;
    presses += c.keys.size();
    commands.push_back(std::move(c));
  }

  // Very many presses would only make the run slow, not different.
  if (presses > 20000) return 0;
  ListSource source(std::move(commands));
  ScriptRun run;
  run.source = &source;
  int code = RunScripted(run, [] {
    for (;;) ReadKeyByte();
  });
  if (code != 124 || !ScriptRanOut()) Finding("the script's run did not end by running out", "");
  return 0;
}
