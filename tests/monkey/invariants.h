// SPDX-License-Identifier: GPL-2.0-or-later
// The rules the game's state keeps at every poll of the program, checked by
// the monkey and by the whole-game fuzzer. Each gives the first rule broken,
// in words, or an empty string when all hold.
#pragma once

#include <string>

// The menu's state, which lives for the whole run: Rank, Debut, the selected
// field, the sound switch.
std::string BrokenMenuRule();

// A round's state, at a poll while a round is on (RoundOver not set): the
// well's walls, floor and row counts, the falling piece and its trial copy.
std::string BrokenRoundRule();

// A shape change being tried is still on trial (the candidate differs from the piece).
bool PieceOnTrial();
