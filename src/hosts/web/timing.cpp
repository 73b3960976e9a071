// SPDX-License-Identifier: GPL-2.0-or-later
// host::NowUs, Idle, SleepUntil and WaitForKey in the browser.
//
// The game polls: the menu asks the mouse and the keyboard back to back, a
// round the keyboard and the clock, millions of times a second. In a page
// nothing it could see changes while it runs: keys and the mouse come in
// only when we hand the browser its turn, and the clock moves by hundredths.
// So a program that polled a few times in a row and found nothing rests
// until the next hundredth (or, if it has not read the clock for a second,
// until a key or the mouse comes, a tenth of a second at most); a key or a
// move of the mouse ends the rest at once. A program that keeps polling
// while it works still gives the browser its turn every millisecond, so the
// page never freezes. Each turn unwinds the whole stack of the game
// (ASYNCIFY), which costs: that is why not every poll gets one.
#include "hosts/web/timing.h"

#include <emscripten.h>

#include <algorithm>
#include <cstdint>

#include "platform/pc/host.h"
#include "hosts/web/video.h"
#include "platform/pc/machine.h"
#include "hosts/kit/poll_pacing.h"
#include "replay/player.h"

namespace {

// The browser gets its turn at least this often, however the program polls.
constexpr uint64_t kTurnEveryUs = 1000;
// A speaker change this soon after a wait of the program belongs to its end.
constexpr uint64_t kSoundAfterWaitUs = 2000;
// A wait that follows the one before this closely is one of a chain (the
// notes of a tune): it is shortened by what the one before overshot, up to
// this much, so that the chain keeps its pace. More than that (a page in
// the background) is lost rather than caught up in a rush.
constexpr uint64_t kChainGapUs = 1000;
constexpr uint64_t kMostCarriedUs = 5000;

double StartMs = 0;
uint64_t LastUs = 0;
PollPacer Pacer;  // when the program's polls may rest
uint64_t LastTurnUs = 0;
uint64_t WaitEndUs = 0;   // when the last SleepUntil returned
uint64_t WaitLateUs = 0;  // by how much it overshot

// The page's sleep: a timer, or at once, ended early by an input when asked.
// Its end comes as a message of the page's own, not as the timer itself, so
// the browser's clamp of nested timers to 4 ms never builds up.
EM_ASYNC_JS(void, web_wait, (double ms, int wake_on_input),
            { await Module.floksiWait(ms, wake_on_input); });

// While a replay is watched the page shows where it is and how fast it
// plays: looked at four times a second (the moment reads the clock, as the
// player itself does all the time) and told when the second, the speed or
// the pause changed.
EM_JS(void, web_watched, (double seconds, int quarters, int paused),
      { Module.floksiWatched(seconds, quarters, paused); });
uint64_t LastWatchLookUs = 0;
int64_t ToldWatch[3] = {-1, -1, -1};
void TellWatched() {
  const replay::Player* player = replay::CurrentPlayer();
  const uint64_t now = timing::ClockUs();
  if (!player || now - LastWatchLookUs < 250000) return;
  LastWatchLookUs = now;
  const int64_t watched[3] = {static_cast<int64_t>(player->Now() / 1000000), player->SpeedQuarters(),
                              player->Paused() ? 1 : 0};
  if (std::equal(watched, watched + 3, ToldWatch)) return;
  std::copy(watched, watched + 3, ToldWatch);
  web_watched(static_cast<double>(watched[0]), static_cast<int>(watched[1]), static_cast<int>(watched[2]));
}

void Turn(double ms, bool wake_on_input) {
  timing::Wait(ms, wake_on_input);
  LastTurnUs = timing::ClockUs();
  TellWatched();
}

void Rested() { Pacer.Rested(timing::ClockUs()); }

}  // namespace

namespace timing {

void StartClock() {
  StartMs = emscripten_get_now();
  LastUs = 0;
}

uint64_t ClockUs() {
  double us = (emscripten_get_now() - StartMs) * 1000.0;
  uint64_t t = us > 0 ? static_cast<uint64_t>(us) : 0;
  if (t < LastUs) t = LastUs;
  LastUs = t;
  return t;
}

void Wait(double ms, bool wake_on_input) {
  web_wait(ms, wake_on_input ? 1 : 0);
}

uint64_t SoundTimeUs() {
  uint64_t now = ClockUs();
  if (now - WaitEndUs < kSoundAfterWaitUs && now >= WaitLateUs) return now - WaitLateUs;
  return now;
}

}  // namespace timing

namespace host {

uint64_t NowUs() {
  uint64_t now = timing::ClockUs();
  Pacer.ClockRead(now);
  return now;
}

void Idle() {
  uint64_t now = timing::ClockUs();
  if (uint64_t until = Pacer.Poll(now, Pacer.NewKeys(KeysInBuffer()), ClockWatchedUs(now))) {
    // Nothing the program can see changes before then, an input, or the
    // cursor's blink.
    until = std::min(until, video::NextDueUs(now));
    video::Present(now, true);
    Turn(static_cast<double>(until - now) / 1000.0, true);
    Rested();
    return;
  }
  if (now - LastTurnUs >= kTurnEveryUs) {
    video::Present(now, false);
    Turn(0, false);
  }
  Pacer.PollEnded(timing::ClockUs());
}

void SleepUntil(uint64_t until_us) {
  uint64_t now = timing::ClockUs();
  if (now - WaitEndUs < kChainGapUs && WaitLateUs <= kMostCarriedUs)
    until_us -= std::min(WaitLateUs, until_us - std::min(until_us, now));
  video::Present(now, until_us - std::min(until_us, now) >= video::kFrameUs);
  // Whole milliseconds on the timer, the rest in turns of the page: timers
  // are late by a millisecond or so, never early.
  while (now < until_us) {
    uint64_t left = until_us - now;
    Turn(left >= 1000 ? static_cast<double>(left / 1000) : 0, false);
    now = timing::ClockUs();
    video::Present(now, false);
  }
  WaitLateUs = now > until_us ? now - until_us : 0;
  WaitEndUs = now;
  Rested();
}

void WaitForKey() {
  while (KeysInBuffer() == 0 && !CtrlBreakPending()) {
    uint64_t now = timing::ClockUs();
    video::Present(now, true);
    uint64_t due = video::NextDueUs(now);
    double ms = due == UINT64_MAX ? 1000.0 : static_cast<double>(due - now) / 1000.0;
    Turn(ms, true);
  }
  Rested();
}

}  // namespace host
