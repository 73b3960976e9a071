// SPDX-License-Identifier: GPL-2.0-or-later
// The store and its queue: one verdict per replay whatever the workers do,
// and nothing acknowledged lost when the hall is killed.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "../postgres/test_database.h"
#include "hall/directory_bytes.h"
#include "hall/open_store.h"
#include "hall/schema.h"
#include "hall/store.h"
#include "hall/submission.h"
#include "hall_fixture.h"

namespace {

using hall_test::TempDir;

// A database of its own on one engine: an SQLite file in a temporary folder,
// or a database made on the PostgreSQL the tests started.
struct Database {
  TempDir dir;
  std::optional<hall_test::TestDatabase> postgres;
  explicit Database(const std::string& engine) {
    if (engine == "postgresql") postgres.emplace(*hall_test::TestPostgresUrl());
  }
  std::string Db() const { return postgres ? postgres->url : dir.Db(); }
};

// The store's behaviour on each engine. Without a PostgreSQL to test on
// (tests/hall/postgres/with_postgres.sh starts one) its half is skipped.
class HallStore : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "postgresql" && !hall_test::TestPostgresUrl())
      GTEST_SKIP() << "no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh";
  }
  bool OnSqlite() const { return GetParam() == "sqlite"; }
};

INSTANTIATE_TEST_SUITE_P(Engines, HallStore, testing::Values("sqlite", "postgresql"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

std::vector<std::uint8_t> BytesOf(const std::string& s) { return {s.begin(), s.end()}; }

hall::VerdictRecord Listed(const std::string& reason) {
  return hall::VerdictRecord{"listed", reason, "verified", "{}", "speed", 4000, "Иван", "2026-12-25", "", ""};
}

// Submits `count` replays; their ids, oldest first.
std::vector<std::string> SubmitSome(hall::Store& store, int count) {
  std::vector<std::string> ids;
  for (int i = 0; i < count; ++i) {
    std::string bytes = hall_test::ShapedReplay("replay " + std::to_string(i));
    ids.push_back(hall::ReplayId(bytes));
    EXPECT_TRUE(store.Submit(ids.back(), BytesOf(bytes), "", 1000, "")->is_new);
  }
  return ids;
}

TEST_P(HallStore, WorkersRacingForJobsTakeEachOnceAndStoreOneVerdictEach) {
  Database dir(GetParam());
  auto store = hall::OpenStore(dir.Db());
  const std::vector<std::string> ids = SubmitSome(*store, 40);
  std::mutex mutex;
  std::multiset<std::string> claimed;
  std::atomic<int> stored{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w) {
    workers.emplace_back([&] {
      while (auto job = store->Claim(60000)) {
        {
          std::lock_guard lock(mutex);
          claimed.insert(job->replay_id);
        }
        if (store->StoreVerdict(*job, Listed("first"))) ++stored;
        // A second verdict for the same job never counts.
        EXPECT_FALSE(store->StoreVerdict(*job, Listed("second")));
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(stored.load(), 40);
  EXPECT_EQ(claimed, std::multiset<std::string>(ids.begin(), ids.end()));
  for (const std::string& id : ids) EXPECT_EQ(store->Find(id)->verdict.reason, "first");
  EXPECT_EQ(store->QueuedCount(), 0u);
}

// A worker whose lease ran out, its job taken by another: of the two
// verdicts only that of the claim holding counts, whichever comes first.
TEST_P(HallStore, ALateVerdictAfterTheLeaseRanOutDoesNotCount) {
  struct Case {
    const char* name;
    bool late_one_first;
  };
  for (const Case& c : {Case{"the late worker answers first", true}, Case{"the late worker answers last", false}}) {
    SCOPED_TRACE(c.name);
    Database dir(GetParam());
    auto store = hall::OpenStore(dir.Db());
    const std::string id = SubmitSome(*store, 1)[0];
    std::optional<hall::Job> late = store->Claim(-1);  // a lease that has already run out
    ASSERT_TRUE(late);
    std::optional<hall::Job> taker = store->Claim(60000);
    ASSERT_TRUE(taker);
    EXPECT_EQ(taker->replay_id, id);
    EXPECT_NE(taker->claim, late->claim);
    EXPECT_FALSE(store->Claim(60000)) << "a job held under a live lease is nobody else's";
    if (c.late_one_first) {
      EXPECT_FALSE(store->StoreVerdict(*late, Listed("late")));
    }
    EXPECT_TRUE(store->StoreVerdict(*taker, Listed("taker")));
    EXPECT_FALSE(store->StoreVerdict(*late, Listed("late")));
    EXPECT_EQ(store->Find(id)->verdict.reason, "taker");
    EXPECT_EQ(store->Find(id)->state, "listed");
  }
}

// A hall killed (SIGKILL) while a job was being verified: everything it
// acknowledged is there at the next start, and the job is taken again. On
// SQLite, one hall to a file, at once; on PostgreSQL, where another hall may
// be alive and still verifying it, once its lease ran out.
// A hall killed while it verified: its job is verified again, on SQLite by
// the hall started again, on PostgreSQL by whichever hall looks once the
// dead one has stopped saying it is alive (a few seconds), long before the
// job's lease runs out.
TEST_P(HallStore, AJobADeadHallHeldIsTakenAgainAfterARestart) {
  Database dir(GetParam());
  const std::int64_t lease_ms = 600000;
  const auto claimed_at = std::chrono::steady_clock::now();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto store = hall::OpenStore(dir.Db());
    SubmitSome(*store, 3);
    auto job = store->Claim(lease_ms);
    if (!job) _exit(1);
    kill(getpid(), SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  auto store = hall::OpenStore(dir.Db());
  EXPECT_EQ(store->QueuedCount(), 3u);
  store->RecoverAfterStart();
  std::set<std::string> taken;
  auto take_all = [&] {
    while (auto job = store->Claim(60000)) {
      taken.insert(job->replay_id);
      EXPECT_TRUE(store->StoreVerdict(*job, Listed("after the restart")));
    }
  };
  take_all();
  if (!OnSqlite()) {
    if (std::chrono::steady_clock::now() - claimed_at < std::chrono::seconds(3)) {
      EXPECT_EQ(taken.size(), 2u) << "a job of a hall that may be alive is left to it";
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken.size() < 3 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      take_all();
    }
  }
  EXPECT_EQ(taken.size(), 3u);
  for (const std::string& id : taken) {
    EXPECT_EQ(store->Find(id)->state, "listed");
    EXPECT_TRUE(store->Bytes().Get(id)) << "the bytes were kept with the submission";
  }
}

TEST_P(HallStore, AReplaySentTwiceIsOneAndTheQueueHasABound) {
  Database dir(GetParam());
  auto store = hall::OpenStore(dir.Db());
  std::string a = hall_test::ShapedReplay("a"), b = hall_test::ShapedReplay("b"), c = hall_test::ShapedReplay("c");
  EXPECT_TRUE(store->Submit(hall::ReplayId(a), BytesOf(a), "", 2, "")->is_new);
  auto again = store->Submit(hall::ReplayId(a), BytesOf(a), "", 2, "");
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->is_new);
  EXPECT_EQ(again->state, "queued");
  EXPECT_TRUE(store->Submit(hall::ReplayId(b), BytesOf(b), "", 2, "")->is_new);
  EXPECT_FALSE(store->Submit(hall::ReplayId(c), BytesOf(c), "", 2, "")) << "past the bound a new replay waits";
  EXPECT_TRUE(store->Submit(hall::ReplayId(a), BytesOf(a), "", 2, "")) << "a known one is answered all the same";
  EXPECT_EQ(store->QueuedCount(), 2u);
}

// The operator's scrape reads the queue: jobs waiting or being verified,
// and the age of the oldest of them by the database's clock.
TEST_P(HallStore, TheQueueIsCountedWithItsOldestJobsAge) {
  Database dir(GetParam());
  auto store = hall::OpenStore(dir.Db());
  EXPECT_EQ(store->Waiting().count, 0u);
  EXPECT_EQ(store->Waiting().oldest_age_ms, 0);
  std::vector<std::string> ids = SubmitSome(*store, 3);
  store->SetReceivedMsForTest(ids[1], store->NowMs() - 120000);
  struct Step {
    const char* what;
    std::size_t count;
    bool old;  // the job of two minutes ago is still there
  };
  auto expect = [&](const Step& step) {
    const hall::WaitingJobs waiting = store->Waiting();
    EXPECT_EQ(waiting.count, step.count) << step.what;
    if (step.old) {
      EXPECT_GE(waiting.oldest_age_ms, 120000) << step.what;
      EXPECT_LT(waiting.oldest_age_ms, 180000) << step.what;
    } else {
      EXPECT_GE(waiting.oldest_age_ms, 0) << step.what;
      EXPECT_LT(waiting.oldest_age_ms, 60000) << step.what;
    }
  };
  expect({"three sent", 3, true});
  auto first = store->Claim(60000);
  ASSERT_TRUE(first);
  expect({"one being verified", 3, true});
  EXPECT_TRUE(store->StoreVerdict(*first, Listed("first")));
  auto second = store->Claim(60000);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->replay_id, ids[1]);
  expect({"the old one being verified", 2, true});
  EXPECT_TRUE(store->StoreVerdict(*second, Listed("second")));
  expect({"the old one judged", 1, false});
}

// A sender's bucket: its burst at once, then nothing until the bucket
// fills again at its pace; another sender is not held back by it.
TEST_P(HallStore, ASenderPastItsBurstWaitsUntilItsBucketFillsAgain) {
  Database dir(GetParam());
  auto store = hall::OpenStore(dir.Db());
  const hall::SenderLimit slow{3, 1};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(store->TakeSending("192.0.2.1", slow), 0) << "take " << i;
  const int wait_s = store->TakeSending("192.0.2.1", slow);
  EXPECT_GE(wait_s, 1);
  EXPECT_LE(wait_s, 1) << "one token comes back within the second";
  EXPECT_EQ(store->TakeSending("192.0.2.2", slow), 0) << "another sender has a bucket of its own";

  const hall::SenderLimit fast{2, 1000};  // a token a millisecond
  EXPECT_EQ(store->TakeSending("192.0.2.3", fast), 0);
  EXPECT_EQ(store->TakeSending("192.0.2.3", fast), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(store->TakeSending("192.0.2.3", fast), 0) << "the bucket filled again";
}

std::atomic<int> secrets_made{0};
std::string CountedSecret() {
  ++secrets_made;
  return "secret-" + std::to_string(secrets_made.load());
}

TEST_P(HallStore, TheSecretIsMadeOnceAndKeptAcrossStarts) {
  Database dir(GetParam());
  secrets_made = 0;
  std::string first = hall::OpenStore(dir.Db())->Secret(CountedSecret);
  std::string second = hall::OpenStore(dir.Db())->Secret(CountedSecret);
  EXPECT_EQ(first, "secret-1");
  EXPECT_EQ(second, first);
  EXPECT_EQ(secrets_made.load(), 1);
}

// With a folder for them, a replay's bytes are a file of that folder named
// by its hash, written whole, and nothing of them is in the database.
TEST_P(HallStore, TheBytesKeptInAFolderAreFilesNamedByTheirHash) {
  Database dir(GetParam());
  const std::filesystem::path folder = dir.dir.path / "replays";
  const std::string id = [&] {
    auto store = hall::OpenStore(dir.Db(), folder.string());
    return SubmitSome(*store, 1)[0];
  }();
  std::vector<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(folder)) names.push_back(file.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{id}) << "one file, named by the hash, and no temporary one left";

  auto store = hall::OpenStore(dir.Db(), folder.string());
  auto bytes = store->Bytes().Get(id);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(hall::ReplayId(std::string(bytes->begin(), bytes->end())), id);
  EXPECT_FALSE(hall::OpenStore(dir.Db())->Bytes().Get(id)) << "the database keeps none of the bytes";
  auto job = store->Claim(60000);
  ASSERT_TRUE(job);
  EXPECT_EQ(job->replay_id, id);
}

// The folder's files have no names but hashes: any other name is refused,
// never taken as a path.
// A proven verdict of `round` for a speed round of `name`.
hall::VerdictRecord OfRound(const std::string& round, const std::string& name, std::int64_t time = 4000) {
  hall::VerdictRecord v = Listed("");
  v.round = round;
  v.name = name;
  v.result = time;
  v.facts = nlohmann::json{{"game", "speed"}, {"name", name}, {"time", time}, {"round", round}}.dump();
  return v;
}

std::string Round(char digit) { return std::string(64, digit); }

std::vector<std::string> TableIds(hall::Store& store) {
  std::vector<std::string> ids;
  for (const hall::TableRow& row : store.Table(hall::Game::speed, 0, 100)) ids.push_back(row.id);
  return ids;
}

// Copies of one round (a file sent again with another version string, a
// clock, a renamed copy) are one entry: the one the hall took in first,
// whatever order their verifications end in; the others are copies of it,
// and a renamed copy's name is in no table. A replay of another round, and
// one whose verdict has no round (an older verifier), are entries of their
// own; a refused replay takes no round.
TEST_P(HallStore, CopiesOfOneRoundAreOneEntryTheFirstTakenInWhateverOrderTheyEnd) {
  struct Case {
    const char* what;
    std::vector<int> order;  // the replays' verdicts stored in this order
  };
  const Case cases[] = {{"in the order taken in", {0, 1, 2, 3, 4, 5}},
                        {"the last copy first", {2, 1, 0, 3, 4, 5}},
                        {"the first copy last", {1, 2, 3, 4, 5, 0}},
                        {"the refused one first", {5, 1, 0, 2, 4, 3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Database db(GetParam());
    auto store = hall::OpenStore(db.Db());
    const std::vector<std::string> ids = SubmitSome(*store, 6);
    const hall::VerdictRecord refused{"refused", "forged", "", "{}", "", 0, "", "", Round('a'), ""};
    const hall::VerdictRecord verdicts[] = {
        OfRound(Round('a'), "Иван", 4000), OfRound(Round('a'), "Иван", 4000), OfRound(Round('a'), "Вор", 4000),
        OfRound(Round('b'), "Пётр", 5000), OfRound("", "Анна", 6000),         refused};
    std::vector<hall::Job> jobs;
    while (auto job = store->Claim(60000)) jobs.push_back(*job);
    ASSERT_EQ(jobs.size(), 6u);
    for (int i : c.order) {
      ASSERT_EQ(jobs[static_cast<std::size_t>(i)].replay_id, ids[static_cast<std::size_t>(i)]);
      EXPECT_TRUE(store->StoreVerdict(jobs[static_cast<std::size_t>(i)], verdicts[i]));
    }
    EXPECT_EQ(store->Find(ids[0])->state, "listed");
    for (int copy : {1, 2}) {
      std::optional<hall::Entry> e = store->Find(ids[static_cast<std::size_t>(copy)]);
      EXPECT_EQ(e->state, "copy") << copy;
      EXPECT_EQ(e->copy_of, ids[0]) << copy;
    }
    EXPECT_EQ(store->Find(ids[5])->state, "refused");
    EXPECT_EQ(TableIds(*store), (std::vector<std::string>{ids[0], ids[3], ids[4]}));
    for (const hall::TableRow& row : store->Table(hall::Game::speed, 0, 100)) EXPECT_NE(row.name, "Вор");
    EXPECT_EQ(store->PlaceOf(ids[2]), std::nullopt);
  }
}

// A challenge is used by the first replay the hall took in with it; every
// later one with the same token is told which, and a replay with a token of
// its own, or none, is told nothing.
TEST_P(HallStore, AChallengeIsUsedByTheFirstReplayTakenInWithIt) {
  Database db(GetParam());
  auto store = hall::OpenStore(db.Db());
  const std::string tokens[] = {"v1.7.1.2.aa", "v1.7.1.2.aa", "v1.8.1.2.bb", "", "v1.7.1.2.aa"};
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) {
    const std::string bytes = hall_test::ShapedReplay("token " + std::to_string(i));
    ids.push_back(hall::ReplayId(bytes));
    ASSERT_TRUE(store->Submit(ids.back(), BytesOf(bytes), tokens[i], 1000, "")->is_new);
  }
  std::map<std::string, std::string> used_by;
  while (auto job = store->Claim(60000)) used_by[job->replay_id] = job->challenge_used_by;
  EXPECT_EQ(used_by, (std::map<std::string, std::string>{
                         {ids[0], ids[0]}, {ids[1], ids[0]}, {ids[2], ids[2]}, {ids[3], ""}, {ids[4], ids[0]}}));
}

// A challenge keeps the first mark of its round's end, by the database's
// clock, seen by every hall on the database; a later mark, from this hall or
// another, changes nothing, and another challenge's mark is its own.
TEST_P(HallStore, AChallengeKeepsTheFirstMarkOfItsRoundsEnd) {
  Database db(GetParam());
  auto store = hall::OpenStore(db.Db());
  auto other_hall = hall::OpenStore(db.Db());
  const std::string first(64, 'a'), later(64, 'b');
  EXPECT_EQ(store->RoundEndOf("v1.7.1.2.aa"), std::nullopt);
  const std::int64_t before_ms = store->NowMs();
  EXPECT_TRUE(store->MarkRoundEnd("v1.7.1.2.aa", first));
  const std::int64_t after_ms = store->NowMs();
  EXPECT_FALSE(other_hall->MarkRoundEnd("v1.7.1.2.aa", later));
  EXPECT_FALSE(store->MarkRoundEnd("v1.7.1.2.aa", later));
  EXPECT_TRUE(other_hall->MarkRoundEnd("v1.8.1.2.bb", later));
  for (hall::Store* hall : {store.get(), other_hall.get()}) {
    std::optional<hall::MarkedEnd> end = hall->RoundEndOf("v1.7.1.2.aa");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->round, first);
    EXPECT_GE(end->at_ms, before_ms);
    EXPECT_LE(end->at_ms, after_ms);
    EXPECT_EQ(hall->RoundEndOf("v1.8.1.2.bb")->round, later);
  }
}

// A hall's database from before rounds had digests, with two copies of one
// round listed and one more entry: after the migration every entry is
// still there and listed while it is verified again for its digest; then
// the first copy stays listed and the other becomes its copy.
TEST_P(HallStore, AnOldDatabaseWithCopiesListedKeepsEveryEntryAndOneOfTheCopies) {
  Database db(GetParam());
  // Each engine's words, as its store gives them.
  const hall::SqlDialect dialect =
      OnSqlite() ? hall::SqlDialect{"BLOB", "INTEGER PRIMARY KEY", "TABLE"}
                 : hall::SqlDialect{"BYTEA", "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY", "UNLOGGED TABLE"};
  std::string sql = "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_ms BIGINT NOT NULL);";
  const std::vector<std::string> steps = hall::Migrations(dialect);
  for (int i = 0; i < 3; ++i)
    sql += steps[static_cast<std::size_t>(i)] + ";INSERT INTO schema_migrations VALUES (" + std::to_string(i + 1) +
           ", 0);";
  const std::string ids[] = {std::string(64, '1'), std::string(64, '2'), std::string(64, '3')};
  const char* names[] = {"Иван", "Вор", "Пётр"};
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i + 1);
    sql += "INSERT INTO replay_bytes (sha256, bytes) VALUES ('" + ids[i] + "', " +
           (OnSqlite() ? "x'00'" : "'\\x00'") + ");";
    sql += "INSERT INTO replays (id, received_ms, state, game, rank_key) VALUES ('" + ids[i] + "', " + n +
           "000, 'listed', 'speed', 4000);";
    sql += "INSERT INTO verdicts VALUES ('" + ids[i] + "', 'listed', '', 'verified', '{}', 'speed', 4000, '" +
           names[i] + "', '2026-12-25', " + n + "000);";
  }
  if (OnSqlite()) {
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.dir.Db().substr(7).c_str(), &handle), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(handle);
  } else {
    hall_test::RunOn(db.Db(), sql);
  }

  auto store = hall::OpenStore(db.Db());
  EXPECT_EQ(TableIds(*store), (std::vector<std::string>{ids[0], ids[1], ids[2]}));
  std::vector<hall::Job> jobs;
  while (auto job = store->Claim(60000)) jobs.push_back(*job);
  ASSERT_EQ(jobs.size(), 3u);
  for (const hall::Job& job : jobs) EXPECT_TRUE(job.recheck);
  EXPECT_EQ(TableIds(*store), (std::vector<std::string>{ids[0], ids[1], ids[2]})) << "listed while verified again";
  // A recheck handed back (its worker could not verify) leaves its entry
  // listed and is claimed again.
  store->HandBack(jobs[2]);
  EXPECT_EQ(store->Find(ids[2])->state, "listed");
  std::optional<hall::Job> again = store->Claim(60000);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->replay_id, ids[2]);
  EXPECT_TRUE(again->recheck);
  jobs[2] = *again;
  // The second copy's recheck ends first, and the verifier of today would
  // give it other facts: only its round is taken.
  EXPECT_TRUE(store->StoreVerdict(jobs[1], OfRound(Round('c'), "Другой", 9999)));
  EXPECT_TRUE(store->StoreVerdict(jobs[2], OfRound(Round('d'), "Пётр")));
  EXPECT_TRUE(store->StoreVerdict(jobs[0], OfRound(Round('c'), "Иван")));
  EXPECT_FALSE(store->StoreVerdict(jobs[0], OfRound(Round('c'), "Иван"))) << "a recheck counts once";
  EXPECT_EQ(TableIds(*store), (std::vector<std::string>{ids[0], ids[2]}));
  EXPECT_EQ(store->Find(ids[1])->state, "copy");
  EXPECT_EQ(store->Find(ids[1])->copy_of, ids[0]);
  EXPECT_EQ(store->Find(ids[1])->verdict.name, "Вор") << "its verdict is kept as it was";
  EXPECT_EQ(store->Find(ids[0])->verdict.result, 4000);
  EXPECT_FALSE(store->Claim(60000)) << "nothing is verified again twice";
  // A new replay of the same round is a copy of the entry kept from before.
  const std::string bytes = hall_test::ShapedReplay("the same round again");
  ASSERT_TRUE(store->Submit(hall::ReplayId(bytes), BytesOf(bytes), "", 1000, "")->is_new);
  auto job = store->Claim(60000);
  ASSERT_TRUE(job);
  EXPECT_TRUE(store->StoreVerdict(*job, OfRound(Round('c'), "Иван")));
  EXPECT_EQ(store->Find(job->replay_id)->state, "copy");
  EXPECT_EQ(store->Find(job->replay_id)->copy_of, ids[0]);
}

// Every moderation is recorded in the transaction that does it: who, what,
// when by the database's clock, and why; one that does nothing records
// nothing. The moderator's queue reads each state in the order the hall
// took the entries in.
TEST_P(HallStore, EveryModerationIsRecordedAndTheQueueReadsEachState) {
  Database dir(GetParam());
  auto store = hall::OpenStore(dir.Db());
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) {
    std::string bytes = hall_test::ShapedReplay("replay " + std::to_string(i));
    ids.push_back(hall::ReplayId(bytes));
    ASSERT_TRUE(store->Submit(ids.back(), BytesOf(bytes), "", 1000, i == 0 ? "sender-one" : "")->is_new);
  }
  ASSERT_FALSE(store->Submit(ids[0], {}, "", 1000, "sender-two")->is_new);  // known: its sender stays
  while (auto job = store->Claim(60000)) {
    hall::VerdictRecord v = Listed("");
    // The last is listed, the others held.
    if (job->replay_id != ids[3]) {
      v.state = "held";
      v.reason = "pressed keys faster than a hand";
    }
    ASSERT_TRUE(store->StoreVerdict(*job, v));
  }

  auto queue = [&](hall::QueueState state, const std::string& after, int limit) {
    std::vector<std::string> got;
    for (const hall::QueuedEntry& q : store->ModerationQueue(state, after, limit)) got.push_back(q.entry.id);
    return got;
  };
  const std::vector<hall::QueuedEntry> held = store->ModerationQueue(hall::QueueState::held, "", 10);
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0].sender, "sender-one");
  EXPECT_EQ(held[0].entry.verdict.reason, "pressed keys faster than a hand");
  EXPECT_EQ(held[1].sender, "");
  EXPECT_EQ(queue(hall::QueueState::held, "", 2), (std::vector<std::string>{ids[0], ids[1]}));
  EXPECT_EQ(queue(hall::QueueState::held, ids[1], 2), (std::vector<std::string>{ids[2]}));
  EXPECT_EQ(queue(hall::QueueState::listed, "", 10), (std::vector<std::string>{ids[3]}));
  EXPECT_TRUE(queue(hall::QueueState::hidden, "", 10).empty());

  const std::int64_t before = store->NowMs();
  EXPECT_EQ(store->Moderate(ids[0], hall::Moderation::release, {"alice", "a human after all"}),
            hall::ModerationResult::done);
  EXPECT_EQ(store->Moderate(ids[0], hall::Moderation::release, {"bob", "again"}), hall::ModerationResult::not_held);
  EXPECT_EQ(store->Moderate(std::string(64, '0'), hall::Moderation::hide, {"bob", "nobody"}),
            hall::ModerationResult::unknown);
  EXPECT_EQ(store->Moderate(ids[1], hall::Moderation::hide, {"bob", "a bot's name 'x'); --"}),
            hall::ModerationResult::done);
  EXPECT_EQ(store->Moderate(ids[0], hall::Moderation::anonymise, {"alice", ""}), hall::ModerationResult::done);

  const std::vector<hall::ModerationRecord> first = store->ModerationsOf(ids[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].moderator, "alice");
  EXPECT_EQ(first[0].action, "release");
  EXPECT_EQ(first[0].why, "a human after all");
  EXPECT_GE(first[0].at_ms, before);
  EXPECT_LE(first[0].at_ms, store->NowMs());
  EXPECT_EQ(first[1].action, "anonymise");
  const std::vector<hall::ModerationRecord> second = store->ModerationsOf(ids[1]);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].why, "a bot's name 'x'); --");
  EXPECT_TRUE(store->ModerationsOf(std::string(64, '0')).empty());

  EXPECT_EQ(queue(hall::QueueState::held, "", 10), (std::vector<std::string>{ids[2]}));
  EXPECT_EQ(queue(hall::QueueState::listed, "", 10), (std::vector<std::string>{ids[0], ids[3]}));
  EXPECT_EQ(queue(hall::QueueState::hidden, "", 10), (std::vector<std::string>{ids[1]}));
}

