// SPDX-License-Identifier: GPL-2.0-or-later
// Plays a replay as the program: a round from its start to its record, or a
// whole run, answering the machine from the log (player.h) and keeping what
// the round saves in memory, so that the player's own record file is never
// touched. It drives the game from outside, as a host does.
#pragma once

#include <cstdint>
#include <string>

#include "replay/file.h"
#include "replay/player.h"

struct PlayOptions {
  // At the tempo it was played (a window; the runner's virtual time).
  bool paced = true;
  // Played fast (no waits, no sound) up to this moment of it.
  uint64_t from_us = 0;
  // In front of a viewer, whose keys steer it (a window, the page).
  bool watched = false;
  // Held to the work a round does (a verifier of strangers' files).
  bool limit_work = false;
  // A file of the first format played from its start in the second format's
  // terms: the picture, the graphics library, the mouse and the speaker set
  // up anew instead of taken from the file (tests that show they do not
  // matter).
  bool derive_start = false;
};

// Ends the program: 0 at the replay's end, 1 out of sync or a damaged start.
[[noreturn]] void PlayReplay(const ReplayFile& file, const PlayOptions& options = {});
// The outcome the played round gave, when it got to its record.
bool PlayedOutcome(RoundOutcome& outcome);
// What the inputs of the last replay played looked like (player.h).
const replay::InputFacts& PlayedFacts();
// Why the last replay played went out of sync; empty if it did not.
const std::string& ReplayFailure();
// The text added to a failure of a replay made by another version.
std::string VersionNote(const ReplayFile& file);

// Sets the machine and the game to a round's start: the generator and the
// keys, the menu's values and the tables as `start` says; the picture, the
// graphics library and the mouse drawn and set up as the program does at its
// start, followed by the tables and the menu.
void EnterRoundStart(const RoundStart& start);

// Why a round's start is not one the game reaches (the generator's state is
// not what its seed and draws give, and the like); empty when it is. Files of
// the first format state no seed: their start cannot be told either way.
std::string StartNotReached(const ReplayFile& file);

// What a program may have drawn from its generator before a round: so many
// numbers for each hundredth from its start to the round's first clock
// reading, and one hundredth more. A round draws a few hundred numbers, and
// a round lasts seconds; the corpus's rounds drew 40 or 80 numbers in the 14
// hundredths from the start to the round (5.3 a hundredth), so fifty leaves
// a margin of nine.
constexpr uint64_t kDrawsPerHundredth = 50;
// The host notes its start clock a moment before the program seeds from the
// clock: a clock seed is a reading of at most this many hundredths after the
// head's start clock (the window's round in the corpus: 7).
constexpr uint32_t kSeedAfterStart = 100;
