// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall_client/desktop.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "hall_client/outbox.h"
#include "platform/pc/outside.h"
#include "replay/file.h"
#include "replay/recorder.h"

namespace hall_client {

namespace {

// The one challenge request under way. Its thread fills in `challenge` and `why` without a lock,
// so they may be read only after the join in TakeChallenge.
struct Asking {
  std::thread thread;
  std::optional<Challenge> challenge;
  std::string why;
};
Asking* TheAsking = nullptr;

bool Sending = false;
std::string Folder;
std::string Token;
std::string LastDropped;  // the recorder's last replay, once it went into the outbox
outside::GameNews RecorderNews;

// A reason from the hall goes into one line of ours.
std::string OneLine(const std::string& text) {
  // Bytes from 128 up pass unchanged, so UTF-8 survives; a newline becomes a space.
  std::string out;
  for (unsigned char c : text.substr(0, 300)) out += c < ' ' || c == 127 ? ' ' : static_cast<char>(c);
  return out;
}

// The recorder has just kept a round's replay, or tried: a new one goes into
// the outbox too (a copy: cgaflk.replays/ keeps its own).
void DropNewReplay() {
  const std::string& path = LastReplayPath();
  if (!Sending || path.empty() || path == LastDropped || path.rfind(kReplayFolder, 0) != 0) return;
  // Noted before the read: a replay that fails below is reported once, not tried again at the next
  // round's end or at the program's.
  LastDropped = path;
  std::vector<uint8_t> bytes;
  std::string why;
  if (ReadReplayBytes(path, bytes, why, kLargestRoundReplay) != ReplayRead::Ok) {
    std::fprintf(stderr, "floksi: %s cannot go to the hall: %s\n", path.c_str(), why.c_str());
    return;
  }
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0: the whole path is then the name.
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!DropIntoOutbox(Folder, name, bytes, Token, why)) {
    std::fprintf(stderr, "floksi: the record's replay cannot go into %s: %s\n", Folder.c_str(),
                 why.c_str());
    return;
  }
  PokeSender();
}

// The earlier listener goes first, so that a replay it keeps is already the one LastReplayPath
// names when DropNewReplay looks.
void OnRoundEnds() {
  if (RecorderNews.round_ends) RecorderNews.round_ends();
  DropNewReplay();
}

}  // namespace

void AskForChallenge(const std::string& hall_url) {
  if (TheAsking || hall_url.empty()) return;
  TheAsking = new Asking;
  // The address is copied because the thread outlives this call; `a` stays valid until
  // TakeChallenge has joined the thread and deletes it.
  TheAsking->thread = std::thread([hall_url, a = TheAsking] {
    Timeouts t;
    t.connect_ms = kChallengeWaitMs;
    t.whole_ms = kChallengeWaitMs;
    a->challenge = FetchChallenge(hall_url, t, a->why);
  });
}

// Blocks until the request ends, and gives its answer once: a second call finds no request and
// returns nothing.
std::optional<Challenge> TakeChallenge() {
  if (!TheAsking) return std::nullopt;
  // The request itself gives up after kChallengeWaitMs.
  TheAsking->thread.join();
  std::optional<Challenge> c = TheAsking->challenge;
  if (!c) std::fprintf(stderr, "floksi: no challenge from the hall (%s); the clock seeds the game\n",
                       OneLine(TheAsking->why).c_str());
  delete TheAsking;
  TheAsking = nullptr;
  return c;
}

void SendNewRecords(const std::string& hall_url, const std::optional<Challenge>& challenge) {
  if (Sending || hall_url.empty()) return;
  Folder = OutboxFolder();
  if (Folder.empty()) {
    std::fprintf(stderr, "floksi: no place for the outbox (neither XDG_STATE_HOME nor HOME is an "
                         "absolute path); new records are not sent to the hall\n");
    return;
  }
  Sending = true;
  Token = challenge ? challenge->token : std::string();
  // A replay kept before sending began counts as dropped already, so only later ones go out.
  LastDropped = LastReplayPath();
  RecorderNews = outside::GameNewsHeard();
  // A copy with one hook replaced: the other hooks stay as they were, and OnRoundEnds passes the
  // round's end on.
  outside::GameNews news = RecorderNews;
  news.round_ends = OnRoundEnds;
  outside::HearGameNews(news);
  StartSender(hall_url, Folder);
}

void AtProgramEnd() {
  if (!Sending) return;
  // Catches a replay kept since the last round's end, while the sender still runs; one already
  // dropped is skipped by its path.
  DropNewReplay();
  StopSender();
}

// Sends the files one by one, without a challenge's token and past any failure; returns 1 if at
// least one was not acknowledged, else 0.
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
    // The next request may take up to 30 seconds, so this file's line is shown first.
    std::fflush(stdout);
  }
  return code;
}

}  // namespace hall_client
