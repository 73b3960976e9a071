// SPDX-License-Identifier: GPL-2.0-or-later
// The hall in the desktop program: floksi-send started beside the game to do
// its requests, a fresh challenge held for each round, each new record's
// replay into the outbox with the token of the challenge its round started
// from, and `floksi --submit`. main.cpp and the SDL host call these. The game
// itself talks no HTTP and links no network library: floksi-send does.
#pragma once

#include <string>
#include <vector>

#include "hall_client/challenge.h"

namespace hall_client {

// floksi-send: beside this program's own executable in a build tree, and in
// an install the path it was installed to, fixed when the game was built.
// Never looked for on the PATH.
std::string SenderPath();

// Starts floksi-send, once, to do this program's requests of the hall at
// `hall_url`: the outbox's sending, and the asking for challenges when
// `challenges`. Before the window opens, so that it inherits nothing of the
// window's. Should it not start, or end early, the game goes on without it:
// its rounds seeded as always, new records kept in the outbox for the next
// start.
void StartHelper(const std::string& hall_url, bool challenges);

// From now on each round that starts with a fresh challenge (floksi-send
// hands them over as they come) is seeded by it (the machine's round seed);
// the game is never kept waiting for it.
void StartChallenges();
// The screen in front changed: challenges are asked for only while the title
// or the menu shows, where a round may start next.
void ScreenShown(bool menu);

// From now on each new record's replay (kept by the recorder, which must be
// hearing the game's news already) also goes into the outbox, with the token
// of the challenge its round started from, and floksi-send is told; and the
// moment a round that took a challenge fills its well, floksi-send tells the
// hall so, so that the name typed after it does not count against the
// round's witness. The outbox is written whether floksi-send runs or not.
void SendNewRecords();

// The program ends: a replay kept at the end goes into the outbox too, and
// floksi-send is told the game is over (it sends what it can within its own
// bound, and ends). Never waits more than a moment. Nothing when no hall was set.
void AtProgramEnd();

// floksi --submit: floksi-send sends each file now and prints "FILE: ID STATE",
// "FILE: refused: REASON" or "FILE: not sent: REASON". The exit code: 0 when
// the hall acknowledged every one, 1 otherwise.
int SubmitNow(const std::string& hall_url, const std::vector<std::string>& files);

}  // namespace hall_client
