// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall_client/desktop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "hall_client/outbox.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "replay/file.h"
#include "replay/recorder.h"

namespace hall_client {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The asking for challenges: a thread that keeps a fresh one at hand. Freed
// at the program's end once the thread is done; should it be in a request
// then, it is left, and the program ends around it.
struct Asking {
  std::string hall_url;
  std::mutex lock;
  std::condition_variable news;
  HeldChallenge held;
  // The mark of a round's end still to be sent: its token and the round's
  // bytes at its well's end.
  std::optional<std::pair<std::string, std::vector<uint8_t>>> end;
  bool menu = true;  // the title comes first, and a round may follow it soon
  bool stop = false;
  std::atomic<bool> done{false};
  std::thread thread;
};
Asking* TheAsking = nullptr;

// The token of the challenge the last round started from, or empty: it goes
// beside that round's replay. Only the game's thread touches it.
std::string RoundToken;

bool Sending = false;
std::string Folder;
std::string LastDropped;  // the recorder's last replay, once it went into the outbox
outside::GameNews RecorderNews;

// A reason from the hall goes into one line of ours.
std::string OneLine(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 300)) out += c < ' ' || c == 127 ? ' ' : static_cast<char>(c);
  return out;
}

void Ask(Asking& a) {
  bool failing = false;
  std::unique_lock<std::mutex> held(a.lock);
  for (;;) {
    a.news.wait(held, [&] { return a.stop || a.end || WantsAnother(a.held, SteadyMs(), a.menu); });
    if (a.stop) break;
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
        std::fprintf(stderr, "floksi: the hall did not hear the round's end (%s)\n", OneLine(why).c_str());
      held.lock();
      continue;
    }
    const int64_t asked = SteadyMs();
    held.unlock();
    Timeouts t;
    t.connect_ms = kChallengeWaitMs;
    t.whole_ms = kChallengeWaitMs;
    std::string why;
    std::optional<Challenge> c = FetchChallenge(a.hall_url, t, why);
    held.lock();
    if (a.stop) break;
    if (c) {
      a.held = HeldChallenge{c, asked, false};
      failing = false;
    } else {
      // Said once for a run of failures; the rounds meanwhile are the game's own.
      if (!failing)
        std::fprintf(stderr, "floksi: no challenge from the hall (%s); rounds are seeded as always until one comes\n",
                     OneLine(why).c_str());
      failing = true;
      a.news.wait_for(held, std::chrono::milliseconds(kChallengeRetryMs), [&] { return a.stop || a.end; });
      if (a.stop) break;
      continue;
    }
    // Wakes again when the one held grows old (the menu's news wakes it sooner).
    a.news.wait_for(held, std::chrono::milliseconds(kChallengeRenewMs),
                    [&] { return a.stop || a.end || WantsAnother(a.held, SteadyMs(), a.menu); });
  }
  a.done = true;
}

// The machine asks as each round starts: a fresh challenge's seed, taken by
// this round alone. Never waits but for the lock, which the thread holds only
// for moments.
bool TakeRoundSeed(uint32_t& seed) {
  RoundToken.clear();
  if (!TheAsking) return false;
  std::lock_guard<std::mutex> held(TheAsking->lock);
  HeldChallenge& h = TheAsking->held;
  if (!IsFresh(h, SteadyMs())) return false;
  h.used = true;
  seed = h.challenge->seed;
  RoundToken = h.challenge->token;
  TheAsking->news.notify_one();
  return true;
}

// The recorder has just kept a round's replay, or tried: a new one goes into
// the outbox too (a copy: cgaflk.replays/ keeps its own).
void DropNewReplay() {
  const std::string& path = LastReplayPath();
  if (!Sending || path.empty() || path == LastDropped || path.rfind(kReplayFolder, 0) != 0) return;
  LastDropped = path;
  std::vector<uint8_t> bytes;
  std::string why;
  if (ReadReplayBytes(path, bytes, why, kLargestRoundReplay) != ReplayRead::Ok) {
    std::fprintf(stderr, "floksi: %s cannot go to the hall: %s\n", path.c_str(), why.c_str());
    return;
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!DropIntoOutbox(Folder, name, bytes, RoundToken, why)) {
    std::fprintf(stderr, "floksi: the record's replay cannot go into %s: %s\n", Folder.c_str(),
                 why.c_str());
    return;
  }
  PokeSender();
}

