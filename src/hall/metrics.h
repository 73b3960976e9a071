// SPDX-License-Identifier: GPL-2.0-or-later
// What the hall counts for its operator's scraper: `GET /metrics`, in
// Prometheus's text format. One count for the whole process: halls that
// share a database each count their own, and a scraper adds them up.
//
// The HTTP answers are counted on the path that serves the kept answers at
// hundreds of thousands a second, so nothing here takes a lock or allocates:
// each count is a relaxed atomic in a slot chosen by the route's and the
// status's index, and the threads count into slabs of their own (added up
// only when scraped), so that they do not fight over one cache line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace hall {

// An answer's route, as its pattern: a stranger's URL never becomes a
// label, so that the labels are these and no more.
enum class Route : std::uint8_t {
  submit,           // /api/replays
  replay,           // /api/replays/:id
  replay_file,      // /api/replays/:id/file
  tables,           // /api/tables
  challenge,        // /api/challenge
  challenge_end,    // /api/challenge/end
  health,           // /api/health
  moderation_list,  // /api/moderation
  moderate,         // /api/moderation/:id
  moderation_page,  // /moderation
  moderation_form,  // /moderation/:id
  front,            // /
  replay_page,      // /replay/:id
  play,             // /play/*
  metrics,          // /metrics
  unread,           // refused before it was read whole: no route yet
  other,            // any other path
  count
};
// The route of a decoded path (its query left out).
Route RouteOf(std::string_view path);
std::string_view RoutePattern(Route route);

// An HTTP answer given, and how long it took from its request's head read to
// its answer handed on.
void CountAnswer(Route route, int status, std::chrono::steady_clock::duration took);
// A request refused by the reading of its head (400, 413, 414, 431): it has no
// route, and its time is the client's.
void CountRefusal(int status);

// How a submission was answered.
enum class SubmissionAnswer : std::uint8_t {
  accepted,     // 202: new, queued
  known,        // 200: sent before
  refused,      // 400, 413: not a replay's shape
  limited,      // 429: its sender sent too many
  busy,         // 503: the queue is at its bound
  unavailable,  // 503: the database did not answer
  full,         // 503: the disk is full
  failed,       // 500
  count
};
void CountSubmission(SubmissionAnswer answer);

// A verdict stored: its state ("listed", "held", "refused") and trust
// ("verified", "witnessed", or none).
void CountVerdict(std::string_view state, std::string_view trust);
// A verification's wall time, whatever it ended in.
void CountVerification(std::chrono::steady_clock::duration took);
// A verifier ended by one of its limits ("cpu", "memory", "wall", "output",
// "file") or killed from outside ("outside").
void CountVerifierKilled(std::string_view by);

enum class StoreError : std::uint8_t { unavailable, full, failed, count };
void CountStoreError(StoreError kind);
// The store's reconnections are counted by the engine that makes them
// (store.h: CountStoreReconnection), below the metrics.

// A connection counted open for as long as this lives (moved with its socket).
class OpenConnection {
 public:
  OpenConnection() = default;
  OpenConnection(OpenConnection&& other) noexcept : open_(std::exchange(other.open_, false)) {}
  OpenConnection& operator=(OpenConnection&& other) noexcept {
    if (this != &other) {
      Close();
      open_ = std::exchange(other.open_, false);
    }
    return *this;
  }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  ~OpenConnection() { Close(); }
  void Open();
  void Close();

 private:
  bool open_ = false;
};

// What the scrape reads from the database itself; `known` false when it
// could not be read (then these are left out).
struct QueueFigures {
  bool known = false;
  std::size_t jobs = 0;            // waiting or being verified
  std::int64_t oldest_age_ms = 0;  // of the oldest of them; 0 when none
};
// The whole scrape, in Prometheus's text format (version 0.0.4).
std::string MetricsText(const QueueFigures& queue);
inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace hall
