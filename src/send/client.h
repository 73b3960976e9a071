// SPDX-License-Identifier: GPL-2.0-or-later
// Talking to a hall of fame over HTTP, through libcurl: asking for a
// challenge, marking a round's end, and sending a replay. Only floksi-send
// links it: the game itself loads no network library. The address is the player's `hall`
// setting; every request goes to it with one of our own fixed paths after it,
// and to nowhere else (no redirect is followed).
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "hall_client/challenge.h"

namespace hall_client {

// Once, before any other thread of ours talks to a hall (libcurl's own start).
void StartUp();

// How long a request may take: to connect, and all of it.
struct Timeouts {
  long connect_ms = 5000;
  long whole_ms = 30000;
};

// GET URL/api/challenge; nothing (and why) when the hall gives none in time.
std::optional<Challenge> FetchChallenge(const std::string& hall_url, const Timeouts& timeouts,
                                        std::string& why);

// What became of a replay sent to the hall.
enum class Sent {
  Acknowledged,  // 200 or 202: the hall has it, with an id and a state
  Refused,       // 400 or 413: the hall will never take it
  Later,         // busy, down, or an answer we cannot read: try again later
};
struct SubmitAnswer {
  Sent sent = Sent::Later;
  long status = 0;         // the HTTP status; 0 when there was no answer
  std::string id, state;   // acknowledged
  std::string reason;      // refused or later: the hall's words, or what went wrong
  std::string body;        // the hall's answer as it came (kept beside a refused replay)
  long retry_after_s = -1;  // later: the hall's Retry-After, when it gave one
};
// A request that another thread can end at once: it sets `stop` and writes a
// byte into the pipe whose reading end is `wake_fd`, which the request waits
// on beside its connection. The bytes are read away (`woken` notes that some
// came), so that a wake-up for other news is not lost on the way.
struct Interrupt {
  const std::atomic<bool>* stop = nullptr;
  int wake_fd = -1;
  bool woken = false;
};

// POST URL/api/replays with the bytes, and the challenge's token when the
// round was seeded by one. Ended early, as Later, when `interrupt` says stop.
SubmitAnswer SubmitReplay(const std::string& hall_url, std::span<const uint8_t> bytes,
                          const std::string& token, const Timeouts& timeouts,
                          Interrupt* interrupt = nullptr);

// POST URL/api/challenge/end with the round's bytes as they stood when its
// well filled (replay/recorder.h's RoundEndIdentity) and the token of the
// challenge the round took: the hall notes the moment, so that the time a
// player takes over the record's name does not count against the round.
// True when the hall took it; otherwise why not.
bool SendRoundEnd(const std::string& hall_url, const std::string& token, std::span<const uint8_t> bytes,
                  const Timeouts& timeouts, std::string& why);

// The hall's address with one of our paths after it: "https://h/x" and
// "/api/replays" give "https://h/x/api/replays".
std::string Endpoint(const std::string& hall_url, const char* path);

}  // namespace hall_client
