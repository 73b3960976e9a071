// SPDX-License-Identifier: GPL-2.0-or-later
// The verifier (floksi-script --verify): a record's replay played headless
// on the scripted host, its outcome derived from the playing and held
// against what the file states. It writes no file, ends within about a
// second of CPU whatever it is given, and says what it proved in one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay/file.h"
#include "replay/player.h"

enum class Trust {
  Proven,    // plays to its outcome from a start the game reaches
  Unproven,  // plays to its outcome, but its start cannot be told (format 1)
  Refused,   // altered, out of sync, a start the game does not reach, a stated outcome that differs
  Unreadable,
};

struct Verdict {
  Trust trust = Trust::Unreadable;
  std::string reason;     // why it was refused or is unreadable; what it gives otherwise
  std::string sha256;     // of the file's bytes, when they could be read
  bool decoded = false;   // the file's head was read (file holds it)
  ReplayFile file;
  bool played = false;    // the round got to its record (outcome, facts)
  RoundOutcome outcome;   // derived from the playing
  replay::InputFacts facts;
  std::string round;      // played: the round's identity (RoundDigest)
};

// The exit code of floksi-script --verify: 0 proven, 3 unproven, 1 refused, 2 unreadable.
int VerdictExitCode(const Verdict& verdict);
Verdict VerifyReplayFile(const std::string& path);
// The same for bytes in memory (a server's upload, a fuzzer's input).
Verdict VerifyReplayBytes(const std::vector<uint8_t>& bytes);
// The verdict as one line of JSON (no newline): the outcome, the trust, the
// facts of the inputs, and the reason of a refusal.
std::string VerdictJson(const Verdict& verdict);

// The same, as an exit code and a report of one line (tests, the monkey).
int VerifyReplay(const std::string& path, std::string& report);

// The round's identity, 64 hex digits: SHA-256 of what decides how its well
// plays (the start's seed, its source and draws, the generator's state, the
// menu's values and the keys waiting) and of the log's values, decoded, up to
// the call `play_end_call` where the well's play ended. The stated fields,
// the tables, the keys' moments and the name typed after the well are left
// out, so every file of one round gives the same. Empty for a log that does
// not read.
std::string RoundDigest(const ReplayFile& file, uint64_t play_end_call);

// Text of a file (a name, a version) made fit for one line: control bytes as \xNN.
std::string OneLine(const std::string& text);

// Hex SHA-256 of bytes.
std::string Sha256Hex(const uint8_t* bytes, std::size_t size);
