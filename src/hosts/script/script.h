// SPDX-License-Identifier: GPL-2.0-or-later
// Scripts for the scripted host: one command a line, in virtual time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/keys.h"

struct ScriptCommand {
  enum Kind { None, Key, Type, Byte, Wait, MouseMove, MousePress, MouseRelease, Shot, Dump, Break };
  Kind kind = None;
  int line = 0;
  std::vector<BiosKey> keys;  // Key, Type, Byte: the presses, in order
  int wait_ms = 0;
  int dx = 0, dy = 0;     // MouseMove
  uint16_t button = 0;    // MousePress, MouseRelease: 1 left, 2 right, 4 middle
  std::string name;       // Shot, Dump
};

// The most presses one `key` line may ask for, and the most in a whole
// script: beyond them a script is refused, as it could only fill memory.
constexpr int kMostRepeats = 100000;
constexpr std::size_t kMostKeys = 1000000;

// Reads one line. Blank lines and comments give kind None. False, with a
// message, for a line that is not a command.
bool ParseScriptLine(std::string_view text, int line, ScriptCommand& command, std::string& error);
