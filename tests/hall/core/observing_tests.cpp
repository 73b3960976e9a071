// SPDX-License-Identifier: GPL-2.0-or-later
// What the hall tells its operator: the scrape of GET /metrics through
// Handle, who may read it, and the log's lines (quoting, addresses, noise).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hall/log.h"
#include "hall/metrics.h"
#include "hall_fixture.h"

namespace {

using hall_test::Get;
using hall_test::Post;
using hall_test::ReplayOf;
using hall_test::SendAndWait;
using hall_test::TempDir;

struct MeteredHall {
  TempDir dir;
  std::unique_ptr<hall::Hall, void (*)(hall::Hall*)> hall{nullptr, nullptr};
  explicit MeteredHall(bool metrics, hall::VerifyFunction verify = hall_test::VerdictCarried) {
    hall::HallOptions options;
    options.db = dir.Db();
    options.workers = 1;
    options.metrics = metrics;
    options.trusted_proxies = {"10.0.0.7"};
    hall = hall::OpenHallWith(options, std::move(verify));
  }
  hall::Response Scrape(const std::string& peer = "127.0.0.1") {
    hall::Request r = Get("/metrics");
    r.peer = peer;
    return hall::Handle(*hall, r);
  }
  // The value of one series, e.g. `floksi_hall_submissions_total{answer="accepted"}`; -1 when
  // absent.
  double Value(const std::string& series) {
    const std::string text = Scrape().body;
    const std::string start = series + " ";
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      if (text.compare(at, start.size(), start) == 0)
        return std::stod(text.substr(at + start.size(), end - at));
      at = end + 1;
    }
    return -1;
  }
};

TEST(HallMetrics, OnlyTheOperatorsScraperSeesThem) {
  struct Case {
    const char* name;
    bool on;
    std::string peer;
    const char* forwarded_for;
    int status;
  };
  const Case cases[] = {
      {"off by default, even on the loopback", false, "127.0.0.1", nullptr, 404},
      {"the loopback", true, "127.0.0.1", nullptr, 200},
      {"another loopback address", true, "127.0.0.2", nullptr, 200},
      {"IPv6's loopback", true, "::1", nullptr, 200},
      {"the loopback as an IPv4-mapped address", true, "::ffff:127.0.0.1", nullptr, 200},
      {"a trusted proxy asking for itself", true, "10.0.0.7", nullptr, 200},
      {"a stranger", true, "203.0.113.9", nullptr, 404},
      {"a stranger naming the loopback as who it is", true, "203.0.113.9", "127.0.0.1", 404},
      {"a stranger through the trusted proxy", true, "10.0.0.7", "203.0.113.9", 404},
      {"a stranger through a proxy on the loopback", true, "127.0.0.1", "203.0.113.9", 404},
  };
  MeteredHall off(false), on(true);
  for (const Case& c : cases) {
    hall::Request r = Get("/metrics");
    r.peer = c.peer;
    if (c.forwarded_for) r.headers["x-forwarded-for"] = c.forwarded_for;
    hall::Response answer = hall::Handle(*(c.on ? on : off).hall, r);
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.status == 404) {
      // As if there were no such page: the answer of any unknown path.
      EXPECT_EQ(answer.body, hall::Handle(*on.hall, Get("/no-such-page")).body) << c.name;
    } else {
      EXPECT_EQ(answer.content_type, hall::kMetricsContentType) << c.name;
      EXPECT_NE(answer.body.find("# TYPE floksi_hall_submissions_total counter\n"),
                std::string::npos)
          << c.name;
    }
  }
  hall::Request post = Post("/metrics", "");
  EXPECT_EQ(hall::Handle(*on.hall, post).status, 405);
}

TEST(HallMetrics, TheCountsFollowWhatTheHallDoes) {
  MeteredHall h(true);
  const std::string accepted = R"(floksi_hall_submissions_total{answer="accepted"})";
  const std::string known = R"(floksi_hall_submissions_total{answer="known"})";
  const std::string refused = R"(floksi_hall_submissions_total{answer="refused"})";
  const std::string listed = R"(floksi_hall_verdicts_total{state="listed",trust="witnessed"})";
  const std::string held = R"(floksi_hall_verdicts_total{state="held",trust="verified"})";
  const std::string verified = "floksi_hall_verify_seconds_count";
  const double before[] = {h.Value(accepted), h.Value(known), h.Value(refused),
                           h.Value(listed),   h.Value(held),  h.Value(verified)};
  for (double v : before) ASSERT_GE(v, 0);
  SendAndWait(*h.hall, ReplayOf("speed", 4000, "ANNA", "listed", "witnessed"));
  const std::string twice = ReplayOf("score", 900, "BORIS", "held");
  SendAndWait(*h.hall, twice);
  EXPECT_EQ(hall::Handle(*h.hall, Post("/api/replays", twice)).status, 200);
  EXPECT_EQ(hall::Handle(*h.hall, Post("/api/replays", "not a replay")).status, 400);
  // A worker counts its verdict once stored, a moment after the state shows it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (h.Value(listed) - before[3] + h.Value(held) - before[4] < 2 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(h.Value(accepted) - before[0], 2);
  EXPECT_EQ(h.Value(known) - before[1], 1);
  EXPECT_EQ(h.Value(refused) - before[2], 1);
  EXPECT_EQ(h.Value(listed) - before[3], 1);
  EXPECT_EQ(h.Value(held) - before[4], 1);
  EXPECT_EQ(h.Value(verified) - before[5], 2);
  EXPECT_EQ(h.Value("floksi_hall_queue_jobs"), 0);
}