// A copy out of a file whose first replays are on a damaged page counts
// each replay it left behind once: the copied and the left behind are all
// the hall had.
TEST(HallStoreDamaged, WhatACopyLeavesBehindIsCountedOncePerReplay) {
  TempDir dir;
  const std::string path = dir.Db().substr(7);
  constexpr int kReplays = 120;
  {
    auto store = hall::OpenStore(dir.Db());
    SubmitSome(*store, kReplays);
  }
  // The page of the replays' table with its first rows (the lowest keys).
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &handle), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(handle,
                               "SELECT pageno FROM dbstat WHERE name = 'replays' AND pagetype = 'leaf' "
                               "ORDER BY path LIMIT 1",
                               -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW) << "the replays' table is on one page: no leaf to damage alone";
  const std::int64_t first_leaf = sqlite3_column_int64(s, 0);
  sqlite3_finalize(s);
  sqlite3_exec(handle, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  sqlite3_close(handle);
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    char page_size[2];
    file.seekg(16);
    file.read(page_size, 2);
    const int size = (static_cast<unsigned char>(page_size[0]) << 8) | static_cast<unsigned char>(page_size[1]);
    file.seekp((first_leaf - 1) * size);
    const std::string junk(static_cast<std::size_t>(size), '\x5a');
    file.write(junk.data(), size);
  }
  auto damaged = hall::OpenStore(dir.Db(), "", hall::StoreCheck::none);
  std::size_t read = 0;
  const std::size_t unreadable = damaged->ForEachKept([&](const hall::KeptReplay&) { ++read; });
  EXPECT_GT(unreadable, 0u) << "the damaged page held replays";
  EXPECT_GT(read, 0u) << "the other pages' replays are read";
  EXPECT_EQ(read + unreadable, static_cast<std::size_t>(kReplays));
}

