// SPDX-License-Identifier: GPL-2.0-or-later
// Replays of the program: each new record keeps the round that made it in
// cgaflk.replays/ beside the record file; a replay is played back in a host
// (watched in the window, proved by the runner); a whole run can be recorded
// for a bug report.
#pragma once

#include <cstdint>
#include <string>

#include "records/records.h"
#include "replay/replay_file.h"

constexpr const char* kReplayFolder = "cgaflk.replays";
constexpr const char* kReplaySuffix = ".replay";
constexpr int kReplaysKept = 200;  // the oldest go when there are more

// ---- what the game tells us ----
// A round starts (PlayRound, before anything else).
void RoundReplayStarts();
// The round's result entered `table` (1 time, 2 score) at `place`, and the
// tables were saved.
void RoundRecordSaved(uint8_t table, uint8_t place);
// The round is over and back in the menu.
void RoundReplayEnds();
// The record file as the program reads it at its start; in a whole run that
// is being played back, as it was read when the run was recorded.
RecordFileResult ReadRecordsAtStart(const char* name, uint8_t* bytes);

// ---- what hosts use ----
// Whether a new record keeps its round's replay (the default), for players who want none.
void KeepReplays(bool keep);
// Plays a replay as the program: a round from its start to its record, or a
// whole run. `paced`: at the tempo it was played (the window, the runner's
// virtual time). Ends the program: 0 at the replay's end, 1 out of sync.
// `from_us`: played fast (no waits, no sound) up to that moment of it.
// `watched`: in front of a viewer, whose keys steer it (a window, the page).
[[noreturn]] void PlayReplay(const ReplayFile& file, bool paced, uint64_t from_us = 0,
                             bool watched = false);
// The outcome the played round gave, when it got to its record.
bool PlayedOutcome(RoundOutcome& outcome);
// Why the last replay played went out of sync; empty if it did not.
const std::string& ReplayFailure();
// The text the host adds to a failure of a replay made by another version.
std::string VersionNote(const ReplayFile& file);

// Records the whole run from now on into `path` (before Main). False with `why`.
bool StartRunRecording(const std::string& path, std::string& why);

// Where the last round's replay went, or why it is missing (tests, messages).
const std::string& LastReplayPath();

// The name a round's replay is kept under: date and time, the game, the
// result and the holder's name, as "2026-12-24_22.31.05_score_12345_Вася.replay".
std::string ReplayFileName(const RoundOutcome& outcome);
