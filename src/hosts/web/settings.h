// SPDX-License-Identifier: GPL-2.0-or-later
// What the page's address asks of the game: ?seed=N&clock=HH:MM:SS.hh&quiet=1
// &mouse=0, or ?watch=1&at=MS for a replay. A player needs none of them; the browser test and the benchmark
// use them to start the game as floksi-script does. Pure, tested natively.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/machine.h"

struct WebSettings {
  MachineSetup machine;  // the clock and seed as asked, else the local time and no seed
  bool sound = true;     // quiet=1: no sound at all (the game is silent then anyway)
  bool watch = false;    // watch=1: play the replay the page put in its storage
  uint64_t watch_from_ms = 0;  // at=MS: from that moment of it (Left goes back so)
};

// `query` is location.search, with or without its "?"; `local_clock` the time
// of day in hundredths. A value that makes no sense is left out with a warning.
WebSettings ReadWebSettings(std::string_view query, int32_t local_clock,
                            std::vector<std::string>& warnings);

// "HH:MM:SS.hh" (the hundredths may be left out) as hundredths since midnight.
bool ParseClock(std::string_view text, int32_t& hundredths);
