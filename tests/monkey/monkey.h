// SPDX-License-Identifier: GPL-2.0-or-later
// The monkey: the whole program played in-process on the scripted host by a
// seeded random stream of keys, typed bytes, mouse moves and buttons, and
// waits, while the game's state is checked at every poll. The gtest in
// monkey_test.cpp plays a few seeds; floksi_soak (soak_main.cpp) plays many.
#pragma once

#include <cstdint>
#include <string>

struct MonkeyCounts {
  uint64_t events = 0;  // commands given to the program, of which:
  uint64_t keys = 0, bytes = 0, mouse = 0, waits = 0;  // keys named, bytes typed
  uint64_t polls = 0;        // polls of the program seen
  uint64_t round_polls = 0;  // polls inside a round, where the well was checked
  uint64_t trial_moments = 0;  // commands taken while a turn or swap was on trial
  uint64_t virtual_ms = 0;
  uint64_t runs = 0;  // starts of the program, and how each ended:
  uint64_t quits = 0, boss_exits = 0, ran_out = 0;
  // Visits of each screen (a screen counts again each time it comes back).
  uint64_t titles = 0, menus = 0, instructions = 0, boss_screens = 0;
  uint64_t speed_rounds = 0, score_rounds = 0, name_entries = 0;
  uint64_t rounds_ended = 0, rows_cleared = 0;  // rounds played to their end, and their rows
  uint64_t speed_wins = 0;  // speed games ended by their twentieth row
  int64_t best_score = 0;
  uint64_t saves = 0;  // record files replaced after a name entry
  uint64_t loads_of_saved = 0;  // starts that read a file a former run wrote

  void Add(const MonkeyCounts& other);
};

struct MonkeyResult {
  std::string fault;  // empty when the seed played clean; else what went wrong, and where
  MonkeyCounts counts;
};

// Plays one seed: `events` commands in all, in a fresh temporary current
// directory; whenever the program ends by its own exit while commands are
// left, it is started again there (so later starts read the records saved
// before). The same seed always gives the same stream and the same game.
MonkeyResult PlayMonkeySeed(uint32_t seed, uint64_t events);

// One line of figures, for the logs.
std::string CountsLine(const MonkeyCounts& counts);

// How to play a seed again, printed with its number on a fault or a crash:
// e.g. "FLOKSI_MONKEY_SEED=%u build/test/floksi_tests --gtest_filter=Monkey.Replay".
// AddressSanitizer's report, a failed assert and a program that stops taking
// commands for a minute are then followed by that line. UndefinedBehaviorSanitizer
// ends the process without calling us: its callers say the seed before it plays.
void InstallMonkeyCrashReport(const char* replay_format);