TEST(HallDirectoryBytes, NoNameButAHashReachesTheFolder) {
  TempDir dir;
  std::filesystem::create_directory(dir.path / "replays");
  std::filesystem::create_directory(dir.path / "replays" / "sub");
  auto bytes = hall::OpenDirectoryBytes((dir.path / "replays").string());
  const std::string id(64, 'a');
  const std::vector<std::uint8_t> data = BytesOf("bytes");
  bytes->Put(id, data);
  bytes->Put(id, data);  // the same again does nothing
  EXPECT_EQ(bytes->Get(id), data);
  for (const std::string& name : {std::string("../hall.db"), std::string(64, 'A'), std::string(63, 'a'),
                                 std::string(65, 'a'), "sub/" + std::string(60, 'a'), std::string(""),
                                 "." + std::string(63, 'a')}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(bytes->Put(name, data), std::runtime_error);
    EXPECT_FALSE(bytes->Get(name));
  }
  // A link or a folder under a hash's name is not a replay.
  std::filesystem::create_symlink(dir.path / "replays" / id, dir.path / "replays" / std::string(64, 'b'));
  std::filesystem::create_directory(dir.path / "replays" / std::string(64, 'c'));
  EXPECT_FALSE(bytes->Get(std::string(64, 'b')));
  EXPECT_FALSE(bytes->Get(std::string(64, 'c')));
  EXPECT_FALSE(bytes->Get(std::string(64, 'd')));
}

