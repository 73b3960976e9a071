// SPDX-License-Identifier: GPL-2.0-or-later
// Every answer of the hall through Handle, with a stand-in verifier that
// takes each replay's verdict from the replay itself (hall_fixture.h).
#include <openssl/evp.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "hall_fixture.h"
#include "hall/moderation.h"
#include "hall/senders.h"
#include "hall/submission.h"
#include "hall/verifying/challenge.h"
#include "hall/wire.h"

namespace {

using hall_test::Body;
using hall_test::Get;
using hall_test::HeaderOf;
using hall_test::Post;
using hall_test::ReplayOf;
using hall_test::SendAndWait;
using hall_test::ShapedReplay;
using hall_test::TempDir;

// `Authorization: Basic` as a browser sends it.
std::string Basic(const std::string& user, const std::string& password) {
  const std::string pair = user + ":" + password;
  std::string out(4 * ((pair.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(pair.data()), static_cast<int>(pair.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Checks the hall's answers by building requests in memory and passing them to hall::Handle, so
// status, headers and JSON or HTML are tested without a network. HallOf opens a hall on a database
// in a temporary folder with a chosen number of workers, moderator token, queue bound, verifier
// and list of proxies; calling it with a request gives the response. With no workers a submission
// stays queued, which keeps queue counts exact; with workers, a test must wait for the verdict, as
// SendAndWait does, before it looks at tables or pages. The store is reached directly for its
// clock and to backdate entries. The last test opens its halls itself, because one of them has to
// die in a child process.
struct HallOf {
  TempDir dir;
  // Declared after dir, so it is destroyed first: the hall is closed while the folder of its
  // database still exists. The deleter is a function pointer that starts as null and is replaced,
  // together with the pointer, by the assignment in the constructor.
  std::unique_ptr<hall::Hall, void (*)(hall::Hall*)> hall{nullptr, nullptr};
  explicit HallOf(int workers = 2, const std::string& token = "", std::size_t queue_bound = 10000,
                  hall::VerifyFunction verify = hall_test::VerdictCarried, std::vector<std::string> trusted = {}) {
    hall::HallOptions options;
    options.db = dir.Db();
    options.workers = workers;
    options.moderator_token = token;
    options.queue_bound = queue_bound;
    options.trusted_proxies = std::move(trusted);
    hall = hall::OpenHallWith(options, verify);
  }
  hall::Response operator()(const hall::Request& r) { return hall::Handle(*hall, r); }
  hall::Store& store() { return hall::StoreOf(*hall); }
};

// No worker runs, so each accepted replay stays queued and the states and the count at the end can
// be known exactly.
TEST(HallService, ASubmissionIsCheckedForItsShapeOnly) {
  HallOf h(0);
  std::string good = ShapedReplay("anything at all: the workers judge it");
  std::string bad_check = good;
  // Index 12 lies in the payload, which starts at 10 after the magic and the two format bytes. The
  // check at the end still belongs to the old bytes and no longer matches.
  bad_check[12] ^= 1;
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  // The order matters: "format 2 again" must follow "format 2", since the same bytes get 202 the
  // first time and 200 once known. In the size cases, 18 is what ShapedReplay adds: 8 bytes of
  // magic, 2 of format and 8 of check. A payload of 1048576 - 18 bytes therefore makes a replay of
  // exactly 1 MiB, the largest taken, and one byte more gets 413.
  const Case cases[] = {
      {"nothing", "", 400},
      {"too short for a check", "FLOKSIRP\x02", 400},
      {"another magic", "FLOKSIRQ" + good.substr(8), 400},
      {"format 3", ShapedReplay("x", 3), 400},
      {"format 0", ShapedReplay("x", 0), 400},
      {"a changed byte", bad_check, 400},
      {"1 MiB and a byte", ShapedReplay(std::string((1 << 20) + 1 - 18, 'x')), 413},
      {"1 MiB", ShapedReplay(std::string((1 << 20) - 18, 'x')), 202},
      {"format 1", ShapedReplay("old", 1), 202},
      {"format 2", good, 202},
      {"format 2 again", good, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hall::Response r = h(Post("/api/replays", c.body));
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.status >= 400) {
      EXPECT_TRUE(Body(r).contains("error"));
    } else {
      // The id follows from the bytes alone, so a sender can work it out without the answer.
      EXPECT_EQ(Body(r)["id"], hall::ReplayId(c.body));
      EXPECT_EQ(Body(r)["state"], "queued");
    }
  }
  // Three are waiting: the 1 MiB one, format 1 and format 2. The repeat added no second job, and
  // the refused ones left nothing in the queue.
  EXPECT_EQ(Body(h(Get("/api/health")))["queued"], 3);
  hall::Response file = h(Get("/api/replays/" + hall::ReplayId(good) + "/file"));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, good);
  EXPECT_EQ(file.content_type, "application/octet-stream");
}

TEST(HallService, IdsRoutesAndMethodsThatAreNotThere) {
  HallOf h(0);
  const std::string known = Body(h(Post("/api/replays", ShapedReplay("k"))))["id"];
  std::string upper = known;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string method, path;
    int status;
    const char* allow;
  };
  const Case cases[] = {
      {"GET", "/api/replays/" + known, 200, ""},
      {"GET", "/api/replays/" + known.substr(1), 404, ""},
      {"GET", "/api/replays/" + known + "0", 404, ""},
      {"GET", "/api/replays/" + upper, 404, ""},
      {"GET", "/api/replays/" + std::string(64, 'a'), 404, ""},
      {"GET", "/api/replays/" + std::string(64, 'a') + "/file", 404, ""},
      {"GET", "/api/replays/../../etc/passwd", 404, ""},
      {"GET", "/api/replays/" + known + "/file/more", 404, ""},
      {"GET", "/api/replays/", 404, ""},
      {"GET", "/api/nothing", 404, ""},
      {"GET", "/nothing", 404, ""},
      {"GET", "/replay/" + std::string(64, 'a'), 404, ""},
      {"GET", "/replay/<script>", 404, ""},
      {"DELETE", "/api/replays/" + known, 405, "GET"},
      {"GET", "/api/replays", 405, "POST"},
      {"POST", "/api/tables", 405, "GET"},
      {"POST", "/api/health", 405, "GET"},
      {"PUT", "/api/challenge", 405, "GET"},
      {"GET", "/api/moderation/" + known, 405, "POST"},
      {"POST", "/api/moderation", 405, "GET"},
      {"POST", "/moderation", 405, "GET"},
      {"GET", "/moderation/" + known, 405, "POST"},
      {"POST", "/moderation/" + known.substr(1), 404, ""},
      {"POST", "/moderation/../replay/" + known, 404, ""},
      {"POST", "/", 405, "GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    hall::Request request = Get(c.path);
    request.method = c.method;
    hall::Response r = h(request);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(HeaderOf(r, "Allow"), c.allow);
    EXPECT_EQ(HeaderOf(r, "X-Content-Type-Options"), "nosniff");
  }
}

// Entries with chosen results and chosen moments of receipt.
struct Sent {
  const char* game;
  std::int64_t result;
  const char* name;
  // Whole days before now; the test takes off one second more, so 0 means a second ago and no
  // entry lies exactly on a period's edge.
  std::int64_t days_ago;
};

// Speed is ranked by the smaller result and score by the larger; equal results are ranked by the
// earlier receipt. The ages are chosen so that each shorter period drops at least one speed entry:
// 400 days falls out of the year, 40 out of the month and 10 out of the week.
TEST(HallService, TheTablesAreInTheGamesOrderOverRollingPeriods) {
  HallOf h;
  const std::int64_t day_ms = 24 * 60 * 60 * 1000;
  const Sent sent[] = {
      {"speed", 5000, "Пятый", 400}, {"speed", 3000, "Ранний", 40}, {"speed", 3000, "Поздний", 10},
      {"speed", 7000, "Медленный", 1}, {"score", 500, "Малый", 2},   {"score", 900, "Большой", 100},
      {"score", 900, "Второй", 3},     {"score", 100, "Скрытый", 0},
  };
  // Read once from the store's clock, so that all ages count back from the same moment.
  const std::int64_t now_ms = h.store().NowMs();
  for (const Sent& s : sent) {
    std::string id = SendAndWait(*h.hall, ReplayOf(s.game, s.result, s.name));
    // The moment of receipt can only be moved once the entry exists, so this follows the wait. For
    // 3000 the entry of 40 days ago must then stand above the one of 10 days ago.
    h.store().SetReceivedMsForTest(id, now_ms - s.days_ago * day_ms - 1000);
  }
  // A held entry is no part of the tables.
  SendAndWait(*h.hall, ReplayOf("speed", 1, "Робот", "held"));
  // Results of 1 and 2 would beat all the others and were received just now, so if either entry
  // leaked into a speed table it would head it in every period.
  SendAndWait(*h.hall, ReplayOf("speed", 2, "Подделка", "refused"));

  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // A query with no period gives the same as period=all, and the parameters may come in any order.
  // In the last case the 900 of 100 days ago is outside the month, so the 900 of 3 days ago comes
  // first and the limit of 1 leaves it alone.
  const Case cases[] = {
      {"game=speed", {"Ранний", "Поздний", "Пятый", "Медленный"}},
      {"game=speed&period=all", {"Ранний", "Поздний", "Пятый", "Медленный"}},
      {"game=speed&period=year", {"Ранний", "Поздний", "Медленный"}},
      {"game=speed&period=month", {"Поздний", "Медленный"}},
      {"game=speed&period=week", {"Медленный"}},
      {"game=speed&limit=2", {"Ранний", "Поздний"}},
      {"game=score", {"Большой", "Второй", "Малый", "Скрытый"}},
      {"game=score&period=week", {"Второй", "Малый", "Скрытый"}},
      {"period=month&game=score&limit=1", {"Второй"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    hall::Response r = h(Get("/api/tables", c.query));
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> names;
    int place = 0;
    const nlohmann::json body = Body(r);
    for (const auto& e : body["entries"]) {
      names.push_back(e["name"]);
      EXPECT_EQ(e["place"], ++place);
      // An entry has a time exactly when the table is that of speed; a score entry must not carry
      // one.
      EXPECT_EQ(e.contains("time"), std::string(c.query).find("speed") != std::string::npos);
      EXPECT_EQ(e["trust"], "verified");
    }
    EXPECT_EQ(names, c.names);
  }
  // The page's tabs show the same periods.
  const std::string week = h(Get("/", "period=week")).body;
  EXPECT_NE(week.find("Медленный"), std::string::npos);
  EXPECT_EQ(week.find("Ранний"), std::string::npos);
  // The period being shown is in bold, while the others are links.
  EXPECT_NE(week.find("<b>Неделя</b>"), std::string::npos);
  EXPECT_NE(week.find("href=\"/?period=year\""), std::string::npos);
  EXPECT_NE(h(Get("/")).body.find("Ранний"), std::string::npos);
  // Each entry's place is its place in its game's table of all time.
  const nlohmann::json table = Body(h(Get("/api/tables", "game=speed")));
  for (const auto& e : table["entries"]) {
    hall::Response entry = h(Get("/api/replays/" + e["id"].get<std::string>()));
    EXPECT_EQ(Body(entry)["place"], e["place"]);
    EXPECT_EQ(Body(entry)["state"], "listed");
    EXPECT_EQ(Body(entry)["outcome"]["name"], e["name"]);
    EXPECT_EQ(Body(entry)["outcome"]["time"], e["time"]);
  }
}

TEST(HallService, TableParametersThatAreNotValidAreRefused) {
  HallOf h(1);
  SendAndWait(*h.hall, ReplayOf("speed", 3000, "Иван"));
  const char* const bad[] = {
      "",
      "period=all",
      "game=chess",
      "game=SPEED",
      "game=speed&period=day",
      "game=speed&limit=0",
      "game=speed&limit=101",
      "game=speed&limit=-5",
      "game=speed&limit=abc",
      "game=speed&limit=5x",
      "game=speed&limit=",
      "game=speed&limit=99999999999999999999",
      "game=speed%27%3B%20DROP%20TABLE%20replays%3B--",
      "game=speed';DROP TABLE replays;--",
      "game=speed&limit=1%20OR%201=1",
      "game=speed&period=all'%20OR%20'1'='1",
      "game=%zz",
      "game=speed&colour=%4",
      "game=speed&%zz=red",
      "game=speed&limit=%31%3",
  };
  for (const char* query : bad) {
    SCOPED_TRACE(query);
    hall::Response r = h(Get("/api/tables", query));
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_TRUE(Body(r)["error"].is_string());
  }
  // And the hall is as it was.
  hall::Response r = h(Get("/api/tables", "game=speed&limit=100&period=week"));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Body(r)["entries"].size(), 1u);
  EXPECT_EQ(h(Get("/", "period=decade")).status, 400);
}

TEST(HallService, ModerationNeedsTheModeratorsToken) {
  const std::string token = "the-moderators-own-token";
  HallOf h(1, token);
  const std::string listed = SendAndWait(*h.hall, ReplayOf("speed", 3000, "Грубиян"));
  const std::string held = SendAndWait(*h.hall, ReplayOf("speed", 2000, "Робот", "held"));
  auto moderate = [&](const std::string& id, const std::string& action, const std::string& authorization) {
    hall::Request r = Post("/api/moderation/" + id, "{\"action\": \"" + action + "\"}");
    if (!authorization.empty()) r.headers["authorization"] = authorization;
    return h(r);
  };
  struct Case {
    const char* name;
    std::string authorization;
    int status;
  };
  const Case refused[] = {
      {"no token", "", 401},
      {"another scheme", "Basic " + token, 401},
      {"a wrong token", "Bearer the-moderators-own-tokem", 403},
      {"a part of it", "Bearer the-moderators", 403},
      {"more than it", "Bearer " + token + "x", 403},
      {"an empty one", "Bearer ", 403},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    hall::Response r = moderate(listed, "hide", c.authorization);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(HeaderOf(r, "WWW-Authenticate"), c.status == 401 ? "Bearer" : "");
    EXPECT_EQ(r.body.find(token), std::string::npos);
  }
  EXPECT_EQ(Body(h(Get("/api/tables", "game=speed")))["entries"].size(), 1u) << "nothing was done";

  // The scheme's name in any case.
  for (const std::string scheme : {"bearer ", "BEARER ", "BeArEr  "}) {
    SCOPED_TRACE(scheme);
    EXPECT_EQ(moderate(listed, "delete", scheme + token).status, 400) << "taken as the token, then the action refused";
  }

  const std::string bearer = "Bearer " + token;
  EXPECT_EQ(moderate(listed, "delete", bearer).status, 400);
  EXPECT_EQ(moderate(std::string(64, '0'), "hide", bearer).status, 404);
  EXPECT_EQ(moderate(listed, "release", bearer).status, 409);
  hall::Request bad_json = Post("/api/moderation/" + listed, "{\"action\": ");
  bad_json.headers["authorization"] = bearer;
  EXPECT_EQ(h(bad_json).status, 400);

  hall::Response anonymised = moderate(listed, "anonymise", bearer);
  EXPECT_EQ(anonymised.status, 200) << anonymised.body;
  EXPECT_EQ(Body(anonymised)["outcome"]["name"], "Аноним");
  EXPECT_EQ(Body(h(Get("/api/tables", "game=speed")))["entries"][0]["name"], "Аноним");
  EXPECT_EQ(h(Get("/replay/" + listed)).body.find("Грубиян"), std::string::npos);

  hall::Response released = moderate(held, "release", bearer);
  EXPECT_EQ(released.status, 200) << released.body;
  EXPECT_EQ(Body(released)["state"], "listed");
  EXPECT_EQ(Body(released)["trust"], "verified");
  EXPECT_EQ(Body(released)["place"], 1);

  hall::Response hidden = moderate(listed, "hide", bearer);
  EXPECT_EQ(hidden.status, 200);
  EXPECT_EQ(Body(hidden)["hidden"], true);
  EXPECT_FALSE(Body(hidden).contains("place"));
  auto entries = Body(h(Get("/api/tables", "game=speed")))["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["id"], held);
}

// The tables, the front page and the queue's count are kept in memory
// between askers; what a verdict, a moderator or a submission changes must
// show in the very next answer, in every period and on the page alike.
TEST(HallService, AKeptAnswerChangesAtOnceWhenAVerdictOrAModerationLands) {
  const std::string token = "the-moderators-own-token";
  HallOf h(1, token);
  auto moderate = [&](const std::string& id, const char* action) {
    hall::Request r = Post("/api/moderation/" + id, std::string("{\"action\": \"") + action + "\"}");
    r.headers["authorization"] = "Bearer " + token;
    EXPECT_EQ(h(r).status, 200) << action;
  };
  const char* const queries[] = {"game=speed", "game=speed&period=week", "game=speed&period=year&limit=5"};
  const char* const pages[] = {"", "period=week"};
  // The bytes written for a kept answer are those a hall that keeps nothing
  // yet (a second one on the same database) writes for the same request.
  auto same_bytes = [&](const char* path, const char* query) {
    SCOPED_TRACE(std::string(path) + "?" + query);
    std::shared_ptr<const hall::WireAnswer> kept = hall::KeptAnswer(*h.hall, path, query);
    ASSERT_NE(kept, nullptr);
    hall::HallOptions options;
    options.db = h.dir.Db();
    options.workers = 0;
    auto fresh_hall = hall::OpenHallWith(options, hall_test::VerdictCarried);
    const hall::WireAnswer fresh(hall::Handle(*fresh_hall, Get(path, query)));
    for (bool keep_alive : {true, false})
      for (bool head_only : {true, false})
        EXPECT_EQ(kept->Text(keep_alive, head_only), fresh.Text(keep_alive, head_only)) << keep_alive << head_only;
    EXPECT_EQ(kept->Text(true, false), kept->Text(true, true) + h(Get(path, query)).body);
  };
  // Every table and page as asked for now; each answer is kept from here on.
  auto expect = [&](const std::vector<std::string>& names, const char* step) {
    SCOPED_TRACE(step);
    for (const char* query : queries) same_bytes("/api/tables", query);
    for (const char* query : pages) same_bytes("/", query);
    for (const char* query : queries) {
      SCOPED_TRACE(query);
      std::vector<std::string> got;
      const nlohmann::json table = Body(h(Get("/api/tables", query)));
      for (const auto& e : table["entries"]) got.push_back(e["name"]);
      EXPECT_EQ(got, names);
    }
    for (const char* query : pages) {
      SCOPED_TRACE(query);
      const std::string page = h(Get("/", query)).body;
      for (const char* name : {"Первый", "Быстрый", "Робот", "Аноним"})
        EXPECT_EQ(page.find(name) != std::string::npos,
                  std::find(names.begin(), names.end(), name) != names.end())
            << name;
    }
  };
  expect({}, "empty");
  const std::string first = SendAndWait(*h.hall, ReplayOf("speed", 3000, "Первый"));
  expect({"Первый"}, "a verdict");
  const std::string faster = SendAndWait(*h.hall, ReplayOf("speed", 2000, "Быстрый"));
  expect({"Быстрый", "Первый"}, "a better one");
  const std::string robot = SendAndWait(*h.hall, ReplayOf("speed", 1000, "Робот", "held"));
  expect({"Быстрый", "Первый"}, "a held one");
  moderate(faster, "anonymise");
  expect({"Аноним", "Первый"}, "anonymised");
  moderate(robot, "release");
  expect({"Робот", "Аноним", "Первый"}, "released");
  moderate(first, "hide");
  expect({"Робот", "Аноним"}, "hidden");

  HallOf idle(0);
  EXPECT_EQ(Body(idle(Get("/api/health")))["queued"], 0);
  idle(Post("/api/replays", ShapedReplay("waiting")));
  EXPECT_EQ(Body(idle(Get("/api/health")))["queued"], 1);
}

// Guessing the moderator's token goes no faster than a few tries a minute
// from one sender, and a sender held back is refused even the right token;
// another sender, and the moderator sending the right one, are not held.
TEST(HallService, WrongModeratorTokensAreHeldBackPerSender) {
  const std::string token = "the-moderators-own-token";
  HallOf h(0, token);
  auto moderate = [&](const std::string& authorization, const std::string& peer) {
    hall::Request r = Post("/api/moderation/" + std::string(64, '0'), "{\"action\": \"hide\"}", peer);
    r.headers["authorization"] = authorization;
    return h(r);
  };
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(moderate("Bearer " + token, "192.0.2.1").status, 404) << "the right token is never held back";
  int wrong = 0;
  hall::Response r;
  for (; wrong < 30; ++wrong) {
    r = moderate("Bearer guess-" + std::to_string(wrong), "192.0.2.9");
    if (r.status != 403) break;
  }
  EXPECT_EQ(r.status, 429);
  EXPECT_GE(wrong, 10);
  EXPECT_LE(wrong, 12) << "the tries come back only one every six seconds";
  EXPECT_FALSE(HeaderOf(r, "Retry-After").empty());
  EXPECT_EQ(moderate("Bearer " + token, "192.0.2.9").status, 429) << "held back before the token is compared";
  EXPECT_EQ(moderate("Bearer guess", "192.0.2.10").status, 403) << "another sender is not held back";
  EXPECT_EQ(moderate("Bearer " + token, "192.0.2.1").status, 404);
}

TEST(HallService, OnlyTheTablesAndTheFrontPageAreKeptAsBytes) {
  HallOf h(1);
  SendAndWait(*h.hall, ReplayOf("speed", 3000, "Иван"));
  // path | query | kept (else Handle answers it, the same or an error)
  const struct {
    const char* path;
    const char* query;
    bool kept;
  } cases[] = {
      {"/api/tables", "game=speed", true},
      {"/api/tables", "game=sp%65ed&period=a%6Cl", true},
      {"/", "", true},
      {"/", "period=week", true},
      {"/api/tables", "", false},
      {"/api/tables", "game=chess", false},
      {"/api/tables", "game=speed&x=%4", false},
      {"/", "period=decade", false},
      {"/api/health", "", false},
      {"/api/tables/", "game=speed", false},
      {"/replay/abc", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + "?" + c.query);
    EXPECT_EQ(hall::KeptAnswer(*h.hall, c.path, c.query) != nullptr, c.kept);
  }
}

// However its query is spelled, a table is the same table: escapes
// decoded, the last of a name winning, names not asked for left alone.
TEST(HallService, ATableIsTheSameHoweverItsQueryIsSpelled) {
  HallOf h(1);
  SendAndWait(*h.hall, ReplayOf("speed", 3000, "Иван"));
  SendAndWait(*h.hall, ReplayOf("speed", 2000, "Пётр"));
  const std::string plain = h(Get("/api/tables", "game=speed&period=all&limit=1")).body;
  ASSERT_EQ(Body(h(Get("/api/tables", "game=speed&period=all&limit=1")))["entries"].size(), 1u);
  for (const char* query : {"game=sp%65ed&period=all&limit=1", "game=score&game=speed&limit=1",
                            "limit=%31&&game=speed&period=all", "colour=red+and+blue&game=speed&limit=1&x",
                            "g%61me=speed&limit=100&limit=1", "game=speed&period=week&period=all&limit=1"}) {
    SCOPED_TRACE(query);
    hall::Response r = h(Get("/api/tables", query));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, plain);
  }
}

// With no moderator token given to the hall, a bearer header with nothing after the scheme must
// not open moderation. The entry staying in the table shows that the hide was not carried out.
TEST(HallService, ModerationIsRefusedWhenTheHallHasNoModerator) {
  HallOf h(1);
  const std::string id = SendAndWait(*h.hall, ReplayOf("speed", 3000, "Иван"));
  hall::Request r = Post("/api/moderation/" + id, "{\"action\": \"hide\"}");
  r.headers["authorization"] = "Bearer ";
  EXPECT_EQ(h(r).status, 403);
  EXPECT_EQ(Body(h(Get("/api/tables", "game=speed")))["entries"].size(), 1u);
}

// The moderator's queue: who may read it, its states and its pages of entries.
TEST(HallService, TheModeratorsQueueListsEachStateAPageAtATime) {
  const std::string token = "the-moderators-own-token";
  HallOf h(1, token);
  // Three held entries, two of them from one sender, and one listed.
  std::vector<std::string> held;
  const char* peers[] = {"192.0.2.7", "192.0.2.7", "198.51.100.3"};
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = ReplayOf("speed", 2000 + i, "Робот " + std::to_string(i), "held");
    ASSERT_EQ(h(Post("/api/replays", bytes, peers[i])).status, 202);
    held.push_back(SendAndWait(*h.hall, bytes));
  }
  const std::string listed = SendAndWait(*h.hall, ReplayOf("speed", 3000, "Иван"));
  auto list = [&](const std::string& query, const std::string& authorization = "Bearer the-moderators-own-token",
                  const std::string& peer = "127.0.0.1") {
    hall::Request r = Get("/api/moderation", query);
    r.peer = peer;
    if (!authorization.empty()) r.headers["authorization"] = authorization;
    return h(r);
  };

  struct Refused {
    const char* name;
    std::string authorization;
    int status;
  };
  const Refused refused[] = {
      {"no token", "", 401},
      {"the page's login", "Basic " + token, 401},
      {"a wrong token", "Bearer the-moderators-own-tokem", 403},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    hall::Response r = list("", c.authorization);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_FALSE(Body(r).contains("entries"));
  }

  hall::Response first = list("state=held&limit=2");
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(HeaderOf(first, "Cache-Control"), "no-store");
  auto entries = Body(first)["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["id"], held[0]) << "the oldest first";
  EXPECT_EQ(entries[1]["id"], held[1]);
  EXPECT_EQ(entries[0]["reason"], "pressed keys faster than a hand");
  EXPECT_EQ(entries[0]["outcome"]["name"], "Робот 0");
  EXPECT_EQ(entries[0]["facts"]["time"], 2000);
  EXPECT_EQ(entries[0]["trust"], "verified");
  EXPECT_TRUE(entries[0]["received"].is_string());
  EXPECT_EQ(entries[0]["sender"], entries[1]["sender"]) << "one sender, one bucket";
  EXPECT_EQ(entries[0]["sender"].get<std::string>().size(), 16u);
  EXPECT_EQ(first.body.find("192.0.2.7"), std::string::npos) << "the address is never shown";
  ASSERT_EQ(Body(first)["next"], held[1]);

  hall::Response rest = list("state=held&limit=2&after=" + held[1]);
  ASSERT_EQ(rest.status, 200);
  ASSERT_EQ(Body(rest)["entries"].size(), 1u);
  EXPECT_EQ(Body(rest)["entries"][0]["id"], held[2]);
  EXPECT_NE(Body(rest)["entries"][0]["sender"], entries[0]["sender"]) << "another sender, another bucket";
  EXPECT_FALSE(Body(rest).contains("next"));

  EXPECT_EQ(Body(list(""))["entries"].size(), 3u) << "held is the queue asked for by default";
  auto listed_entries = Body(list("state=listed"))["entries"];
  ASSERT_EQ(listed_entries.size(), 1u);
  EXPECT_EQ(listed_entries[0]["id"], listed);
  EXPECT_EQ(Body(list("state=hidden"))["entries"].size(), 0u);

  hall::Request hide = Post("/api/moderation/" + held[0], "{\"action\": \"hide\", \"why\": \"a bot\"}");
  hide.headers["authorization"] = "Bearer " + token;
  ASSERT_EQ(h(hide).status, 200);
  auto hidden = Body(list("state=hidden"))["entries"];
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0]["id"], held[0]);
  EXPECT_EQ(hidden[0]["hidden"], true);
  EXPECT_EQ(Body(list("state=held"))["entries"].size(), 2u) << "a hidden entry waits in no queue";
  EXPECT_EQ(Body(list("state=held&after=" + held[0]))["entries"].size(), 2u) << "after a hidden entry";

  struct Bad {
    const char* name;
    std::string query;
  };
  const Bad bad[] = {
      {"another state", "state=queued"},     {"no limit", "limit=0"},
      {"past the most", "limit=201"},        {"not a number", "limit=ten"},
      {"not an id", "after=zz"},             {"an id of no entry", "after=" + std::string(64, '0')},
      {"an unknown parameter", "sort=name"}, {"a state twice", "state=held&state=hidden"},
  };
  for (const Bad& c : bad) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(list(c.query).status, 400);
  }
  EXPECT_EQ(list("limit=200").status, 200);
}

// Wrong tokens given to the queue count as at the moderation call: guessing
// through one goes no faster for the other.
TEST(HallService, WrongTokensForTheQueueAreHeldBackAsForModeration) {
  HallOf h(0, "the-moderators-own-token");
  hall::Response r;
  int wrong = 0;
  for (; wrong < 30; ++wrong) {
    hall::Request ask = Get("/api/moderation");
    ask.peer = "192.0.2.9";
    ask.headers["authorization"] = "Bearer guess-" + std::to_string(wrong);
    r = h(ask);
    if (r.status != 403) break;
  }
  EXPECT_EQ(r.status, 429);
  EXPECT_GE(wrong, 10);
  EXPECT_LE(wrong, 12);
  hall::Request moderate = Post("/api/moderation/" + std::string(64, '0'), "{\"action\": \"hide\"}", "192.0.2.9");
  moderate.headers["authorization"] = "Bearer the-moderators-own-token";
  EXPECT_EQ(h(moderate).status, 429);
  hall::Request page = Get("/moderation");
  page.peer = "192.0.2.9";
  page.headers["authorization"] = "Basic " + Basic("anyone", "the-moderators-own-token");
  EXPECT_EQ(h(page).status, 429) << "nor through the page";
}

// `moderator_tokens` of the settings: names with their tokens, and what is
// refused said without ever repeating a token.
TEST(HallService, NamedModeratorTokensAreReadAndWhatIsNotThatIsRefused) {
  std::vector<std::pair<std::string, std::string>> named;
  std::string why;
  ASSERT_TRUE(hall::ParseModeratorTokens("  alice:alices-token-0123456789\tbob.b:bobs:token-9876543210 ", named, why))
      << why;
  EXPECT_EQ(named, (std::vector<std::pair<std::string, std::string>>{{"alice", "alices-token-0123456789"},
                                                                      {"bob.b", "bobs:token-9876543210"}}));
  struct Case {
    const char* name;
    std::string text;
  };
  const Case refused[] = {
      {"nothing", "  "},
      {"no name", "zq9secret-0123456789"},
      {"an empty name", ":zq9secret-0123456789"},
      {"a name of other characters", "al/ice:zq9secret-0123456789"},
      {"a name of 33 characters", std::string(33, 'a') + ":zq9secret-0123456789"},
      {"a short token", "alice:zq9secret"},
      {"a name twice", "alice:zq9secret-0123456789 alice:zq9secret-9876543210"},
      {"a token twice", "alice:zq9secret-0123456789 bob:zq9secret-0123456789"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> kept = {{"before", "what-was-there-before"}};
    why.clear();
    EXPECT_FALSE(hall::ParseModeratorTokens(c.text, kept, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(why.find("zq9secret"), std::string::npos) << why;
    EXPECT_EQ(kept.size(), 1u) << "nothing taken from a refused line";
  }
}

// The page a moderator uses from a phone: the browser's own login, and
// forms that only the page itself can send.
TEST(HallService, TheModerationPageLogsInWithBasicAndTakesFormsFromItselfOnly) {
  TempDir dir;
  hall::HallOptions options;
  options.db = dir.Db();
  options.workers = 1;
  options.moderator_tokens = {{"alice", "alices-token-0123456789"}, {"bob", "bobs-own-token-9876543210"}};
  auto hall = hall::OpenHallWith(options, hall_test::VerdictCarried);
  auto h = [&](const hall::Request& r) { return hall::Handle(*hall, r); };
  const std::string held = SendAndWait(*hall, ReplayOf("speed", 2000, "Робот", "held"));
  auto page = [&](const std::string& user, const std::string& password) {
    hall::Request r = Get("/moderation");
    if (!password.empty()) r.headers["authorization"] = "Basic " + Basic(user, password);
    return h(r);
  };

  hall::Response none = page("", "");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(HeaderOf(none, "WWW-Authenticate"), "Basic realm=\"floksi-hall moderation\", charset=\"UTF-8\"");
  EXPECT_NE(none.body.find("токен модератора"), std::string::npos) << "the page speaks the pages' Russian";
  hall::Response wrong = page("alice", "alices-token-012345678x");
  EXPECT_EQ(wrong.status, 401) << "asked again, so that the browser lets it be typed anew";
  EXPECT_FALSE(HeaderOf(wrong, "WWW-Authenticate").empty());
  hall::Request bearer = Get("/moderation");
  bearer.headers["authorization"] = "Bearer alices-token-0123456789";
  EXPECT_EQ(h(bearer).status, 401);

  auto csrf_of = [](const std::string& html) {
    const std::string mark = "name=\"csrf\" value=\"";
    const std::size_t at = html.find(mark);
    if (at == std::string::npos) return std::string();
    return html.substr(at + mark.size(), 64);
  };
  hall::Response alices = page("whatever the user", "alices-token-0123456789");
  ASSERT_EQ(alices.status, 200) << alices.body;
  EXPECT_NE(alices.body.find("/moderation/" + held), std::string::npos);
  EXPECT_NE(alices.body.find("/play/?replay=/api/replays/" + held + "/file"), std::string::npos);
  EXPECT_NE(alices.body.find("value=\"release\""), std::string::npos);
  EXPECT_EQ(alices.body.find("<script"), std::string::npos);
  const std::string policy = HeaderOf(alices, "Content-Security-Policy");
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
  EXPECT_NE(policy.find("form-action 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("script-src"), std::string::npos) << policy;
  EXPECT_EQ(HeaderOf(alices, "Cache-Control"), "no-store");
  const std::string alice_csrf = csrf_of(alices.body);
  const std::string bob_csrf = csrf_of(page("bob", "bobs-own-token-9876543210").body);
  ASSERT_EQ(alice_csrf.size(), 64u);
  ASSERT_NE(alice_csrf, bob_csrf) << "each moderator's forms carry their own";

  auto send = [&](const std::string& csrf, const std::map<std::string, std::string>& headers,
                  const std::string& action = "release") {
    hall::Request r = Post("/moderation/" + held, "action=" + action + "&why=looks+human%2C+fine&state=held&csrf=" + csrf);
    r.headers["authorization"] = "Basic " + Basic("alice", "alices-token-0123456789");
    r.headers["host"] = "hall.example";
    for (const auto& [name, value] : headers) r.headers[name] = value;
    return h(r);
  };
  struct Forged {
    const char* name;
    std::string csrf;
    std::map<std::string, std::string> headers;
  };
  const Forged forged[] = {
      {"no token", "", {}},
      {"a wrong token", std::string(64, '0'), {}},
      {"another moderator's token", bob_csrf, {}},
      {"from another site", alice_csrf, {{"origin", "https://evil.example"}}},
      {"from a sandboxed frame", alice_csrf, {{"origin", "null"}}},
      {"another site, says the browser", alice_csrf, {{"sec-fetch-site", "cross-site"}}},
      {"a sister site, says the browser", alice_csrf, {{"sec-fetch-site", "same-site"}}},
  };
  for (const Forged& c : forged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.csrf, c.headers).status, 403);
  }
  EXPECT_TRUE(hall::StoreOf(*hall).ModerationsOf(held).empty()) << "nothing was done";
  EXPECT_EQ(Body(h(Get("/api/replays/" + held)))["state"], "held");
  EXPECT_EQ(send(alice_csrf, {}, "delete").status, 400);

  hall::Response released =
      send(alice_csrf, {{"origin", "https://hall.example"}, {"sec-fetch-site", "same-origin"}});
  EXPECT_EQ(released.status, 303) << released.body;
  EXPECT_EQ(HeaderOf(released, "Location"), "/moderation?state=held");
  EXPECT_EQ(Body(h(Get("/api/replays/" + held)))["state"], "listed");
  std::vector<hall::ModerationRecord> record = hall::StoreOf(*hall).ModerationsOf(held);
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].moderator, "alice");
  EXPECT_EQ(record[0].action, "release");
  EXPECT_EQ(record[0].why, "looks human, fine");
  EXPECT_NE(h(Get("/replay/" + held)).body.find("выпущено модератором"), std::string::npos);
  EXPECT_EQ(send(alice_csrf, {}).status, 409) << "released once";
  EXPECT_EQ(page("bob", "bobs-own-token-9876543210").body.find("/moderation/" + held), std::string::npos)
      << "no longer in the queue";
}

TEST(HallService, ANameWithHtmlInItIsEscapedOnBothPages) {
  HallOf h;
  // Holds the five characters that matter in HTML text and attributes: both angle brackets, both
  // kinds of quote and the ampersand. The search below expects each as its entity and the
  // ampersands escaped once, not twice.
  const std::string name = "<script>alert(1)</script>\"'&<img src=x>";
  const std::string id = SendAndWait(*h.hall, ReplayOf("speed", 3000, name));
  SendAndWait(*h.hall, ReplayOf("score", 800, name));
  for (const std::string& path : std::vector<std::string>{"/", "/replay/" + id}) {
    SCOPED_TRACE(path);
    hall::Response page = h(Get(path));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body.find("<script"), std::string::npos);
    EXPECT_EQ(page.body.find("<img"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&#39;&amp;&lt;img src=x&gt;"),
              std::string::npos);
    std::string policy = HeaderOf(page, "Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_EQ(policy.find("script-src"), std::string::npos) << "no script runs in the pages";
    EXPECT_EQ(HeaderOf(page, "Referrer-Policy"), "no-referrer");
  }
  hall::Response front = h(Get("/"));
  EXPECT_NE(front.body.find("href=\"/replay/" + id + "\""), std::string::npos);
  // 3000 hundredths of a second are 30 seconds, written with minutes and two decimals.
  EXPECT_NE(front.body.find(" 0:30.00"), std::string::npos) << "the time as the game writes it";
  EXPECT_NE(front.body.find("проверено"), std::string::npos);
  EXPECT_LT(front.body.find("по времени"), front.body.find("по очкам")) << "time left, score right";
  // The replay's page hands the player the address of the file route, so that route and this page
  // must change together.
  EXPECT_NE(h(Get("/replay/" + id)).body.find("<iframe src=\"/play/?replay=/api/replays/" + id + "/file\""),
            std::string::npos);
}

// A replay's name and version reach terminals and pages: every control
// character and every mark that turns the writing's direction is replaced,
// in the JSON and on both pages, and the letters around them are kept.
TEST(HallService, ControlAndDirectionCharactersOfAReplayAreNeverShown) {
  HallOf h;
  using namespace std::string_literals;
  const std::string hostile[] = {
      "Ева\u202Etxt.exe",                // turns the rest round
      "\x1b[31mred\x07",                // ESC, BEL
      "two\r\nlines\0nul"s,             // CR, LF, NUL
      "del\x7f\u0085",                  // DEL, C1's NEL
      "\u2066iso\u2069\u200F\u2028",     // isolates, a mark, a line separator
  };
  // A page has line ends of its own: the name's LF is looked for beside its letters.
  const std::string bad[] = {"\u202E", "\x1b", "\x07", "\r", "\nlines", "\0"s, "\x7f", "\u0085",
                             "\u2066", "\u2069", "\u200F", "\u2028", "\\u00", "\\r", "\\n"};
  for (const std::string& text : hostile) {
    SCOPED_TRACE(testing::PrintToString(text));
    nlohmann::ordered_json j = {{"state", "listed"},
                                {"trust", "verified"},
                                {"facts",
                                 {{"game", "speed"}, {"rank", 3}, {"debut", 1}, {"score", 100}, {"time", 3000},
                                  {"rows", 20}, {"name", text}, {"date", "2026-12-25"}, {"rules", 1},
                                  {"version", text}}}};
    const std::string id = SendAndWait(*h.hall, ShapedReplay(j.dump()));
    for (const std::string& path : {"/api/replays/" + id, "/replay/" + id, "/api/tables"s, "/"s}) {
      SCOPED_TRACE(path);
      hall::Response r = h(Get(path, path == "/api/tables" ? "game=speed" : ""));
      ASSERT_EQ(r.status, 200) << r.body;
      for (const std::string& b : bad)
        EXPECT_EQ(r.body.find(b), std::string::npos) << "found " << testing::PrintToString(b);
    }
    EXPECT_NE(h(Get("/replay/" + id)).body.find("\uFFFD"), std::string::npos) << "replaced by U+FFFD";
  }
  EXPECT_NE(h(Get("/api/tables", "game=speed")).body.find("Ева\uFFFDtxt.exe"), std::string::npos)
      << "what is around the mark is kept";
}

TEST(HallService, OneSenderIsHeldBackAndAFullQueueSaysWhenToComeBack) {
  HallOf h(0, "", 3);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(h(Post("/api/replays", ShapedReplay("q" + std::to_string(i)))).status, 202);
  hall::Response full = h(Post("/api/replays", ShapedReplay("one too many")));
  EXPECT_EQ(full.status, 503);
  EXPECT_FALSE(HeaderOf(full, "Retry-After").empty());
  EXPECT_EQ(h(Post("/api/replays", ShapedReplay("q0"))).status, 200) << "a known replay is still answered";

  // The bucket fills again while the loop runs (20 a second), which on a
  // busy machine takes seconds: past its burst, each request still takes
  // one more than the time gives back unless requests take 50 ms each, so
  // the bound leaves room for that, and the loop ends at the first refusal.
  const int enough = 3 * hall::kSenderLimit.burst;
  int refused = 0;
  for (int i = 0; i < enough && refused == 0; ++i) {
    hall::Response r = h(Post("/api/replays", "", "192.0.2.7"));
    if (r.status == 429) {
      ++refused;
      EXPECT_FALSE(HeaderOf(r, "Retry-After").empty());
    }
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(h(Post("/api/replays", "", "192.0.2.8")).status, 400) << "another sender is not held back";
}

// Behind a proxy the hall was told to trust, the sender is the address the
// proxy saw, the last of X-Forwarded-For; nobody else's header is believed.
TEST(HallService, TheSenderIsWhoTheTrustedProxySaw) {
  struct Case {
    const char* name;
    const char* peer;
    const char* forwarded;  // nullptr: no header
    const char* sender;     // behind the trusted proxy 127.0.0.1
    const char* alone;      // no proxy trusted: the header is not read
  };
  const Case cases[] = {
      {"through the proxy", "127.0.0.1", "203.0.113.5", "203.0.113.5", "127.0.0.1"},
      {"a client's own words further left", "127.0.0.1", "10.0.0.1, 203.0.113.5", "203.0.113.5", "127.0.0.1"},
      {"IPv6: its /64", "127.0.0.1", " 2001:DB8:0:0:1:2:3:4 ", "2001:db8::/64", "127.0.0.1"},
      {"another address of the same /64", "127.0.0.1", "2001:db8::ffff:7", "2001:db8::/64", "127.0.0.1"},
      {"the next /64", "127.0.0.1", "2001:db8:0:1::7", "2001:db8:0:1::/64", "127.0.0.1"},
      {"the proxy seen as IPv4-mapped", "::ffff:127.0.0.1", "203.0.113.5", "203.0.113.5", "127.0.0.1"},
      {"not the trusted proxy", "198.51.100.2", "203.0.113.5", "198.51.100.2", "198.51.100.2"},
      {"a peer on IPv6, alone", "2001:db8:5::9", "203.0.113.5", "2001:db8:5::/64", "2001:db8:5::/64"},
      {"no header: the proxy's own request", "127.0.0.1", nullptr, "127.0.0.1", "127.0.0.1"},
      {"no address at the end", "127.0.0.1", "203.0.113.5, unknown", "unreadable via 127.0.0.1", "127.0.0.1"},
      {"an address with a port", "127.0.0.1", "203.0.113.5:4000", "unreadable via 127.0.0.1", "127.0.0.1"},
      {"empty", "127.0.0.1", "", "unreadable via 127.0.0.1", "127.0.0.1"},
  };
  for (const Case& c : cases) {
    hall::Request r = Post("/api/replays", "", c.peer);
    if (c.forwarded) r.headers["x-forwarded-for"] = c.forwarded;
    EXPECT_EQ(hall::SenderOf(r, {"127.0.0.1"}), c.sender) << c.name;
    EXPECT_EQ(hall::SenderOf(r, {}), c.alone) << c.name;
  }

  HallOf h(0, "", 10000, hall_test::VerdictCarried, {"127.0.0.1"});
  auto via_proxy = [](const char* sender) {
    hall::Request r = Post("/api/replays", "", "127.0.0.1");
    r.headers["x-forwarded-for"] = sender;
    return r;
  };
  int refused = 0;  // as above: room for the bucket filling while the loop runs
  for (int i = 0; i < 3 * hall::kSenderLimit.burst && refused == 0; ++i)
    if (h(via_proxy("203.0.113.5")).status == 429) ++refused;
  EXPECT_EQ(refused, 1) << "one sender behind the proxy is held back";
  EXPECT_EQ(h(via_proxy("203.0.113.6")).status, 400) << "another one behind the same proxy is not";
  EXPECT_EQ(h(via_proxy("garbage")).status, 400) << "an unreadable header is not the held sender's, nor the proxy's";
  EXPECT_EQ(h(Post("/api/replays", "", "127.0.0.1")).status, 400) << "the proxy's own bucket is its own";

  // One /64 of IPv6 is one sender: another address in it is held back too.
  refused = 0;
  for (int i = 0; i < 3 * hall::kSenderLimit.burst && refused == 0; ++i)
    if (h(via_proxy("2001:db8:7::1")).status == 429) ++refused;
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(h(via_proxy("2001:db8:7::ffff:2")).status, 429) << "the same /64";
  EXPECT_EQ(h(via_proxy("2001:db8:8::1")).status, 400) << "another /64";
}

TEST(HallService, ChallengeAndHealth) {
  HallOf h(0);
  hall::Response challenge = h(Get("/api/challenge"));
  ASSERT_EQ(challenge.status, 200);
  auto c = Body(challenge);
  EXPECT_TRUE(c["token"].is_string());
  EXPECT_TRUE(c["seed"].is_number_unsigned());
  std::string expires = c["expires"];
  // Twenty characters ending in Z is the length of a UTC time to the second, such as
  // 2026-12-25T00:00:00Z.
  EXPECT_EQ(expires.size(), 20u);
  EXPECT_EQ(expires.back(), 'Z');
  h(Post("/api/replays", ShapedReplay("waiting")));
  // The whole object is compared, so a member added to the health answer fails here.
  EXPECT_EQ(Body(h(Get("/api/health"))), nlohmann::json::parse(R"({"ok": true, "queued": 1})"));
}

// A job being verified when the hall is stopped is finished, not lost.
TEST(HallService, StoppingTheHallLetsTheJobInHandFinish) {
  // Declared before the hall, so it outlives the worker thread that writes to it through the
  // lambda's reference.
  std::atomic<bool> started{false};
  HallOf h(1, "", 10000, [&](std::span<const std::uint8_t> bytes, const std::optional<hall::Witness>& witness) {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return hall_test::VerdictCarried(bytes, witness);
  });
  const std::string id = Body(h(Post("/api/replays", ReplayOf("speed", 3000, "Иван"))))["id"];
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Called only once the verifier has begun, and while it still sleeps its 300 ms. StopHall has to
  // wait for that worker and its verdict, or the state read next would not be listed.
  hall::StopHall(*h.hall);
  EXPECT_EQ(Body(h(Get("/api/replays/" + id)))["state"], "listed");
  // Stopped, it takes no more jobs.
  const std::string later = Body(h(Post("/api/replays", ReplayOf("speed", 4000, "Пётр"))))["id"];
  // A stopped hall still accepts and stores a submission, but nobody works on it. The pause gives
  // a worker that was wrongly left running time to take the job, so that the check for queued
  // means something.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(Body(h(Get("/api/replays/" + later)))["state"], "queued");
}

TEST(HallService, AChallengeSentBesideAReplayReachesTheVerifier) {
  // The worker writes to seen and the test reads it, so both sides take the mutex. Both are
  // declared before the hall, because its worker uses them until it is closed.
  std::mutex mutex;
  std::vector<std::optional<hall::Witness>> seen;
  HallOf h(1, "", 10000, [&](std::span<const std::uint8_t> bytes, const std::optional<hall::Witness>& witness) {
    std::lock_guard lock(mutex);
    seen.push_back(witness);
    return hall_test::VerdictCarried(bytes, witness);
  });
  const std::int64_t before_ms = h.store().NowMs();
  hall::Request with = Post("/api/replays", ReplayOf("speed", 3000, "Иван", "listed", "witnessed"));
  with.headers["floksi-challenge"] = "v1.7.100.200.abcdef";
  ASSERT_EQ(h(with).status, 202);
  hall::Request too_long = Post("/api/replays", ReplayOf("speed", 3100, "Иван"));
  // An overlong challenge refuses the whole submission and does not merely drop the header: the
  // verifier is called only twice for the three replays sent.
  too_long.headers["floksi-challenge"] = std::string(2000, 'v');
  EXPECT_EQ(h(too_long).status, 400);
  const std::string plain = SendAndWait(*h.hall, ReplayOf("speed", 3200, "Пётр"));
  const std::int64_t after_ms = h.store().NowMs();
  std::string with_id = hall::ReplayId(with.body);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Body(h(Get("/api/replays/" + with_id)))["state"] != "listed" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Body(h(Get("/api/replays/" + with_id)))["trust"], "witnessed");
  std::lock_guard lock(mutex);
  // With a single worker the verdicts come one at a time and in the order sent, so seen[0] belongs
  // to the replay with the challenge and seen[1] to the plain one.
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_TRUE(seen[0]);
  EXPECT_EQ(seen[0]->token, "v1.7.100.200.abcdef");
  EXPECT_GE(seen[0]->received_ms, before_ms);
  EXPECT_LE(seen[0]->received_ms, after_ms);
  EXPECT_FALSE(seen[1]) << "a replay sent with no challenge has no witness";
}

// The mark of a round's end: only with a token of this hall's that has not
// expired, a body of the round's bytes that is neither empty nor over 1 MiB;
// the answer says nothing but 204 or why not. The first mark of a token is
// kept, and reaches the verifier beside the replay sent with that token as
// the digest of the bytes it came with and the hall's clock when it came.
TEST(HallService, TheMarkOfARoundsEndReachesTheVerifierWithItsToken) {
  std::mutex mutex;
  std::vector<hall::Witness> seen;
  HallOf h(1, "", 10000, [&](std::span<const std::uint8_t> bytes, const std::optional<hall::Witness>& witness) {
    std::lock_guard lock(mutex);
    if (witness) seen.push_back(*witness);
    return hall_test::VerdictCarried(bytes, witness);
  });
  const std::string token = Body(h(Get("/api/challenge")))["token"];
  const std::string elsewhere = hall::IssueChallenge(hall::NewSecret(), h.store().NowMs()).token;
  // A token of this hall's whose life ended a minute ago.
  const std::string expired =
      hall::IssueChallenge(h.store().Secret(hall::NewSecret),
                           h.store().NowMs() - hall::kChallengeLifetimeMs - 60000)
          .token;
  auto mark = [&](const std::string& with, const std::string& body) {
    hall::Request r = Post("/api/challenge/end", body);
    if (!with.empty()) r.headers["floksi-challenge"] = with;
    return h(r);
  };
  const std::string round_bytes = "floksi round 1 and the rest of it";
  struct Case {
    const char* what;
    std::string token, body;
    int status;
  };
  const Case cases[] = {
      {"no token", "", round_bytes, 400},
      {"a token that is none", "v1.7.100.200.abcdef", round_bytes, 400},
      {"another hall's token", elsewhere, round_bytes, 400},
      {"an expired token", expired, round_bytes, 400},
      {"a token longer than any", std::string(2000, 'v'), round_bytes, 400},
      {"no body", token, "", 400},
      {"over 1 MiB", token, std::string((1 << 20) + 1, 'x'), 413},
      {"the round's bytes", token, round_bytes, 204},
      {"another mark, later", token, "another round", 204},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    hall::Response r = mark(k.token, k.body);
    EXPECT_EQ(r.status, k.status) << r.body;
    if (k.status == 204) {
      EXPECT_EQ(r.body, "");
    }
  }
  EXPECT_EQ(h(Get("/api/challenge/end")).status, 405);
  std::optional<hall::MarkedEnd> kept = h.store().RoundEndOf(token);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->round, hall::ReplayId(round_bytes)) << "the first mark is kept, as the SHA-256 of its bytes";
  EXPECT_FALSE(h.store().RoundEndOf(elsewhere));

  hall::Request with = Post("/api/replays", ReplayOf("speed", 3000, "Иван"));
  with.headers["floksi-challenge"] = token;
  ASSERT_EQ(h(with).status, 202);
  SendAndWait(*h.hall, ReplayOf("speed", 3200, "Пётр"));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].end);
  EXPECT_EQ(seen[0].end->round, kept->round);
  EXPECT_EQ(seen[0].end->at_ms, kept->at_ms);
  EXPECT_LE(seen[0].end->at_ms, seen[0].received_ms);
}

// A replay whose stand-in verdict is a round `round` (the verifier's digest)
// by `name`, its file told apart from the others' by `file`.
std::string ReplayOfRound(const std::string& round, const std::string& name, const std::string& file) {
  nlohmann::ordered_json j = {{"state", "listed"},
                              {"trust", "verified"},
                              {"file", file},
                              {"facts",
                               {{"game", "speed"}, {"time", 4200}, {"name", name}, {"date", "2026-12-25"},
                                {"rules", 1}, {"version", file}, {"round", round}}}};
  return ShapedReplay(j.dump());
}

// Copies of one round in other files (another version string, a renamed
// copy) are no entries: each answers with the entry's id and why, shows no
// name of its own, and the tables and the page hold the first only.
TEST(HallService, ACopyOfARoundAnswersWithTheEntryAndShowsNothingOfItsOwn) {
  HallOf h;
  const std::string round(64, '5');
  const std::string entry = SendAndWait(*h.hall, ReplayOfRound(round, "Иван", "0.1"));
  const std::string copy = SendAndWait(*h.hall, ReplayOfRound(round, "Иван", "0.2"));
  const std::string renamed = SendAndWait(*h.hall, ReplayOfRound(round, "Самозванец", "0.1"));
  const std::string other = SendAndWait(*h.hall, ReplayOfRound(std::string(64, '6'), "Пётр", "0.1"));
  EXPECT_EQ(Body(h(Get("/api/replays/" + entry)))["state"], "listed");
  for (const std::string& id : {copy, renamed}) {
    SCOPED_TRACE(id);
    hall::Response r = h(Get("/api/replays/" + id));
    EXPECT_EQ(r.status, 200);
    nlohmann::json j = Body(r);
    EXPECT_EQ(j["state"], "copy");
    EXPECT_EQ(j["entry"], entry);
    EXPECT_EQ(j["reason"], "the same round as " + entry);
    EXPECT_FALSE(j.contains("outcome"));
    EXPECT_EQ(r.body.find("Самозванец"), std::string::npos);
    hall::Response page = h(Get("/replay/" + id));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body.find("Самозванец"), std::string::npos);
    EXPECT_NE(page.body.find("/replay/" + entry), std::string::npos);
  }
  nlohmann::json tables = Body(h(Get("/api/tables", "game=speed")));
  std::string all = tables.dump();
  EXPECT_NE(all.find(entry), std::string::npos);
  EXPECT_NE(all.find(other), std::string::npos);
  EXPECT_EQ(all.find(copy), std::string::npos);
  EXPECT_EQ(all.find("Самозванец"), std::string::npos);
  EXPECT_EQ(h(Get("/")).body.find("Самозванец"), std::string::npos);
}

// A second replay sent with a token already used reaches the verifier told
// which replay used it, and its reason for being only verified is shown.
TEST(HallService, ATokenSentTwiceReachesTheVerifierAsUsedByTheFirst) {
  std::mutex mutex;
  std::vector<hall::Witness> seen;
  HallOf h(1, "", 10000, [&](std::span<const std::uint8_t> bytes, const std::optional<hall::Witness>& witness) {
    std::lock_guard lock(mutex);
    if (witness) seen.push_back(*witness);
    hall::HallVerdict v = hall_test::VerdictCarried(bytes, witness);
    if (witness && !witness->used_by.empty()) v.witness_reason = "its challenge was used by " + witness->used_by;
    return v;
  });
  std::string ids[2];
  for (int i = 0; i < 2; ++i) {
    hall::Request r = Post("/api/replays", ReplayOf("speed", 3000 + i, "Иван"));
    r.headers["floksi-challenge"] = "v1.7.100.200.abcdef";
    ids[i] = hall::ReplayId(r.body);
    ASSERT_EQ(h(r).status, 202);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Body(h(Get("/api/replays/" + ids[1])))["state"] != "listed" && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].used_by, "");
  EXPECT_EQ(seen[1].used_by, ids[0]);
  nlohmann::json second = Body(h(Get("/api/replays/" + ids[1])));
  EXPECT_EQ(second["witness_reason"], "its challenge was used by " + ids[0]);
  EXPECT_NE(h(Get("/replay/" + ids[1])).body.find("its challenge was used by " + ids[0]), std::string::npos);
  EXPECT_FALSE(Body(h(Get("/api/replays/" + ids[0]))).contains("witness_reason"));
}

