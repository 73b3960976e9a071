// SPDX-License-Identifier: GPL-2.0-or-later
// A replay file: what it takes to play a round (or a whole run of the
// program) again, the outcome it states, and the log of values from outside.
// The layout is described in docs/replay-format.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"

constexpr uint16_t kReplayFormat = 1;
constexpr char kReplayMagic[] = "FLOKSIRP";  // 8 bytes, no terminator in the file

enum class ReplayKind : uint8_t {
  Round = 1,  // a record's round, from the start of the round to its record saved
  Run = 2,    // a whole run of the program (floksi --record)
};

struct RoundOutcome {
  uint8_t game = 0;   // 1 the speed game, 2 the score game (the game's own numbers)
  uint8_t rank = 0;   // the starting rank chosen in the menu
  uint8_t debut = 0;
  int32_t score = 0;
  int32_t time = 0;   // hundredths from the round's start to its end
  uint16_t rows = 0;
  uint8_t table = 0;  // the table the result entered: 1 time, 2 score, 0 none
  uint8_t place = 0;  // 1..20
  std::string name;   // code page 866, as saved
  int32_t clock = 0;  // the time of day when the record was saved (hundredths)
  uint16_t year = 0;  // the date it was saved
  uint8_t month = 0, day = 0;
};

struct ReplayFile {
  ReplayKind kind = ReplayKind::Round;
  std::string version;  // of the program that made it
  MachineSetup setup;
  std::vector<uint8_t> machine_state;  // Round: the machine at the round's start
  std::vector<uint8_t> game_state;     // Round: the menu's values and tables; Run: the record file read at start
  RoundOutcome outcome;                // Round only
  std::vector<uint8_t> log;            // replay_log.h
};

// The file's bytes up to its log (a whole run's recording writes its log after it).
std::vector<uint8_t> EncodeReplayHead(const ReplayFile& file);
// The whole file, its hash at the end.
std::vector<uint8_t> EncodeReplay(const ReplayFile& file);

// 64-bit FNV-1a, the file's check.
constexpr uint64_t kFileHashStart = 14695981039346656037ull;
uint64_t FileHash(uint64_t h, const uint8_t* p, std::size_t n);

enum class ReplayRead {
  Ok,
  Unreadable,  // not a replay, or one cut short, or of a format this program does not know
  Altered,     // well formed, but its contents do not match its check
};
ReplayRead DecodeReplay(const std::vector<uint8_t>& bytes, ReplayFile& file, std::string& why);
ReplayRead ReadReplay(const std::string& path, ReplayFile& file, std::string& why);

// "the score game, rank 1, debut 2: 12345 points, 61 rows, 3:12.05; place 3 in the score table"
std::string DescribeOutcome(const RoundOutcome& o);
// The first field in which two outcomes differ, in words; empty when they agree.
std::string OutcomeDifference(const RoundOutcome& stated, const RoundOutcome& got);