// Under a hash's name, what no Put made: each is no replay, none is opened
// so that it blocks (a FIFO held its reader until a writer came), and the
// replay's own bytes, once sent, take its place.
TEST(HallDirectoryBytes, WhatIsNotAPlainFileIsNoReplayAndNeverBlocks) {
  TempDir dir;
  const std::filesystem::path folder = dir.path / "replays";
  auto bytes = hall::OpenDirectoryBytes(folder.string());
  const std::vector<std::uint8_t> data = BytesOf("the replay's bytes");
  bytes->Put(std::string(64, '0'), data);
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    bool put_replaces;  // false: Put fails and leaves it
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, true},
      {"a socket",
       [&](const std::string& p) {
         // Made where its name is short enough for a socket's, then moved.
         const std::string near = (dir.path / "s").string();
         int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         near.copy(address.sun_path, sizeof address.sun_path - 1);
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(s);
         std::filesystem::rename(near, p);
       },
       true},
      {"a link to a replay", [&](const std::string& p) { std::filesystem::create_symlink(folder / std::string(64, '0'), p); },
       true},
      {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false},
      {"a device",
       [](const std::string& p) {
         // /dev/null's numbers. Only root may make a device: elsewhere the
         // name stays empty, and this case is a plain missing replay.
         (void)::mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3));
       },
       true},
  };
  char name = 'a';
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id(64, name++);
    const std::string path = (folder / id).string();
    c.make(path);
    // Should anything block on it after all, writers come after 10 s and
    // the test fails instead of hanging.
    std::atomic<bool> done{false};
    std::thread watch([&] {
      for (int i = 0; !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (i < 1000) continue;
        if (i == 1000) ADD_FAILURE() << "blocked on it";
        int unblock = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (unblock >= 0) ::close(unblock);
      }
    });
    EXPECT_FALSE(bytes->Get(id));
    if (c.put_replaces) {
      bytes->Put(id, data);
      EXPECT_EQ(bytes->Get(id), data);
    } else {
      EXPECT_THROW(bytes->Put(id, data), std::runtime_error);
      EXPECT_FALSE(bytes->Get(id));
    }
    done = true;
    watch.join();
  }
}

