// SPDX-License-Identifier: GPL-2.0-or-later
// Time and waiting: the clock, and the waits that keep a polling game from
// burning a core while nothing it could see has changed.
#pragma once

#include <cstdint>

namespace timing {

// Sets time 0 of host::NowUs to now.
void StartClock();
// The host's own reading of the clock: host::NowUs without taking note that
// the program looked at the time. Safe on any thread.
uint64_t NowUs();

}  // namespace timing
