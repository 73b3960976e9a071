// SPDX-License-Identifier: GPL-2.0-or-later
// How a host turns the program's busy polls into rests. The game polls the
// keyboard, the clock and the mouse in tight loops; it sees time only in
// hundredths of a second, so after a few polls that find nothing, nothing it
// can see changes before the clock's next hundredth (or an input, which ends
// the rest at once). A program that has not read the clock for a second (the
// menu) sees no hundredths at all: it rests until an input, or a while.
#pragma once

#include <cstdint>

class PollPacer {
 public:
  // The program read the clock.
  void ClockRead(uint64_t now_us) { last_clock_read_us_ = now_us; }

  // A poll at now_us; `news` says whether it found anything (events, keys).
  // `watched_us` is when the hundredth the program watches for begins (0 for
  // none, ClockWatchedUs): before it, only input can change what it does.
  // Gives 0 to go on at once, or the moment to rest until; after the rest
  // comes Rested, otherwise the poll ends with PollEnded.
  uint64_t Poll(uint64_t now_us, bool news, uint64_t watched_us = 0);
  void PollEnded(uint64_t now_us) { last_poll_end_us_ = now_us; }
  // Whether `waiting` keys in the buffer are news to the program: more than
  // at the poll before. Keys it leaves there are none (a round reads no key
  // while a dropped piece falls), or a host would poll without rest until it
  // read them, and a round's replay would hold ten thousand calls a hundredth.
  bool NewKeys(int waiting) {
    bool news = waiting > keys_seen_;
    keys_seen_ = waiting;
    return news;
  }
  void Rested(uint64_t now_us) {
    empty_polls_ = 0;
    last_poll_end_us_ = now_us;
  }

 private:
  int empty_polls_ = 0;
  uint64_t last_poll_end_us_ = 0;
  uint64_t last_clock_read_us_ = 0;
  int keys_seen_ = 0;
};