// A hall killed while it wrote leaves its temporary file (a dot, the hash,
// a dot, 16 hex digits); the next start removes it, and the one a live
// hall on the same folder is writing, which it holds locked, stays.
TEST(HallDirectoryBytes, TemporariesOfKilledHallsGoAtTheStart) {
  TempDir dir;
  const std::filesystem::path folder = dir.path / "replays";
  const std::string id = std::string(64, 'e');
  hall::OpenDirectoryBytes(folder.string())->Put(id, BytesOf("kept"));
  auto temporary = [&](char c) { return "." + std::string(64, c) + "." + std::string(16, '7'); };
  auto write = [&](const std::string& name) {
    std::ofstream(folder / name) << "half a replay";
  };
  const std::string left = temporary('a'), writing = temporary('b'), fifo = temporary('c'), folder_like = temporary('d');
  write(left);
  write(writing);
  ASSERT_EQ(::mkfifo((folder / fifo).c_str(), 0600), 0);
  std::filesystem::create_directory(folder / folder_like);
  // Not the hall's names: a dotfile, a temporary with too few digits.
  const std::string others[] = {".keep", "." + std::string(64, 'a') + ".777"};
  for (const std::string& other : others) write(other);
  int held = ::open((folder / writing).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto bytes = hall::OpenDirectoryBytes(folder.string());
  ::close(held);
  std::set<std::string> names;
  for (const auto& file : std::filesystem::directory_iterator(folder)) names.insert(file.path().filename());
  EXPECT_EQ(names, (std::set<std::string>{id, writing, folder_like, others[0], others[1]}));
  EXPECT_EQ(bytes->Get(id), BytesOf("kept"));
}

TEST(HallStoreNames, TheDatabaseNameIsAPlainSqliteFile) {
  TempDir dir;
  for (const std::string db : {"postgres://x", "", "sqlite:"}) {
    SCOPED_TRACE(db);
    EXPECT_THROW(hall::OpenStore(db), std::runtime_error);
  }
  // A URI is taken as a file's name, not as options of the database.
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  EXPECT_NO_THROW(hall::OpenStore("sqlite:file:u.db?mode=memory"));
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::exists(dir.path / "file:u.db?mode=memory"));
  EXPECT_FALSE(std::filesystem::exists(dir.path / "u.db"));
}

