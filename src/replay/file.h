// SPDX-License-Identifier: GPL-2.0-or-later
// A replay file: what it takes to play a round (or a whole run of the
// program) again, the outcome it states, and the log of values from outside.
// The layout is described in docs/replay-format.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/machine.h"

// The floksi that makes a replay (the build sets it).
#ifndef FLOKSI_VERSION
#define FLOKSI_VERSION "unknown"
#endif

// The format this floksi writes; it reads format 1 too.
constexpr uint16_t kReplayFormat = 2;
constexpr char kReplayMagic[] = "FLOKSIRP";  // 8 bytes, no terminator in the file

// The game's behaviour: what a round does with its inputs. It goes up with
// every change of the code that makes some round play otherwise (the corpus
// under tests/replays/ is how such a change is seen), never with a build, so
// that a hall of fame keeps one verifier for each.
constexpr uint16_t kRules = 1;

// What a replay read from a stranger may be at most, and what a whole run's
// recording may be (a run may be long; a round's replay is some tens of KB).
constexpr std::size_t kLargestRoundReplay = 4u << 20;
constexpr std::size_t kLargestReplay = 64u << 20;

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

// The state a round starts from, as the second format keeps it: only what the
// round's course depends on. The picture, the graphics library, the mouse and
// the speaker are drawn and set again from these when it is played.
struct RoundStart {
  RandomOrigin random;              // the seed, where it came from, the draws since, the state
  std::vector<WaitingKey> keys;     // typed after F1 or F2, before the round read them
  uint8_t game = 1, rank = 1, debut = 1, field = 1, sound = 0;  // the menu's values
  std::array<uint8_t, 760> tables{};  // the two tables, as the record file holds them
};

struct ReplayFile {
  uint16_t format = kReplayFormat;  // as read; files are written in kReplayFormat
  ReplayKind kind = ReplayKind::Round;
  std::string version;              // of the program that made it
  uint16_t rules = kRules;          // format 2: the game's behaviour it was made under
  MachineSetup setup;
  std::vector<uint8_t> machine_state;  // format 1 Round: the machine at the round's start
  std::vector<uint8_t> game_state;     // format 1 Round: the menu's values and tables; Run: the record file read at start
  RoundStart start;                    // format 2 Round
  RoundOutcome outcome;                // Round only
  std::vector<uint8_t> log;            // replay/log.h
};

// The file's bytes up to its log (a whole run's recording writes its log after it).
std::vector<uint8_t> EncodeReplayHead(const ReplayFile& file);
// The whole file, its hash at the end. Always the format of `file.format`.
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
// A regular file only (a pipe or a device is refused without waiting on it),
// of at most `largest` bytes, judged before it is read.
ReplayRead ReadReplayBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& why,
                           std::size_t largest = kLargestReplay);
ReplayRead ReadReplay(const std::string& path, ReplayFile& file, std::string& why,
                      std::size_t largest = kLargestReplay);

// Whether a round of the game can start so: the menu's values in their
// ranges, no more keys waiting than the BIOS's buffer holds.
bool IsGamesRoundStart(const RoundStart& start);

// The round's start of a format-1 file in the second format's terms (the
// generator's state without where it came from): for tests that show what
// the second format leaves out does not matter. False if the blocks are
// damaged or hold a start no round has.
bool StartOfFirstFormat(const ReplayFile& file, RoundStart& start);

// "the score game, rank 1, debut 2: 12345 points, 61 rows, 3:12.05; place 3 in the score table"
std::string DescribeOutcome(const RoundOutcome& o);
// The first field in which two outcomes differ, in words; empty when they agree.
std::string OutcomeDifference(const RoundOutcome& stated, const RoundOutcome& got);
