// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/metrics.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>

#include "hall/store.h"

namespace hall {
namespace {

using Count = std::atomic<std::uint64_t>;
// Each count stands alone and no other data is published through it, so atomic adding is enough. A
// scrape may see one count of an answer already raised and another not yet.
constexpr auto kRelaxed = std::memory_order_relaxed;

// Indexed by the value of Route, so the order here must follow the enumerators: a new route needs
// its pattern at the same place.
constexpr std::array<std::string_view, static_cast<std::size_t>(Route::count)> kRoutePatterns = {
    "/api/replays",
    "/api/replays/:id",
    "/api/replays/:id/file",
    "/api/tables",
    "/api/challenge",
    "/api/challenge/end",
    "/api/health",
    "/api/moderation",
    "/api/moderation/:id",
    "/moderation",
    "/moderation/:id",
    "/",
    "/replay/:id",
    "/play/*",
    "/metrics",
    "unread",
    "other"};

// The statuses the hall gives, each a slot of its own; any other falls in
// the last, written as "other".
constexpr std::array<int, 20> kStatuses = {200, 201, 202, 204, 301, 303, 304, 400, 401, 403,
                                           404, 405, 409, 413, 414, 429, 431, 500, 503, 0};
// The 0 at the end of kStatuses only holds this slot's place; it is not looked up as a status, and
// MetricsText writes "other" for it.
constexpr std::size_t kOtherStatus = kStatuses.size() - 1;

constexpr std::size_t StatusSlot(int status) {
  for (std::size_t i = 0; i < kOtherStatus; ++i)
    if (kStatuses[i] == status) return i;
  // So 404 gives slot 10, and 418, which is not in the list, gives 19.
  return kOtherStatus;
}

// A table from status to slot, made at compile time: no search per answer.
constexpr std::array<std::uint8_t, 600> MakeStatusSlots() {
  std::array<std::uint8_t, 600> slots{};
  for (std::size_t s = 0; s < slots.size(); ++s)
    slots[s] = static_cast<std::uint8_t>(StatusSlot(static_cast<int>(s)));
  return slots;
}
constexpr std::array<std::uint8_t, 600> kStatusSlots = MakeStatusSlots();

std::size_t SlotOf(int status) {
  // The table covers 0 to 599; the test keeps a status outside that range from reading past it.
  return status >= 0 && static_cast<std::size_t>(status) < kStatusSlots.size()
             ? kStatusSlots[static_cast<std::size_t>(status)]
             : kOtherStatus;
}

// Bounds of the buckets, in seconds (Prometheus's `le`), +Inf past the last.
constexpr std::array<double, 14> kAnswerBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                  0.1,    0.25,  0.5,    1,     2.5,  5,     10};
constexpr std::array<double, 11> kVerifyBounds = {0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

template <std::size_t N>
std::size_t BucketOf(const std::array<double, N>& bounds, double seconds) {
  // Bounds are inclusive, as `le` asks: 0.005 s and 0.003 s both fall in the answer bucket of
  // 0.005, slot 3, while 11 s passes every bound and gets slot 14.
  std::size_t i = 0;
  while (i < N && seconds > bounds[i]) ++i;
  return i;  // N: +Inf
}

constexpr std::size_t kRoutes = static_cast<std::size_t>(Route::count);

// One thread's share of the HTTP counts: a thread counts into its own slab,
// so that threads answering at once write to lines of memory of their own.
struct alignas(64) HttpSlab {
  std::array<std::array<Count, kStatuses.size()>, kRoutes> answers{};
  // Each bucket holds just its own answers here; Histogram adds them up to the cumulative counts
  // when the text is written. The extra one is +Inf.
  std::array<std::array<Count, kAnswerBounds.size() + 1>, kRoutes> buckets{};
  std::array<Count, kRoutes> nanoseconds{};
};
constexpr std::size_t kSlabs = 16;
std::array<HttpSlab, kSlabs> g_http;
std::atomic<std::size_t> g_next_slab{0};

HttpSlab& MySlab() {
  // A thread takes its slab at its first count and keeps it. The seventeenth shares with the
  // first, which is why the counts are atomic all the same. The slabs outlive the threads, so a
  // thread's end loses nothing from the totals.
  thread_local HttpSlab& mine = g_http[g_next_slab.fetch_add(1, kRelaxed) % kSlabs];
  return mine;
}

struct Counts {
  std::array<Count, static_cast<std::size_t>(SubmissionAnswer::count)> submissions{};
  // The indexes are places in kStates and kTrusts, so both dimensions must keep to the lengths and
  // order of those lists.
  std::array<std::array<Count, 3>, 3> verdicts{};  // state, trust
  std::array<Count, kVerifyBounds.size() + 1> verify_buckets{};
  Count verify_nanoseconds{0};
  std::array<Count, 6> killed{};
  std::array<Count, static_cast<std::size_t>(StoreError::count)> store_errors{};
  // Signed, unlike the other counts, because it goes down as well as up.
  std::atomic<std::int64_t> open_connections{0};
};
Counts g_counts;

// MetricsText reads count `i` under name `i`, so this list must keep the order of
// SubmissionAnswer's values.
constexpr std::array<std::string_view, 8> kSubmissionAnswers = {
    "accepted", "known", "refused", "limited", "busy", "unavailable", "full", "failed"};
constexpr std::array<std::string_view, 3> kStates = {"listed", "held", "refused"};
constexpr std::array<std::string_view, 3> kTrusts = {"verified", "witnessed", "none"};
constexpr std::array<std::string_view, 6> kKilledBy = {"cpu",    "memory", "wall",
                                                       "output", "file",   "outside"};
constexpr std::array<std::string_view, 3> kStoreErrors = {"unavailable", "full", "failed"};

template <std::size_t N>
std::size_t IndexIn(const std::array<std::string_view, N>& names, std::string_view name,
                    std::size_t otherwise) {
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  // The caller chooses what an unknown name means: the list's size when it wants to drop it, or a
  // real slot to count it there.
  return otherwise;
}

double Seconds(std::uint64_t nanoseconds) {
  return static_cast<double>(nanoseconds) / 1e9;
}

std::uint64_t NanosecondsOf(std::chrono::steady_clock::duration took) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(took).count();
  // A negative time turned unsigned would be an enormous number and would spoil the running sum,
  // so it counts as zero.
  return ns < 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// The text of a scrape, line by line.
class Text {
 public:
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    // The HELP and TYPE lines come once for a family, ahead of its samples, so this is called
    // before the loop that writes them.
    Append("# HELP ").Append(name).Append(" ").Append(help).Append("\n");
    Append("# TYPE ").Append(name).Append(" ").Append(type).Append("\n");
  }
  Text& Append(std::string_view s) {
    out_.append(s);
    return *this;
  }
  // A bound as it was written ("0.0025"); a sum to the nanosecond.
  Text& Number(double value, bool bound = false) {
    char text[32];
    // "%g" drops trailing zeros, so a bound of 10 is written "10"; the nine decimals of a sum are
    // its nanoseconds.
    std::snprintf(text, sizeof text, bound ? "%g" : "%.9f", value);
    return Append(text);
  }
  Text& Whole(std::uint64_t value) { return Append(std::to_string(value)); }
  // Moves the text out, so it is the last call made on a Text.
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

// One histogram's series of one set of labels: `labels` is either empty or
// `name="value",` ready to go before `le`.
template <std::size_t N>
void Histogram(Text& t, std::string_view name, std::string_view labels,
               const std::array<double, N>& bounds, const std::array<std::uint64_t, N + 1>& buckets,
               std::uint64_t nanoseconds) {
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i <= N; ++i) {
    // Prometheus wants each bucket to include the smaller ones: counts of 2, 1 and 0 are written
    // as 2, 3 and 3. The last, +Inf, is therefore the number of all observations.
    cumulative += buckets[i];
    t.Append(name).Append("_bucket{").Append(labels).Append("le=\"");
    if (i < N)
      t.Number(bounds[i], true);
    else
      t.Append("+Inf");
    t.Append("\"} ").Whole(cumulative).Append("\n");
  }
  // Without `le` after them the labels must lose their closing comma: `route="/",` becomes
  // `route="/"`.
  std::string_view bare = labels.empty() ? labels : labels.substr(0, labels.size() - 1);
  t.Append(name).Append("_sum");
  if (!bare.empty()) t.Append("{").Append(bare).Append("}");
  t.Append(" ").Number(Seconds(nanoseconds)).Append("\n");
  t.Append(name).Append("_count");
  if (!bare.empty()) t.Append("{").Append(bare).Append("}");
  // Taken from the buckets and not from a counter of its own, so it equals the +Inf bucket even
  // while other threads are counting.
  t.Append(" ").Whole(cumulative).Append("\n");
}

}  // namespace