// A hall killed (SIGKILL) in the middle of a verification: the next hall on
// the same file finds every acknowledged replay and verifies the one that
// was in hand, once.
TEST(HallService, AHallKilledMidJobHandsItOnAtItsNextStart) {
  TempDir dir;
  const std::string first = ReplayOf("speed", 3000, "Первый"), second = ReplayOf("speed", 4000, "Второй");
  // Forked before the parent opens a hall, so the child inherits no worker threads and no open
  // database. It ends by SIGKILL or _exit, neither of which runs destructors, so the folder stays
  // for the parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    hall::HallOptions options;
    options.db = dir.Db();
    options.workers = 1;
    auto h = hall::OpenHallWith(options, [](std::span<const std::uint8_t>, const std::optional<hall::Witness>&) {
      kill(getpid(), SIGKILL);  // dies with the job in hand
      return hall::HallVerdict{};
    });
    hall::Handle(*h, Post("/api/replays", first));
    // The kill may come before this line is reached, so the second replay may or may not be in the
    // file. The parent sends both again, which works either way: SendAndWait accepts 200 for a
    // known replay and 202 for a new one.
    hall::Handle(*h, Post("/api/replays", second));
    std::this_thread::sleep_for(std::chrono::seconds(30));
    // Reached only if the verifier never ran; leaving normally then makes the WIFSIGNALED check
    // fail, and the parent is not left waiting.
    _exit(3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the stand-in verifier kills its hall";

  std::atomic<int> verified{0};
  hall::HallOptions options;
  options.db = dir.Db();
  options.workers = 2;
  auto h = hall::OpenHallWith(options, [&](std::span<const std::uint8_t> bytes, const std::optional<hall::Witness>& w) {
    ++verified;
    return hall_test::VerdictCarried(bytes, w);
  });
  for (const std::string& bytes : {first, second}) {
    const std::string id = SendAndWait(*h, bytes);
    EXPECT_EQ(Body(hall::Handle(*h, Get("/api/replays/" + id)))["state"], "listed");
  }
  // One call for each replay: sending a replay again made no second job, and the one in hand at
  // the kill was verified once by this hall. The count starts at zero here, as the child's attempt
  // was in another process.
  EXPECT_EQ(verified.load(), 2);
  EXPECT_EQ(Body(hall::Handle(*h, Get("/api/tables", "game=speed")))["entries"].size(), 2u);
}

}  // namespace
