// SPDX-License-Identifier: GPL-2.0-or-later
// The window's settings, read from the environment: FLOKSI_SCALE,
// FLOKSI_FULLSCREEN, FLOKSI_ASPECT, FLOKSI_MOUSE, FLOKSI_TRACE, FLOKSI_KEYMAP,
// FLOKSI_DIR and the test
// hook FLOKSI_KEYS_AT_START. They are settings of the host, never of the game.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/keys.h"

struct HostSettings {
  int scale = 0;             // window size as a multiple of 320x240; 0: fit the display
  bool fullscreen = false;   // start in desktop fullscreen
  bool monitor_aspect = true;  // 4:3 like a monitor of the day; false: square pixels
  bool mouse = true;         // false: no mouse driver at all
  std::string trace_path;    // empty: no trace
  std::vector<BiosKey> keys_at_start;  // pressed before the program starts (tests)
  std::string keymap;        // FLOKSI_KEYMAP as given; read by the input (keymap.h)
  std::string play_dir;      // FLOKSI_DIR: where to play; "data" for the user's data directory
  bool message_boxes = true;  // FLOKSI_MESSAGE_BOX: a failure is also shown in a box
};

// Reads the settings through `get` (getenv, or a table in tests). A value that
// makes no sense is reported in `warnings`, one line each, and the default kept.
using EnvLookup = std::function<const char*(const char* name)>;
HostSettings ReadSettings(const EnvLookup& get, std::vector<std::string>& warnings);

// "137" or "0 59, 27": key bytes as the program would read them; a 0 takes the
// byte after it as its scan code. False for anything else.
bool ParseKeyBytes(const std::string& text, std::vector<BiosKey>& keys);