void OnRoundEnds() {
  if (RecorderNews.round_ends) RecorderNews.round_ends();
  DropNewReplay();
}

// The well is full: a round that took a challenge tells the hall now, in the
// asking's thread, with the round as the recorder has just taken it down.
void OnPlayEnds() {
  if (RecorderNews.play_ends) RecorderNews.play_ends();
  const std::vector<uint8_t>& bytes = RoundEndIdentity();
  if (!TheAsking || RoundToken.empty() || bytes.empty()) return;
  std::pair<std::string, std::vector<uint8_t>> end{RoundToken, bytes};
  std::lock_guard<std::mutex> held(TheAsking->lock);
  TheAsking->end = std::move(end);
  TheAsking->news.notify_one();
}

}  // namespace

bool IsFresh(const HeldChallenge& held, int64_t now_ms) {
  return held.challenge && !held.used && now_ms >= held.asked_ms &&
         now_ms - held.asked_ms < kChallengeFreshMs;
}

bool WantsAnother(const HeldChallenge& held, int64_t now_ms, bool menu_shown) {
  if (!menu_shown) return false;
  return !held.challenge || held.used || now_ms < held.asked_ms ||
         now_ms - held.asked_ms >= kChallengeRenewMs;
}

void StartChallenges(const std::string& hall_url) {
  if (TheAsking || hall_url.empty()) return;
  TheAsking = new Asking;
  TheAsking->hall_url = hall_url;
  TheAsking->thread = std::thread(Ask, std::ref(*TheAsking));
  SetRoundSeedSource(TakeRoundSeed);
}

void ScreenShown(bool menu) {
  if (!TheAsking) return;
  std::lock_guard<std::mutex> held(TheAsking->lock);
  TheAsking->menu = menu;
  TheAsking->news.notify_one();
}

void SendNewRecords(const std::string& hall_url) {
  if (Sending || hall_url.empty()) return;
  Folder = OutboxFolder();
  if (Folder.empty()) {
    std::fprintf(stderr, "floksi: no place for the outbox (neither XDG_STATE_HOME nor HOME is an "
                         "absolute path); new records are not sent to the hall\n");
    return;
  }
  Sending = true;
  LastDropped = LastReplayPath();
  RecorderNews = outside::GameNewsHeard();
  outside::GameNews news = RecorderNews;
  news.round_ends = OnRoundEnds;
  news.play_ends = OnPlayEnds;
  outside::HearGameNews(news);
  StartSender(hall_url, Folder);
}

void AtProgramEnd() {
  if (Asking* a = TheAsking; a && a->thread.joinable()) {
    SetRoundSeedSource(nullptr);
    {
      std::lock_guard<std::mutex> held(a->lock);
      a->stop = true;
      a->news.notify_one();
    }
    // A request in flight gives up within kChallengeWaitMs; the end does not wait for it.
    for (int waited = 0; !a->done && waited < 50; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (a->done) {
      a->thread.join();
      TheAsking = nullptr;
      delete a;
    } else {
      a->thread.detach();  // its state stays: the program ends around it
    }
  }
  if (!Sending) return;
  DropNewReplay();
  StopSender();
}

int SubmitNow(const std::string& hall_url, const std::vector<std::string>& files) {
  int code = 0;
  for (const std::string& file : files) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (ReadReplayBytes(file, bytes, why, kLargestRoundReplay) != ReplayRead::Ok) {
      std::printf("%s: not sent: %s\n", file.c_str(), OneLine(why).c_str());
      code = 1;
      continue;
    }
    SubmitAnswer a = SubmitReplay(hall_url, bytes, std::string(), Timeouts{});
    if (a.sent == Sent::Acknowledged) {
      std::printf("%s: %s %s\n", file.c_str(), OneLine(a.id).c_str(), OneLine(a.state).c_str());
    } else {
      std::string later;
      if (a.retry_after_s >= 0) later = " (the hall asks to be tried again in " + std::to_string(a.retry_after_s) + " s)";
      std::printf("%s: %s: %s%s\n", file.c_str(), a.sent == Sent::Refused ? "refused" : "not sent",
                  OneLine(a.reason).c_str(), later.c_str());
      code = 1;
    }
    std::fflush(stdout);
  }
  return code;
}

}  // namespace hall_client