TEST(HallMetrics, TheQueueIsReadFromTheDatabase) {
  // No worker: what is sent waits, and ages by the database's clock.
  TempDir dir;
  hall::HallOptions options;
  options.db = dir.Db();
  options.workers = 0;
  options.metrics = true;
  auto h = hall::OpenHallWith(options, hall_test::VerdictCarried);
  std::string first;
  for (int i = 0; i < 3; ++i) {
    hall::Response sent =
        hall::Handle(*h, Post("/api/replays", ReplayOf("speed", 4000 + i, "ANNA")));
    ASSERT_EQ(sent.status, 202);
    if (i == 0) first = hall_test::Body(sent).value("id", "");
  }
  hall::StoreOf(*h).SetReceivedMsForTest(first, hall::StoreOf(*h).NowMs() - 90000);
  const std::string text = hall::Handle(*h, Get("/metrics")).body;
  EXPECT_NE(text.find("\nfloksi_hall_queue_jobs 3\n"), std::string::npos) << text;
  const std::size_t at = text.find("\nfloksi_hall_queue_oldest_age_seconds ");
  ASSERT_NE(at, std::string::npos);
  const double age =
      std::stod(text.substr(at + std::string("\nfloksi_hall_queue_oldest_age_seconds ").size()));
  EXPECT_GE(age, 90);
  EXPECT_LT(age, 200);
}