// Halls on one PostgreSQL database, each with workers of its own: every
// job is taken by one worker of one hall, and has one verdict.
TEST(HallStoreOnPostgres, HallsSharingADatabaseTakeEachJobOnce) {
  auto admin = hall_test::TestPostgresUrl();
  if (!admin) GTEST_SKIP() << "no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh";
  hall_test::TestDatabase db(*admin);
  std::vector<std::unique_ptr<hall::Store>> halls;
  for (int h = 0; h < 3; ++h) halls.push_back(hall::OpenStore(db.url));
  const std::vector<std::string> ids = SubmitSome(*halls[0], 60);
  std::mutex mutex;
  std::multiset<std::string> claimed;
  std::atomic<int> stored{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 12; ++w) {
    workers.emplace_back([&, w] {
      hall::Store& store = *halls[static_cast<std::size_t>(w % 3)];
      while (auto job = store.Claim(60000)) {
        {
          std::lock_guard lock(mutex);
          claimed.insert(job->replay_id);
        }
        if (store.StoreVerdict(*job, Listed("first"))) ++stored;
      }
    });
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(stored.load(), 60);
  EXPECT_EQ(claimed, std::multiset<std::string>(ids.begin(), ids.end()));
  for (const auto& hall : halls) EXPECT_EQ(hall->QueuedCount(), 0u);
  EXPECT_EQ(halls[1]->Table(hall::Game::speed, 0, 100).size(), 60u);
}

// Halls on one database keep one queue bound between them and count each
// sender once, whichever hall it sends to.
TEST(HallStoreOnPostgres, HallsSharingADatabaseKeepOneQueueBoundAndOneSendersLimit) {
  auto admin = hall_test::TestPostgresUrl();
  if (!admin) GTEST_SKIP() << "no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh";
  hall_test::TestDatabase db(*admin);
  std::vector<std::unique_ptr<hall::Store>> halls;
  for (int h = 0; h < 3; ++h) halls.push_back(hall::OpenStore(db.url));

  // with_postgres.sh's server allows 300 connections: a bound of 40 is near
  // from the start, one of 340 is reached from far.
  for (const std::size_t bound : {std::size_t{40}, std::size_t{340}}) {
    constexpr int kSenders = 24, kEach = 16;
    std::atomic<std::size_t> taken{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t) {
      senders.emplace_back([&, t] {
        hall::Store& store = *halls[static_cast<std::size_t>(t % 3)];
        for (int i = 0; i < kEach; ++i) {
          std::string bytes = hall_test::ShapedReplay("bound " + std::to_string(bound) + " sender " +
                                                      std::to_string(t) + " replay " + std::to_string(i));
          if (store.Submit(hall::ReplayId(bytes), BytesOf(bytes), "", bound, "")) ++taken;
        }
      });
    }
    for (auto& t : senders) t.join();
    EXPECT_EQ(halls[0]->QueuedCount(), bound) << "no hall took one past the bound the others filled";
    EXPECT_EQ(taken.load(), bound);
    while (auto job = halls[1]->Claim(60000)) halls[1]->StoreVerdict(*job, Listed("emptied"));
  }

  const hall::SenderLimit limit{6, 1};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(halls[static_cast<std::size_t>(i % 3)]->TakeSending("192.0.2.9", limit), 0);
  for (const auto& hall : halls) EXPECT_GE(hall->TakeSending("192.0.2.9", limit), 1) << "each hall knows the burst is spent";
}

// A hall that is alive keeps its job for as long as its lease holds, however
// long that is; another hall takes it only when the lease runs out.
TEST(HallStoreOnPostgres, AJobOfAHallAliveIsLeftToItUntilItsLeaseRunsOut) {
  auto admin = hall_test::TestPostgresUrl();
  if (!admin) GTEST_SKIP() << "no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh";
  hall_test::TestDatabase db(*admin);
  auto alive = hall::OpenStore(db.url);
  auto other = hall::OpenStore(db.url);
  SubmitSome(*alive, 1);
  std::optional<hall::Job> job = alive->Claim(9000);
  ASSERT_TRUE(job);
  std::this_thread::sleep_for(std::chrono::milliseconds(7000));  // longer than a dead hall is waited for
  EXPECT_FALSE(other->Claim(60000)) << "the job was taken from a hall that is alive";
  EXPECT_TRUE(alive->StoreVerdict(*job, Listed("its own")));
}

// The server drops every connection (as when it is restarted): a read is
// run again on a new connection and answers; a claim, which is not run
// twice, fails as unavailable, and the next call finds the database again.
TEST(HallStoreOnPostgres, AConnectionTheServerDroppedIsMadeAgain) {
  auto admin = hall_test::TestPostgresUrl();
  if (!admin) GTEST_SKIP() << "no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh";
  hall_test::TestDatabase db(*admin);
  auto store = hall::OpenStore(db.url);
  const std::string id = SubmitSome(*store, 1)[0];

  db.DropConnections();
  ASSERT_TRUE(store->Find(id));
  EXPECT_EQ(store->Find(id)->state, "queued");

  db.DropConnections();
  EXPECT_THROW(store->Claim(60000), hall::StoreUnavailable);
  std::optional<hall::Job> job = store->Claim(60000);
  ASSERT_TRUE(job);
  db.DropConnections();
  EXPECT_TRUE(store->StoreVerdict(*job, Listed("after the drop"))) << "a verdict is stored on a new connection";
  EXPECT_EQ(store->Find(id)->verdict.reason, "after the drop");
}

// A database that cannot be reached is named as unavailable, never as
// something the hall did wrong.
TEST(HallStoreOnPostgres, ADatabaseNobodyServesIsUnavailable) {
  TempDir dir;
  EXPECT_THROW(hall::OpenStore("postgresql://nobody@/none?host=" + dir.path.string() + "&connect_timeout=2"),
               hall::StoreUnavailable);
}

// What a reader of the hall sees of an entry, as one line to compare.
std::string Seen(hall::Store& store, const std::string& id) {
  std::optional<hall::Entry> e = store.Find(id);
  if (!e) return "none";
  const hall::VerdictRecord& v = e->verdict;
  std::optional<int> place = store.PlaceOf(id);
  return e->state + "|" + std::to_string(e->received_ms) + "|" + std::to_string(e->hidden) +
         std::to_string(e->anonymised) + std::to_string(e->has_verdict) + "|" + v.state + "|" + v.reason + "|" +
         v.trust + "|" + v.facts + "|" + v.game + "|" + std::to_string(v.result) + "|" + v.name + "|" + v.date +
         "|" + (place ? std::to_string(*place) : "-");
}

std::string SeenTable(hall::Store& store, hall::Game game) {
  std::string text;
  for (const hall::TableRow& r : store.Table(game, 0, 100))
    text += r.id + " " + r.name + " " + std::to_string(r.anonymised) + " " + std::to_string(r.value) + " " +
            r.date + " " + r.trust + "\n";
  return text;
}

// A hall moved from SQLite to PostgreSQL: every entry, verdict, moderation
// and replay's bytes as they were, the tables in the same order (ties
// included), the jobs still to do still to do; copying again adds nothing.
TEST(HallStoreOnPostgres, AHallCopiedFromSqliteReadsTheSame) {
  auto admin = hall_test::TestPostgresUrl();
  if (!admin) GTEST_SKIP() << "no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh";
  TempDir dir;
  hall_test::TestDatabase db(*admin);
  auto from = hall::OpenStore(dir.Db());
  const std::vector<std::string> ids = SubmitSome(*from, 9);
  struct Verdict {
    const char* state;
    const char* game;
    std::int64_t result;
  };
  // Two equal speed results: the one received first stays above.
  const Verdict verdicts[] = {{"listed", "speed", 4000}, {"listed", "speed", 4000}, {"listed", "speed", 3000},
                              {"listed", "score", 900},  {"listed", "score", 1200}, {"held", "score", 5000},
                              {"refused", "", 0}};
  for (const Verdict& v : verdicts) {
    auto job = from->Claim(60000);
    ASSERT_TRUE(job);
    hall::VerdictRecord record{v.state, v.state == std::string("listed") ? "" : "why", "verified",
                               "{\"game\":\"" + std::string(v.game) + "\"}", v.game, v.result, "Пётр", "2026-12-25",
                               "", ""};
    ASSERT_TRUE(from->StoreVerdict(*job, record));
  }
  ASSERT_TRUE(from->Claim(60000));  // one left being verified, one queued
  from->SetReceivedMsForTest(ids[1], from->Find(ids[0])->received_ms);  // a tie of the time received too
  EXPECT_EQ(from->Moderate(ids[2], hall::Moderation::hide, {"moderator", "a test"}), hall::ModerationResult::done);
  EXPECT_EQ(from->Moderate(ids[3], hall::Moderation::anonymise, {"moderator", "a test"}), hall::ModerationResult::done);

  auto to = hall::OpenStore(db.url);
  hall::CopyCount count = hall::CopyStore(*from, *to);
  EXPECT_EQ(count.replays, 9u);
  EXPECT_EQ(count.added, 9u);
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    std::string want = Seen(*from, id);
    if (want.rfind("verifying|", 0) == 0) want.replace(0, 9, "queued");  // nobody holds it here
    EXPECT_EQ(Seen(*to, id), want);
    EXPECT_EQ(to->Bytes().Get(id), from->Bytes().Get(id));
  }
  for (hall::Game game : {hall::Game::speed, hall::Game::score}) {
    EXPECT_FALSE(SeenTable(*from, game).empty());
    EXPECT_EQ(SeenTable(*to, game), SeenTable(*from, game));
  }
  EXPECT_EQ(hall::CopyStore(*from, *to).added, 0u) << "copied again, nothing is new";
  EXPECT_EQ(to->QueuedCount(), 2u);
  std::set<std::string> jobs;
  while (auto job = to->Claim(60000)) jobs.insert(job->replay_id);
  EXPECT_EQ(jobs, (std::set<std::string>{ids[7], ids[8]})) << "the one being verified there is anybody's here";
}

