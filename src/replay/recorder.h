// SPDX-License-Identifier: GPL-2.0-or-later
// The recorder: each new record keeps the round that made it in
// cgaflk.replays/ beside the record file, and a whole run can be recorded for
// a bug report. It hears the game's news (platform/pc/outside.h) and the values
// from outside; the game never calls it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay/file.h"

constexpr const char* kReplayFolder = "cgaflk.replays";
constexpr const char* kReplaySuffix = ".replay";
constexpr int kReplaysKept = 200;  // the oldest go when there are more

// From now on each new record keeps its round's replay (`keep`), or none, for
// players who want none. A host calls it once before the program starts, in
// the directory of the record file; keeping, it first removes what games that
// died while keeping a replay left in the folder.
void KeepReplays(bool keep);

// Called after each step of keeping a replay ("created", "written",
// "flushed", "renamed"); tests end the process there to see what a crash leaves.
using ReplaySaveStepFunction = void (*)(const char* step);
extern ReplaySaveStepFunction ReplaySaveStep;

// Records the whole run from now on into `path` (before Main). False with `why`.
bool StartRunRecording(const std::string& path, std::string& why);

// Where the last round's replay went, or why it is missing (tests, messages).
const std::string& LastReplayPath();

// The name a round's replay is kept under: date and time, the game, the
// result and the holder's name, as "2026-12-24_22.31.05_score_12345_Вася.replay".
std::string ReplayFileName(const RoundOutcome& outcome);

// The round as the game holds it now: its start (at RoundStarts), and its
// outcome once its result entered `table` at `place` (at RecordSaved). The
// player of a replay derives the outcome with the same function.
RoundStart StartOfRound();
RoundOutcome OutcomeOfRound(uint8_t table, uint8_t place);

// The bytes of the round being played as they stood when its well's play
// ended (replay/round_identity.h): what a client whose round took a hall's
// challenge sends the hall at that moment. Empty until a round's play ends,
// and again from the next round's start.
const std::vector<uint8_t>& RoundEndIdentity();
