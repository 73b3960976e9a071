// SPDX-License-Identifier: GPL-2.0-or-later
// The host's clock and its waits (host::NowUs, Idle, SleepUntil, WaitForKey).
#pragma once

#include <cstdint>

namespace timing {

void StartClock();
// Microseconds since StartClock, never going back.
uint64_t ClockUs();
// A wait of the whole program, the page going on meanwhile: returns after
// `ms` (0: at once, once the browser has had its turn), or as soon as a key
// or the mouse comes when `wake_on_input`.
void Wait(double ms, bool wake_on_input);
// The time a speaker change is heard at: a change right after a wait of the
// program is put where the wait was meant to end, so the browser's late
// timers do not shake the rhythm of a tune.
uint64_t SoundTimeUs();

}  // namespace timing
