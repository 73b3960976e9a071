// SPDX-License-Identifier: GPL-2.0-or-later
// The challenges and the marks of a round's end, in floksi-send: a thread
// that keeps a fresh challenge at the game's hand while its menu shows, and
// tells the hall the moment a round that took one filled its well.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hall_client {

// From now on the hall at `hall_url` is asked for challenges when `ask`, each
// one handed to the game over `to_game` as "challenge ASKED_MS SEED TOKEN",
// ASKED_MS the monotonic clock's milliseconds when the asking began.
void StartAsking(const std::string& hall_url, bool ask, int to_game);
// The game's news: its menu is in front or not; a round took the challenge
// with this token; a round that took one filled its well (its token and the
// round's bytes then), which the hall is told at once.
void MenuShown(bool menu);
void ChallengeTaken(const std::string& token);
void RoundEnded(const std::string& token, std::vector<uint8_t> bytes);
// The game has ended: no more asking; a mark of a round's end still to go is
// sent, then the thread ends. Waits for that; the caller bounds the wait.
void FinishAsking();

}  // namespace hall_client