Route RouteOf(std::string_view path) {
  auto after = [&](std::string_view prefix, std::string_view& rest) {
    // `rest` is set only when the prefix matches.
    if (path.substr(0, prefix.size()) != prefix) return false;
    rest = path.substr(prefix.size());
    return true;
  };
  // The two asked for most first: the front page and the tables.
  if (path == "/") return Route::front;
  if (path == "/api/tables") return Route::tables;
  std::string_view rest;
  if (path == "/api/replays") return Route::submit;
  if (after("/api/replays/", rest)) {
    constexpr std::string_view kFile = "/file";
    // Something must stand before "/file": "/api/replays/12/file" is the file of a replay, but
    // "/api/replays//file" falls to Route::replay. The id itself is not checked here.
    return rest.size() > kFile.size() && rest.substr(rest.size() - kFile.size()) == kFile
               ? Route::replay_file
               : Route::replay;
  }
  if (path == "/api/challenge") return Route::challenge;
  if (path == "/api/challenge/end") return Route::challenge_end;
  if (path == "/api/health") return Route::health;
  if (path == "/api/moderation") return Route::moderation_list;
  if (after("/api/moderation/", rest)) return Route::moderate;
  if (path == "/moderation") return Route::moderation_page;
  if (after("/moderation/", rest)) return Route::moderation_form;
  if (after("/replay/", rest)) return Route::replay_page;
  if (path == "/play" || after("/play/", rest)) return Route::play;
  if (path == "/metrics") return Route::metrics;
  // Unknown paths share one route, so that made-up addresses cannot add series to the metrics
  // without end.
  return Route::other;
}

