// SPDX-License-Identifier: GPL-2.0-or-later
// The outbox's sender, in floksi-send: a thread that sends what the game
// dropped into the outbox (hall_client/outbox.h) to the hall.
#pragma once

#include <string>

namespace hall_client {

// Sends what is in `folder` to the hall at `hall_url`, oldest name first, and
// again whenever poked. An acknowledged replay is removed; one the hall will
// never take goes to refused/ with the hall's answer beside it (NAME.answer);
// a busy or absent hall is asked again after its Retry-After, or after a
// pause that grows with each failure.
void StartSender(const std::string& hall_url, const std::string& folder);
// Something new is in the outbox. Never waits.
void PokeSender();
// The game has ended: one more look at the outbox, what is there sent, and
// then the thread ends, at once when the hall fails or asks for a pause (the
// files stay for the next start). Waits for that; the caller bounds the wait.
void FinishSender();

}  // namespace hall_client