TEST(HallMetrics, VerifiersKilledAreCountedByWhatKilledThem) {
  std::atomic<int> calls{0};
  // The first verification is killed from outside (no verdict: queued
  // again), the second ends at the CPU limit, as VerifyInChild says them.
  MeteredHall h(true, [&calls](std::span<const std::uint8_t>, const std::optional<hall::Witness>&) {
    hall::HallVerdict v;
    v.reason = "a limit";
    v.killed_by = calls++ == 0 ? "outside" : "cpu";
    v.no_verdict = v.killed_by == "outside";
    return v;
  });
  const double outside = h.Value(R"(floksi_hall_verifiers_killed_total{by="outside"})");
  const double cpu = h.Value(R"(floksi_hall_verifiers_killed_total{by="cpu"})");
  SendAndWait(*h.hall, ReplayOf("speed", 4000, "ANNA"));
  EXPECT_EQ(h.Value(R"(floksi_hall_verifiers_killed_total{by="outside"})") - outside, 1);
  EXPECT_EQ(h.Value(R"(floksi_hall_verifiers_killed_total{by="cpu"})") - cpu, 1);
  const std::string refused = R"(floksi_hall_verdicts_total{state="refused",trust="none"})";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (h.Value(refused) < 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(h.Value(refused), 1);
}

TEST(HallMetrics, RoutesAreTheirPatternsAndUnknownPathsOneLabel) {
  struct Case {
    const char* path;
    const char* pattern;
  };
  const Case cases[] = {
      {"/", "/"},
      {"/api/tables", "/api/tables"},
      {"/api/replays", "/api/replays"},
      {"/api/replays/0123abcd", "/api/replays/:id"},
      {"/api/replays/0123abcd/file", "/api/replays/:id/file"},
      {"/api/replays/", "/api/replays/:id"},
      {"/replay/anything/at/all", "/replay/:id"},
      {"/api/moderation/x", "/api/moderation/:id"},
      {"/moderation/x", "/moderation/:id"},
      {"/play", "/play/*"},
      {"/play/floksi.0123456789ab.js", "/play/*"},
      {"/metrics", "/metrics"},
      {"/metrics/", "other"},
      {"/api/tablesX", "other"},
      {"/wp-login.php", "other"},
      {"", "other"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(hall::RoutePattern(hall::RouteOf(c.path)), c.pattern) << c.path;
}

// ---- the log ----

struct Captured {
  std::vector<std::string> lines;
  std::chrono::system_clock::time_point now =
      std::chrono::system_clock::time_point{} + std::chrono::hours(500000);
  hall::Logger log{[this](std::string_view line) { lines.emplace_back(line); },
                   [this] { return now; }};
};

TEST(HallLog, ValuesAreQuotedSoThatAnEventIsOneLine) {
  struct Case {
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"/api/replays/:id", "/api/replays/:id"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"a=b", "\"a=b\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"back\\slash", "\"back\\\\slash\""},
      {"one\nevent=forged level=error", "\"one\\nevent=forged level=error\""},
      {"cr\rtab\t", "\"cr\\rtab\\t\""},
      {std::string("nul\0bell\a", 9), "\"nul\\x00bell\\x07\""},
      {"del\x7f", "\"del\\x7f\""},
      {"Аноним", "\"Аноним\""},
      // What is not UTF-8, and the characters that break or turn a line,
      // as the pages show them.
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"line\xE2\x80\xA8sep", "\"line\xEF\xBF\xBDsep\""},
      {"turn\xE2\x80\xAE"
       "ed",
       "\"turn\xEF\xBF\xBD"
       "ed\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hall::LogValue(c.value), c.written) << c.value;
    Captured out;
    out.log.Write(hall::LogLine(hall::LogLevel::info, "test").Add("value", c.value));
    ASSERT_EQ(out.lines.size(), 1u);
    EXPECT_EQ(std::count(out.lines[0].begin(), out.lines[0].end(), '\n'), 1) << c.value;
    EXPECT_EQ(out.lines[0].back(), '\n');
    EXPECT_NE(out.lines[0].find(" level=info event=test value=" + c.written + "\n"),
              std::string::npos)
        << out.lines[0];
  }
}

TEST(HallLog, AnAddressIsWrittenOnlyWhenAskedFor) {
  for (bool on : {false, true}) {
    Captured out;
    out.log.SetAddresses(on);
    out.log.Write(hall::LogLine(hall::LogLevel::info, "refused")
                      .Add("status", 404)
                      .From("198.51.100.7", true));
    out.log.Write(
        hall::LogLine(hall::LogLevel::info, "submitted").From("2001:db8:1:2::/64", false));
    ASSERT_EQ(out.lines.size(), 2u);
    for (const std::string& line : out.lines) {
      EXPECT_EQ(line.find("addr=") != std::string::npos, on) << line;
      EXPECT_EQ(line.find("198.51.100.7") != std::string::npos ||
                    line.find("2001:db8") != std::string::npos,
                on)
          << line;
    }
  }
}

TEST(HallLog, OneSendersNoiseIsSummarisedOnceAMinute) {
  Captured out;
  out.log.SetAddresses(true);
  auto noise = [&](const char* from, int n) {
    for (int i = 0; i < n; ++i)
      out.log.Write(
          hall::LogLine(hall::LogLevel::info, "refused").Add("status", 400).From(from, true));
  };
  noise("198.51.100.7", 1000);
  // Another sender's is its own, and what is not noise is always written.
  noise("198.51.100.8", 2);
  out.log.Write(hall::LogLine(hall::LogLevel::error, "request_failed").From("198.51.100.7", false));
  ASSERT_EQ(out.lines.size(), static_cast<std::size_t>(hall::Logger::kNoisyLines + 3));
  // Not yet a minute: nothing summarised.
  out.now += std::chrono::seconds(59);
  out.log.Sweep();
  EXPECT_EQ(out.lines.size(), static_cast<std::size_t>(hall::Logger::kNoisyLines + 3));
  out.now += std::chrono::seconds(1);
  out.log.Sweep();
  ASSERT_EQ(out.lines.size(), static_cast<std::size_t>(hall::Logger::kNoisyLines + 4));
  EXPECT_NE(out.lines.back().find(
                " level=warning event=repeated of=refused count=1000 unwritten=997 seconds=60 "
                "addr=198.51.100.7\n"),
            std::string::npos)
      << out.lines.back();
  // A new minute, the sender's first lines are written again.
  noise("198.51.100.7", 1);
  EXPECT_EQ(out.lines.size(), static_cast<std::size_t>(hall::Logger::kNoisyLines + 5));
  // At the stop, what was held back is summarised without waiting.
  noise("198.51.100.7", 10);
  out.log.Sweep(true);
  EXPECT_NE(out.lines.back().find("event=repeated of=refused count=11 unwritten=8 seconds=0"),
            std::string::npos)
      << out.lines.back();
}

TEST(HallLog, ACrowdOfSendersIsCountedAsOne) {
  Captured out;
  const std::size_t senders = hall::Logger::kMostSenders + 500;
  for (std::size_t i = 0; i < senders; ++i)
    for (int k = 0; k < 5; ++k)
      out.log.Write(
          hall::LogLine(hall::LogLevel::info, "refused").From("s" + std::to_string(i), true));
  // Each of the first senders is written a few times; the crowd past them
  // only as many more, whatever its size.
  EXPECT_EQ(out.lines.size(), (hall::Logger::kMostSenders + 1) * hall::Logger::kNoisyLines);
  out.log.Sweep(true);
  const auto summaries =
      std::count_if(out.lines.begin(), out.lines.end(), [](const std::string& line) {
        return line.find("event=repeated of=refused count=") != std::string::npos;
      });
  EXPECT_EQ(static_cast<std::size_t>(summaries), hall::Logger::kMostSenders + 1);
  EXPECT_TRUE(std::any_of(out.lines.begin(), out.lines.end(), [](const std::string& line) {
    return line.find("event=repeated of=refused count=2500 unwritten=2497 ") != std::string::npos;
  }));
}

}  // namespace