// Copies of one round verified at the same moment by workers of three halls
// on one database: one entry, the one taken in first, and every other a copy
// of it; and one challenge sent with replays through the three halls at
// once is used by exactly one of them, which every job names.
TEST(HallStoreOnPostgres, HallsStoringCopiesOfOneRoundAtOnceKeepOneEntry) {
  const auto url = hall_test::TestPostgresUrl();
  if (!url) GTEST_SKIP() << "no FLOKSI_HALL_TEST_POSTGRES: run under tests/hall/postgres/with_postgres.sh";
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    hall_test::TestDatabase db(*url);
    std::vector<std::unique_ptr<hall::Store>> halls;
    for (int i = 0; i < 3; ++i) halls.push_back(hall::OpenStore(db.url));
    constexpr int kCopies = 24;
    std::vector<std::string> ids(kCopies);
    {
      std::vector<std::thread> senders;
      for (int i = 0; i < kCopies; ++i)
        senders.emplace_back([&, i] {
          const std::string bytes =
              hall_test::ShapedReplay("copy " + std::to_string(attempt) + " " + std::to_string(i));
          ids[static_cast<std::size_t>(i)] = hall::ReplayId(bytes);
          EXPECT_TRUE(halls[static_cast<std::size_t>(i % 3)]->Submit(ids[static_cast<std::size_t>(i)], BytesOf(bytes),
                                                                     "v1.9.1.2.cc", 1000, ""));
        });
      for (auto& t : senders) t.join();
    }
    std::vector<hall::Job> jobs;
    while (auto job = halls[0]->Claim(60000)) jobs.push_back(*job);
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(kCopies));
    const std::string first = jobs[0].replay_id;  // claimed in the order taken in
    std::set<std::string> users;
    for (const hall::Job& job : jobs) users.insert(job.challenge_used_by);
    EXPECT_EQ(users.size(), 1u);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), *users.begin()), 1);
    // Stored from the last taken in to the first, by three halls at once.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
      workers.emplace_back([&, w] {
        for (std::size_t i; (i = next++) < jobs.size();)
          EXPECT_TRUE(halls[static_cast<std::size_t>(w % 3)]->StoreVerdict(jobs[jobs.size() - 1 - i],
                                                                           OfRound(Round('e'), "Иван")));
      });
    for (auto& t : workers) t.join();
    for (const hall::Job& job : jobs) {
      std::optional<hall::Entry> e = halls[1]->Find(job.replay_id);
      if (job.replay_id == first) {
        EXPECT_EQ(e->state, "listed");
      } else {
        EXPECT_EQ(e->state, "copy");
        EXPECT_EQ(e->copy_of, first);
      }
    }
    EXPECT_EQ(TableIds(*halls[2]), std::vector<std::string>{first});
  }
}

}  // namespace
