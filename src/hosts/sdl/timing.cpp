// SPDX-License-Identifier: GPL-2.0-or-later
// host::NowUs, Idle, SleepUntil and WaitForKey.
//
// The game polls: the menu asks the mouse and the keyboard back to back, a
// round asks the keyboard and the clock, millions of times a second on a
// machine of today. What it can see changes only with an event (a key, the
// mouse) or with the clock's next hundredth. So once the program has polled a
// few times in a row and found nothing, we sleep on the event queue until the
// next hundredth: the loop wakes 100 times a second instead of spinning, and
// sees every change as soon as it could have seen it. Polls that follow some
// work of the program, or a wait of its own (WaitMs), do not sleep: a loop
// paced by WaitMs keeps its pace. And a loop that has not looked at the clock
// for a second (the menu waits for the mouse or a key) cannot see the
// hundredths go by: it sleeps until an event, or a tenth of a second at most.
#include "hosts/sdl/timing.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/pc/host.h"
#include "hosts/sdl/audio.h"
#include "hosts/sdl/gamepad.h"
#include "hosts/sdl/input.h"
#include "hosts/sdl/video.h"
#include "platform/pc/machine.h"
#include "hosts/kit/poll_pacing.h"

namespace {

// Taking in the window's events costs a few system calls; a program polling
// in a tight loop gets them at most this often (and after every sleep).
constexpr uint64_t kPumpEveryUs = 500;
// SleepUntil waits on events until this close to its end, sleeps until
// kSpinUs before it, and spins the rest: a wait of the event queue can
// overshoot by a millisecond, a thread sleep by ~60-100 us.
constexpr uint64_t kEventWaitMarginUs = 1500;
constexpr uint64_t kSpinUs = 150;

uint64_t CounterStart = 0;
uint64_t CounterHz = 0;
bool ClockStarted = false;

PollPacer Pacer;  // when the program's polls may rest
uint64_t LastPumpUs = 0;

int PumpEvents(uint64_t now_us) {
  LastPumpUs = now_us;
  return input::Pump();
}

// Waits for an event until `until_us` (to the millisecond, rounded up when
// `round_up`, else down), handling what comes. False if it timed out.
bool WaitForEvent(uint64_t until_us, bool round_up) {
  uint64_t now = timing::NowUs();
  if (until_us <= now) return false;
  SDL_Event event;
  int got;
  if (until_us == UINT64_MAX) {
    got = SDL_WaitEvent(&event);
  } else {
    uint64_t left = until_us - now;
    uint64_t ms = round_up ? (left + 999) / 1000 : left / 1000;
    if (ms == 0) return false;
    got = SDL_WaitEventTimeout(&event, static_cast<int>(std::min<uint64_t>(ms, INT_MAX)));
  }
  LastPumpUs = timing::NowUs();
  if (!got) {
    gamepad::Repeat(LastPumpUs);  // a held pad button may be due to press again
    return false;
  }
  input::Handle(event);
  input::Pump();
  return true;
}

void Rested() { Pacer.Rested(timing::NowUs()); }

}  // namespace

namespace timing {

void StartClock() {
  CounterHz = SDL_GetPerformanceFrequency();
  CounterStart = SDL_GetPerformanceCounter();
  ClockStarted = true;
}

uint64_t NowUs() {
  if (!ClockStarted) StartClock();
  uint64_t ticks = SDL_GetPerformanceCounter() - CounterStart;
  // In two steps, so that nanosecond counters do not overflow in 5 hours.
  return ticks / CounterHz * 1000000 + ticks % CounterHz * 1000000 / CounterHz;
}

}  // namespace timing

namespace host {

uint64_t NowUs() {
  uint64_t now = timing::NowUs();
  Pacer.ClockRead(now);
  return now;
}

void Idle() {
  uint64_t now = timing::NowUs();
  int events = now - LastPumpUs >= kPumpEveryUs ? PumpEvents(now) : 0;
  video::PresentIfDue(now);
  uint64_t look_again = Pacer.Poll(now, Pacer.NewKeys(KeysInBuffer()) || events > 0, ClockWatchedUs(now));
  if (look_again == 0) {
    Pacer.PollEnded(timing::NowUs());
    return;
  }
  video::ProgramRests();
  audio::Rest(now);
  // Nothing the program can see changes before then, the next event, or a
  // present that is due.
  WaitForEvent(std::min({look_again, video::NextDueUs(now), gamepad::NextRepeatUs()}), true);
  video::PresentIfDue(timing::NowUs());
  Rested();
}

void SleepUntil(uint64_t until_us) {
  PumpEvents(timing::NowUs());
  video::PresentIfDue(timing::NowUs());
  for (;;) {
    uint64_t now = timing::NowUs();
    if (now >= until_us) break;
    uint64_t left = until_us - now;
    if (left > kEventWaitMarginUs) {
      uint64_t look_again = std::min({until_us - kEventWaitMarginUs + 1000, video::NextDueUs(now),
                                      gamepad::NextRepeatUs()});
      if (look_again > now + 1000)
        WaitForEvent(look_again, false);
      else if (look_again > now)  // a present due within the millisecond
        std::this_thread::sleep_for(std::chrono::microseconds(look_again - now));
      video::PresentIfDue(timing::NowUs());
    } else if (left > kSpinUs) {
      std::this_thread::sleep_for(std::chrono::microseconds(left - kSpinUs));
    } else {
      std::this_thread::yield();
    }
  }
  Rested();
}

void WaitForKey() {
  for (;;) {
    PumpEvents(timing::NowUs());
    if (KeysInBuffer() > 0 || CtrlBreakPending()) break;
    uint64_t now = timing::NowUs();
    video::PresentIfDue(now);
    video::ProgramRests();
    audio::Rest(now);
    WaitForEvent(std::min(video::NextDueUs(now), gamepad::NextRepeatUs()), true);
  }
  Rested();
}

}  // namespace host
