// SPDX-License-Identifier: GPL-2.0-or-later
#include "send/asking.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "hall_client/challenge.h"
#include "hall_client/messages.h"
#include "send/client.h"
#include "send/words.h"

namespace hall_client {

namespace {

struct Asking {
  std::string hall_url;
  bool ask = false;
  int to_game = -1;
  std::mutex lock;
  std::condition_variable news;
  HeldChallenge held;
  // The mark of a round's end still to be sent: its token and the round's
  // bytes at its well's end.
  std::optional<std::pair<std::string, std::vector<uint8_t>>> end;
  bool menu = true;  // the title comes first, and a round may follow it soon
  bool stop = false;
  std::thread thread;
};
Asking* TheAsking = nullptr;

bool Wanted(Asking& a) {
  return a.ask && !a.stop && WantsAnother(a.held, SteadyMs(), a.menu);
}

void Ask(Asking& a) {
  bool failing = false;
  std::unique_lock<std::mutex> held(a.lock);
  for (;;) {
    a.news.wait(held, [&] { return a.stop || a.end || Wanted(a); });
    if (a.end) {
      // Sent at once, while the player types the record's name; a mark that
      // does not arrive leaves the round to be witnessed by its replay's
      // arrival, as without one.
      auto [token, bytes] = std::move(*a.end);
      a.end.reset();
      held.unlock();
      Timeouts t;
      t.connect_ms = kRoundEndWaitMs;
      t.whole_ms = kRoundEndWaitMs;
      std::string why;
      if (!SendRoundEnd(a.hall_url, token, bytes, t, why))
        std::fprintf(stderr, "floksi: the hall did not hear the round's end (%s)\n",
                     OneLine(why).c_str());
      held.lock();
      continue;
    }
    if (a.stop) break;
    const int64_t asked = SteadyMs();
    held.unlock();
    Timeouts t;
    t.connect_ms = kChallengeWaitMs;
    t.whole_ms = kChallengeWaitMs;
    std::string why;
    std::optional<Challenge> c = FetchChallenge(a.hall_url, t, why);
    if (c) {
      // The game reads at once, in a thread of its own: this never waits long.
      WriteMessage(a.to_game, "challenge " + std::to_string(asked) + " " + std::to_string(c->seed) +
                                  " " + c->token);
    }
    held.lock();
    if (a.stop) continue;  // a mark still to go is sent first
    if (c) {
      a.held = HeldChallenge{c, asked, false};
      failing = false;
    } else {
      // Said once for a run of failures; the rounds meanwhile are the game's own.
      if (!failing)
        std::fprintf(stderr,
                     "floksi: no challenge from the hall (%s); rounds are seeded as always until "
                     "one comes\n",
                     OneLine(why).c_str());
      failing = true;
      a.news.wait_for(held, std::chrono::milliseconds(kChallengeRetryMs),
                      [&] { return a.stop || a.end; });
      continue;
    }
    // Wakes again when the one held grows old (the menu's news wakes it sooner).
    a.news.wait_for(held, std::chrono::milliseconds(kChallengeRenewMs),
                    [&] { return a.stop || a.end || Wanted(a); });
  }
}

}  // namespace

void StartAsking(const std::string& hall_url, bool ask, int to_game) {
  if (TheAsking) return;
  TheAsking = new Asking;
  TheAsking->hall_url = hall_url;
  TheAsking->ask = ask;
  TheAsking->to_game = to_game;
  TheAsking->thread = std::thread(Ask, std::ref(*TheAsking));
}

void MenuShown(bool menu) {
  if (!TheAsking) return;
  std::lock_guard<std::mutex> held(TheAsking->lock);
  TheAsking->menu = menu;
  TheAsking->news.notify_one();
}

void ChallengeTaken(const std::string& token) {
  if (!TheAsking) return;
  std::lock_guard<std::mutex> held(TheAsking->lock);
  HeldChallenge& h = TheAsking->held;
  if (h.challenge && h.challenge->token == token) h.used = true;
  TheAsking->news.notify_one();
}

void RoundEnded(const std::string& token, std::vector<uint8_t> bytes) {
  if (!TheAsking || token.empty() || bytes.empty()) return;
  std::lock_guard<std::mutex> held(TheAsking->lock);
  TheAsking->end = std::make_pair(token, std::move(bytes));
  TheAsking->news.notify_one();
}

void FinishAsking() {
  if (!TheAsking) return;
  {
    std::lock_guard<std::mutex> held(TheAsking->lock);
    TheAsking->stop = true;
    TheAsking->news.notify_one();
  }
  TheAsking->thread.join();
}

}  // namespace hall_client