std::string_view RoutePattern(Route route) {
  const auto i = static_cast<std::size_t>(route);
  // Ends after one step, as Route::other has a pattern of its own.
  if (i >= kRoutePatterns.size()) return RoutePattern(Route::other);
  return kRoutePatterns[i];
}

void CountAnswer(Route route, int status, std::chrono::steady_clock::duration took) {
  // A value past the routes lands in the last slot, whose pattern is "other", instead of beyond
  // the arrays.
  const auto r = std::min(static_cast<std::size_t>(route), kRoutes - 1);
  HttpSlab& slab = MySlab();
  slab.answers[r][SlotOf(status)].fetch_add(1, kRelaxed);
  const std::uint64_t ns = NanosecondsOf(took);
  // Bucket and sum are fed from the same clamped `ns`, so a negative time is zero in both.
  slab.buckets[r][BucketOf(kAnswerBounds, Seconds(ns))].fetch_add(1, kRelaxed);
  slab.nanoseconds[r].fetch_add(ns, kRelaxed);
}

void CountRefusal(int status) {
  // Only the answer is counted: with no head read there is no time to measure, so nothing goes
  // into the buckets.
  MySlab().answers[static_cast<std::size_t>(Route::unread)][SlotOf(status)].fetch_add(1, kRelaxed);
}

void CountSubmission(SubmissionAnswer answer) {
  const auto i = static_cast<std::size_t>(answer);
  if (i < g_counts.submissions.size()) g_counts.submissions[i].fetch_add(1, kRelaxed);
}

void CountVerdict(std::string_view state, std::string_view trust) {
  const std::size_t s = IndexIn(kStates, state, kStates.size());
  // An unknown state is dropped, while an empty or unknown trust is counted in slot 2, "none".
  if (s == kStates.size()) return;
  g_counts.verdicts[s][IndexIn(kTrusts, trust.empty() ? "none" : trust, 2)].fetch_add(1, kRelaxed);
}

void CountVerification(std::chrono::steady_clock::duration took) {
  const std::uint64_t ns = NanosecondsOf(took);
  g_counts.verify_buckets[BucketOf(kVerifyBounds, Seconds(ns))].fetch_add(1, kRelaxed);
  g_counts.verify_nanoseconds.fetch_add(ns, kRelaxed);
}

void CountVerifierKilled(std::string_view by) {
  const std::size_t i = IndexIn(kKilledBy, by, kKilledBy.size());
  if (i < kKilledBy.size()) g_counts.killed[i].fetch_add(1, kRelaxed);
}

void CountStoreError(StoreError kind) {
  const auto i = static_cast<std::size_t>(kind);
  if (i < g_counts.store_errors.size()) g_counts.store_errors[i].fetch_add(1, kRelaxed);
}

void OpenConnection::Open() {
  // The flag makes a second Open or Close without effect, so one object moves the gauge by one at
  // most.
  if (open_) return;
  open_ = true;
  g_counts.open_connections.fetch_add(1, kRelaxed);
}

void OpenConnection::Close() {
  if (!open_) return;
  open_ = false;
  g_counts.open_connections.fetch_sub(1, kRelaxed);
}

std::string MetricsText(const QueueFigures& queue) {
  Text t;
  t.Family("floksi_hall_submissions_total", "counter",
           "Replays sent to this hall, by how each was answered.");
  for (std::size_t i = 0; i < kSubmissionAnswers.size(); ++i)
    t.Append("floksi_hall_submissions_total{answer=\"")
        .Append(kSubmissionAnswers[i])
        .Append("\"} ")
        .Whole(g_counts.submissions[i].load(kRelaxed))
        .Append("\n");

  t.Family("floksi_hall_verdicts_total", "counter",
           "Verdicts this hall's workers stored, by state and trust.");
  for (std::size_t s = 0; s < kStates.size(); ++s)
    for (std::size_t k = 0; k < kTrusts.size(); ++k) {
      // A refused replay has no trust; a listed or held one always has.
      if ((s == 2) != (k == 2)) continue;
      // Five of the nine pairs get here: listed and held with verified or witnessed, and refused
      // with none. They are written even at 0.
      t.Append("floksi_hall_verdicts_total{state=\"")
          .Append(kStates[s])
          .Append("\",trust=\"")
          .Append(kTrusts[k])
          .Append("\"} ")
          .Whole(g_counts.verdicts[s][k].load(kRelaxed))
          .Append("\n");
    }

  // With the figures not known both gauges are left out: a 0 would read as an empty queue.
  if (queue.known) {
    t.Family("floksi_hall_queue_jobs", "gauge",
             "Replays waiting or being verified, in the whole database.");
    t.Append("floksi_hall_queue_jobs ").Whole(queue.jobs).Append("\n");
    t.Family("floksi_hall_queue_oldest_age_seconds", "gauge",
             "How long ago the oldest replay waiting or being verified was received; 0 when none.");
    t.Append("floksi_hall_queue_oldest_age_seconds ")
        .Number(static_cast<double>(queue.oldest_age_ms < 0 ? 0 : queue.oldest_age_ms) / 1000.0)
        .Append("\n");
  }

  t.Family("floksi_hall_verify_seconds", "histogram", "Wall time of this hall's verifications.");
  // Copied into plain numbers first, so that Histogram works on one fixed set of buckets while the
  // workers go on counting.
  std::array<std::uint64_t, kVerifyBounds.size() + 1> verify{};
  for (std::size_t i = 0; i < verify.size(); ++i)
    verify[i] = g_counts.verify_buckets[i].load(kRelaxed);
  Histogram(t, "floksi_hall_verify_seconds", "", kVerifyBounds, verify,
            g_counts.verify_nanoseconds.load(kRelaxed));

  t.Family("floksi_hall_verifiers_killed_total", "counter",
           "Verifiers ended by one of their limits, or killed from outside (by=\"outside\").");
  for (std::size_t i = 0; i < kKilledBy.size(); ++i)
    t.Append("floksi_hall_verifiers_killed_total{by=\"")
        .Append(kKilledBy[i])
        .Append("\"} ")
        .Whole(g_counts.killed[i].load(kRelaxed))
        .Append("\n");

  // The HTTP counts: every slab added up. A route and status never answered
  // is left out, as Prometheus takes an absent series for none yet.
  std::array<std::array<std::uint64_t, kStatuses.size()>, kRoutes> answers{};
  std::array<std::array<std::uint64_t, kAnswerBounds.size() + 1>, kRoutes> buckets{};
  std::array<std::uint64_t, kRoutes> nanoseconds{};
  for (const HttpSlab& slab : g_http)
    for (std::size_t r = 0; r < kRoutes; ++r) {
      for (std::size_t s = 0; s < kStatuses.size(); ++s)
        answers[r][s] += slab.answers[r][s].load(kRelaxed);
      for (std::size_t b = 0; b < buckets[r].size(); ++b)
        buckets[r][b] += slab.buckets[r][b].load(kRelaxed);
      // The sum is read apart from the buckets, so it may be an answer ahead of them or behind
      // when threads are counting during the scrape.
      nanoseconds[r] += slab.nanoseconds[r].load(kRelaxed);
    }
  t.Family("floksi_hall_http_answers_total", "counter",
           "HTTP answers, by route (its pattern) and status; route=\"unread\" for requests refused "
           "before "
           "their head was read whole.");
  for (std::size_t r = 0; r < kRoutes; ++r)
    for (std::size_t s = 0; s < kStatuses.size(); ++s) {
      if (answers[r][s] == 0) continue;
      t.Append("floksi_hall_http_answers_total{route=\"")
          .Append(kRoutePatterns[r])
          .Append("\",status=\"")
          .Append(s == kOtherStatus ? std::string("other") : std::to_string(kStatuses[s]))
          .Append("\"} ")
          .Whole(answers[r][s])
          .Append("\n");
    }
  t.Family("floksi_hall_http_answer_seconds", "histogram",
           "Time from a request's head read to its answer handed to the connection, by route.");
  for (std::size_t r = 0; r < kRoutes; ++r) {
    std::uint64_t any = 0;
    for (std::uint64_t b : buckets[r]) any += b;
    // Judged by the buckets and not the sum, as an answer timed at zero nanoseconds still counts.
    // Routes without a timed answer get no histogram.
    if (any == 0) continue;
    // The closing comma is what Histogram expects: it puts `le` right after it.
    const std::string labels = "route=\"" + std::string(kRoutePatterns[r]) + "\",";
    Histogram(t, "floksi_hall_http_answer_seconds", labels, kAnswerBounds, buckets[r],
              nanoseconds[r]);
  }

  t.Family("floksi_hall_store_errors_total", "counter",
           "Calls of the database that failed: unavailable (not answering), full (no space), "
           "failed (anything "
           "else).");
  for (std::size_t i = 0; i < kStoreErrors.size(); ++i)
    t.Append("floksi_hall_store_errors_total{kind=\"")
        .Append(kStoreErrors[i])
        .Append("\"} ")
        .Whole(g_counts.store_errors[i].load(kRelaxed))
        .Append("\n");
  t.Family("floksi_hall_store_reconnections_total", "counter",
           "Connections to PostgreSQL that its server dropped, made again at the next call.");
  // This count is kept by the store, not in `g_counts`.
  t.Append("floksi_hall_store_reconnections_total ")
      .Whole(StoreReconnections())
      .Append("\n");

  t.Family("floksi_hall_open_connections", "gauge", "HTTP connections open now.");
  const std::int64_t open = g_counts.open_connections.load(kRelaxed);
  t.Append("floksi_hall_open_connections ")
      .Whole(open < 0 ? 0 : static_cast<std::uint64_t>(open))
      .Append("\n");
  return t.Take();
}

}  // namespace hall
