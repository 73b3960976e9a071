// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/sqlite_store.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "hall/schema.h"
#include "hall/verifying/challenge.h"

namespace hall {
namespace {

// The database's own clock in milliseconds since 1970 (julianday counts days
// from noon, 24 November 4714 BC; 2440587.5 is 1970-01-01 00:00).
#define NOW_MS "CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER)"

// What makes an Entry, in the order EntryAt reads it: the replay, then its
// verdict (NULL when none was stored).
#define ENTRY_COLUMNS \
  "r.id, r.state, r.received_ms, r.hidden, r.anonymised, v.state, v.reason, v.trust, v.facts, v.game, " \
  "v.result, v.name, v.date, r.round_id, v.witness_reason"
// The moderator's queue of the entries that meet CONDITION, a page at a time.
#define QUEUE_OF(CONDITION) \
  "SELECT " ENTRY_COLUMNS ", r.sender_key FROM replays r JOIN verdicts v ON v.replay_id = r.id " \
  "WHERE " CONDITION " AND r.seq > COALESCE((SELECT seq FROM replays WHERE id = ?1), 0) " \
  "ORDER BY r.seq LIMIT ?2"

// SQLite's words for what the engines spell differently; an INTEGER
// PRIMARY KEY is the row's own number, counted up by SQLite.
const SqlDialect kSqliteDialect{"BLOB", "INTEGER PRIMARY KEY", "TABLE"};


// A damaged file (StoreDamaged): at the start that refuses it (see
// SqliteStore), later it fails only the request, or is passed over by a copy.
using Damaged = StoreDamaged;

// What failed, as its kind: a full disk is the sender's to wait out (503),
// a damaged file the operator's to mend.
[[noreturn]] void Throw(sqlite3* db, int rc, const std::string& message) {
  const int system = db ? sqlite3_system_errno(db) : 0;
  // Growing the WAL's index fails as SQLITE_IOERR_SHMSIZE, not SQLITE_FULL,
  // and a quota is as full as a disk.
  if ((rc & 0xff) == SQLITE_FULL || system == ENOSPC || system == EDQUOT) throw StoreFull(message);
  if ((rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB) throw Damaged(message);
  throw std::runtime_error(message);
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
  Throw(db, db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM,
        "the hall's database: " + what + ": " + (db ? sqlite3_errmsg(db) : "no memory"));
}

// One connection, used by one thread at a time, with its prepared statements.
struct Connection {
  sqlite3* db = nullptr;
  // The store's one lock of writing (see WriteLock).
  std::mutex* writes = nullptr;
  // Set when a write found the disk full (see Transaction::Commit).
  std::atomic<bool>* full = nullptr;
  std::map<const char*, sqlite3_stmt*> statements;  // keyed by the SQL's own address
  ~Connection() {
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    sqlite3_close(db);
  }
};

// A prepared statement in use: bound, stepped, and reset when it goes.
class Statement {
 public:
  Statement(Connection& c, const char* sql) : db_(c.db) {
    auto found = c.statements.find(sql);
    if (found == c.statements.end()) {
      sqlite3_stmt* s = nullptr;
      if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK)
        Fail(db_, std::string("preparing ") + sql);
      found = c.statements.emplace(sql, s).first;
    }
    s_ = found->second;
  }
  ~Statement() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int i, const std::string& text) {
    Check(sqlite3_bind_text(s_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& Bind(int i, std::int64_t value) {
    Check(sqlite3_bind_int64(s_, i, value));
    return *this;
  }
  Statement& BindBlob(int i, const std::vector<std::uint8_t>& bytes) {
    // A zero-length blob still is a blob, not NULL.
    Check(sqlite3_bind_blob(s_, i, bytes.empty() ? "" : static_cast<const void*>(bytes.data()),
                            static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while there is a row.
  bool Step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(db_, std::string("running ") + sqlite3_sql(s_));
  }
  std::int64_t Int(int column) { return sqlite3_column_int64(s_, column); }
  bool IsNull(int column) { return sqlite3_column_type(s_, column) == SQLITE_NULL; }
  std::string Text(int column) {
    const unsigned char* text = sqlite3_column_text(s_, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(s_, column)))
                : std::string();
  }
  std::vector<std::uint8_t> Blob(int column) {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, column));
    return bytes ? std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(s_, column))
                 : std::vector<std::uint8_t>();
  }
  int Changes() { return sqlite3_changes(db_); }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) Fail(db_, "binding a value");
  }
  sqlite3* db_;
  sqlite3_stmt* s_;
};

void Exec(Connection& c, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(c.db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "failed";
    sqlite3_free(message);
    Throw(c.db, sqlite3_extended_errcode(c.db), std::string("the hall's database: ") + sql + ": " + text);
  }
}

// Held for every write of this store, a transaction's or a single
// statement's. SQLite lets one writer in at a time and makes the others
// poll the file's lock, sleeping up to 100 ms between looks: under load the
// pool's writers slept far longer than they wrote. A mutex wakes the next
// one as the last is done. The busy timeout stays for other processes.
using WriteLock = std::lock_guard<std::mutex>;

// A write transaction taken at once (BEGIN IMMEDIATE), so that two writers
// wait for each other at the start instead of failing halfway; rolled back
// unless committed.
class Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c), write_(*c.writes) { Exec(c_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) sqlite3_exec(c_.db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void Commit() {
    Exec(c_, "COMMIT");
    done_ = true;
    // The first commit after the disk was full: space is back. What piled
    // up in the WAL (a page once for each time it was written) is copied
    // into the database, each page once, and the WAL cut to nothing, so
    // that the space it held is free again instead of the WAL's until its
    // next checkpoint. Under the lock of writing, so that no writer of ours
    // comes between.
    if (c_.full && c_.full->exchange(false))
      sqlite3_exec(c_.db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
  }

 private:
  Connection& c_;
  WriteLock write_;
  bool done_ = false;
};

// The entry of a row whose first columns are ENTRY_COLUMNS.
Entry EntryAt(Statement& s) {
  Entry e;
  e.id = s.Text(0);
  e.state = s.Text(1);
  e.received_ms = s.Int(2);
  e.hidden = s.Int(3) != 0;
  e.anonymised = s.Int(4) != 0;
  e.has_verdict = !s.IsNull(5);
  if (e.has_verdict)
    e.verdict = VerdictRecord{s.Text(5),  s.Text(6),  s.Text(7),  s.Text(8),  s.Text(9),
                              s.Int(10), s.Text(11), s.Text(12), s.Text(13), s.Text(14)};
  return e;
}

class SqliteStore;

class SqliteBytes final : public ReplayBytesStore {
 public:
  explicit SqliteBytes(SqliteStore& store) : store_(store) {}
  void Put(const std::string& sha256, const std::vector<std::uint8_t>& bytes) override;
  std::optional<std::vector<std::uint8_t>> Get(const std::string& sha256) override;

 private:
  SqliteStore& store_;
};

// Replays read at a time by ForEachKept.
constexpr std::int64_t kKeptBatch = 500;

class SqliteStore final : public Store {
 public:
  SqliteStore(std::string path, std::unique_ptr<ReplayBytesStore> elsewhere, StoreCheck check)
      : path_(std::move(path)), bytes_(*this), elsewhere_(std::move(elsewhere)) {
    try {
      auto c = Acquire();
      // Read through before anything is written or served: a hall started
      // on a damaged file otherwise answered every table with a 500, and
      // wrote on into pages nobody could read.
      if (check == StoreCheck::at_start) QuickCheck(*c);
      // WAL lets readers read while a worker writes; FULL syncs the log at
      // every commit, so that what was acknowledged survives a kill or a crash.
      Exec(*c, "PRAGMA journal_mode=WAL");
      Migrate(*c);
      Release(std::move(c));
    } catch (const Damaged& e) {
      if (check == StoreCheck::none) throw;
      throw std::runtime_error(DamagedLine(e.what()));
    }
  }

  // One line for the operator: the file, what is wrong, and the two ways back.
  std::string DamagedLine(std::string what) const {
    constexpr std::string_view kOurs = "the hall's database: ";
    if (what.compare(0, kOurs.size(), kOurs) == 0) what.erase(0, kOurs.size());
    std::string line = "the hall's database " + path_ + " is damaged (" + what +
                       "): start the hall on a backup of it, or copy what can still be read into a new "
                       "file with `floksi-hall copy --from=sqlite:" + path_ + " --to=sqlite:NEW.db` "
                       "and start the hall on that";
    for (char& ch : line)
      if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = ' ';
    return line;
  }

  static void QuickCheck(Connection& c) {
    // PRAGMA quick_check reads every page once and checks each b-tree's
    // shape, without integrity_check's matching of every index to its
    // table: about as long as reading the file, once at the start.
    Statement s(c, "PRAGMA quick_check(1)");
    if (!s.Step()) throw Damaged("quick_check said nothing");
    std::string first = s.Text(0);
    while (s.Step()) {
    }
    if (first != "ok") throw Damaged("quick_check: " + first);
  }

  // A connection of the pool, made when none is free.
  std::unique_ptr<Connection> Acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto c = std::move(free_.back());
        free_.pop_back();
        return c;
      }
    }
    auto c = Open();
    Exec(*c, "PRAGMA synchronous=FULL");
    return c;
  }
  std::unique_ptr<Connection> Open() {
    auto c = std::make_unique<Connection>();
    int rc = sqlite3_open_v2(path_.c_str(), &c->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) Fail(c->db, "opening " + path_);
    c->writes = &writes_;
    c->full = &full_;
    sqlite3_busy_timeout(c->db, 10000);
    Exec(*c, "PRAGMA foreign_keys=ON");
    return c;
  }
  void Release(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(c));
  }
  // Runs `work` on a connection of the pool.
  template <typename Work>
  auto With(Work work) {
    auto c = Acquire();
    struct Back {
      SqliteStore* store;
      std::unique_ptr<Connection>* c;
      ~Back() { store->Release(std::move(*c)); }
    } back{this, &c};
    try {
      return work(*c);
    } catch (const StoreFull&) {
      full_ = true;  // a checkpoint now would find no room either: the next commit makes it
      throw;
    }
  }

  std::int64_t NowMs() override {
    return With([](Connection& c) {
      Statement s(c, "SELECT " NOW_MS);
      s.Step();
      return s.Int(0);
    });
  }

  std::string Secret(std::string (*make_secret)()) override {
    return With([&](Connection& c) {
      {
        Statement s(c, "SELECT value FROM hall_settings WHERE name = 'secret'");
        if (s.Step()) return s.Text(0);
      }
      {
        const std::string secret = make_secret();
        WriteLock write(*c.writes);
        Statement s(c, "INSERT INTO hall_settings (name, value) VALUES ('secret', ?1) ON CONFLICT (name) DO NOTHING");
        s.Bind(1, secret).Step();
      }
      Statement s(c, "SELECT value FROM hall_settings WHERE name = 'secret'");
      if (!s.Step()) throw std::runtime_error("the hall's database keeps no secret");
      return s.Text(0);
    });
  }

  ReplayBytesStore& Bytes() override {
    if (elsewhere_) return *elsewhere_;
    return bytes_;
  }

  std::optional<Submitted> Submit(const std::string& id, const std::vector<std::uint8_t>& bytes,
                                  const std::string& challenge, std::size_t queue_bound,
                                  const std::string& sender_key) override {
    if (auto known = StateOf(id)) return Submitted{false, *known};
    if (QueuedCount() >= queue_bound) return std::nullopt;
    // The bytes first, in a commit of their own: a kill between the two
    // leaves bytes nobody refers to, never a job without its bytes.
    Bytes().Put(id, bytes);
    return With([&](Connection& c) -> std::optional<Submitted> {
      Transaction t(c);
      if (CountWaiting(c) >= queue_bound) return std::nullopt;
      Statement s(c, "INSERT INTO replays (id, received_ms, challenge, state, sender_key) VALUES (?1, " NOW_MS
                     ", ?2, 'queued', ?3) ON CONFLICT (id) DO NOTHING");
      s.Bind(1, id).Bind(2, challenge).Bind(3, sender_key).Step();
      if (s.Changes() == 0) {  // sent twice at the same moment: the other one took it in
        Statement state(c, "SELECT state FROM replays WHERE id = ?1");
        state.Bind(1, id).Step();
        Submitted known{false, state.Text(0)};
        t.Commit();
        return known;
      }
      if (!challenge.empty()) {
        // The first replay taken in with a challenge uses it; a later one
        // with the same token finds it used.
        Statement used(c, "INSERT INTO challenges_used (challenge, replay_id) VALUES (?1, ?2) "
                          "ON CONFLICT (challenge) DO NOTHING");
        used.Bind(1, challenge).Bind(2, id).Step();
      }
      t.Commit();
      return Submitted{true, "queued"};
    });
  }

  std::size_t QueuedCount() override {
    return With([](Connection& c) { return CountWaiting(c); });
  }

  WaitingJobs Waiting() override {
    return With([](Connection& c) {
      Statement s(c, "SELECT COUNT(*), COALESCE(" NOW_MS " - MIN(received_ms), 0) FROM replays "
                     "WHERE state IN ('queued', 'verifying')");
      s.Step();
      return WaitingJobs{static_cast<std::size_t>(s.Int(0)), s.Int(1)};
    });
  }

  int TakeSending(const std::string& sender, const SenderLimit& limit) override {
    WriteLock write(writes_);
    if (!buckets_) {
      // The buckets' own connection does not wait for the disk at its
      // commits (the table says why). In WAL mode that loses at most its
      // last commits to a crash, never the file; the next commit of the
      // others writes them down with their own.
      buckets_ = Open();
      Exec(*buckets_, "PRAGMA synchronous=NORMAL");
    }
    Connection& c = *buckets_;
    try {
      return Take(c, sender, limit);
    } catch (const StoreFull&) {
      full_ = true;
      throw;
    }
  }

  // Under writes_, on the buckets' connection.
  int Take(Connection& c, const std::string& sender, const SenderLimit& limit) {
    if (++takes_ % kSenderTakesBetweenSweeps == 0) {
      Statement sweep(c, "DELETE FROM sender_buckets WHERE tokens_milli + (" NOW_MS " - at_ms) * ?2 >= ?1 * 1000");
      sweep.Bind(1, limit.burst).Bind(2, limit.per_second).Step();
    }
#define REFILLED \
  "MIN(?2 * 1000, sender_buckets.tokens_milli + MAX(0, excluded.at_ms - sender_buckets.at_ms) * ?3)"
    Statement s(c, "INSERT INTO sender_buckets (sender, tokens_milli, at_ms, granted) "
                   "VALUES (?1, ?2 * 1000 - 1000, " NOW_MS ", 1) "
                   "ON CONFLICT (sender) DO UPDATE SET "
                   "granted = CASE WHEN " REFILLED " >= 1000 THEN 1 ELSE 0 END, "
                   "tokens_milli = " REFILLED " - CASE WHEN " REFILLED " >= 1000 THEN 1000 ELSE 0 END, "
                   "at_ms = MAX(sender_buckets.at_ms, excluded.at_ms) "
                   "RETURNING granted, tokens_milli");
#undef REFILLED
    s.Bind(1, sender).Bind(2, limit.burst).Bind(3, limit.per_second);
    if (!s.Step()) throw std::runtime_error("the hall's database: a sender's bucket was not kept");
    const bool granted = s.Int(0) == 1;
    const std::int64_t tokens_milli = s.Int(1);
    while (s.Step()) {
    }
    return granted ? 0 : SecondsUntilToken(tokens_milli, limit);
  }

  std::optional<Job> Claim(std::int64_t lease_ms) override {
    std::string claim = RandomHex(16);
    return With([&](Connection& c) -> std::optional<Job> {
      WriteLock write(*c.writes);
      // One statement each, so that two workers can never take the same job.
      auto take = [&](const char* update_and_which, bool recheck) -> std::optional<Job> {
        Statement s(c, update_and_which);
        s.Bind(1, claim).Bind(2, lease_ms);
        if (!s.Step()) return std::nullopt;
        Job job{s.Text(0), claim, s.Text(1), s.Int(2), "", recheck};
        while (s.Step()) {
        }
        return job;
      };
      std::optional<Job> job =
          take("UPDATE replays SET state = 'verifying', claim = ?1, lease_until_ms = " NOW_MS " + ?2 "
               "WHERE seq = (SELECT seq FROM replays WHERE state = 'queued' "
               "  OR (state = 'verifying' AND lease_until_ms < " NOW_MS ") ORDER BY seq LIMIT 1) "
               "RETURNING id, challenge, received_ms",
               false);
      // Nothing new to verify: an entry kept from before rounds had their
      // digests, verified again for it while it stays listed or held.
      if (!job)
        job = take("UPDATE replays SET claim = ?1, lease_until_ms = " NOW_MS " + ?2 "
                   "WHERE seq = (SELECT seq FROM replays WHERE recheck = 1 "
                   "  AND (claim IS NULL OR lease_until_ms < " NOW_MS ") ORDER BY seq LIMIT 1) "
                   "RETURNING id, challenge, received_ms",
                   true);
      if (!job) return std::nullopt;
      if (!job->challenge.empty()) {
        Statement used(c, "SELECT replay_id FROM challenges_used WHERE challenge = ?1");
        used.Bind(1, job->challenge);
        if (used.Step()) job->challenge_used_by = used.Text(0);
      }
      return job;
    });
  }

  bool StoreVerdict(const Job& job, const VerdictRecord& v) override {
    const bool proven = v.state == "listed" || v.state == "held";
    const std::string round = proven ? v.round : std::string();
    return With([&](Connection& c) {
      Transaction t(c);
      if (job.recheck) {
        // An entry kept from before: its verdict stays, only its round's
        // digest is taken (none when the verifier of today refuses it).
        Statement s(c, "UPDATE replays SET claim = NULL, lease_until_ms = NULL, recheck = 0, round_id = ?3 "
                       "WHERE id = ?1 AND claim = ?2 AND recheck = 1");
        s.Bind(1, job.replay_id).Bind(2, job.claim).Bind(3, round).Step();
        if (s.Changes() != 1) return false;
      } else {
        {
          Statement s(c, "UPDATE replays SET state = ?1, claim = NULL, lease_until_ms = NULL, game = ?4, "
                         "rank_key = ?5, round_id = ?6 WHERE id = ?2 AND claim = ?3 AND state = 'verifying'");
          s.Bind(1, v.state).Bind(2, job.replay_id).Bind(3, job.claim).Bind(4, v.game);
          s.Bind(5, v.game == GameOf(Game::score).name ? -v.result : v.result).Bind(6, round).Step();
          if (s.Changes() != 1) return false;  // the lease ran out and another worker holds it
        }
        Statement s(c, "INSERT INTO verdicts (replay_id, state, reason, trust, facts, game, result, name, date, "
                       "decided_ms, witness_reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, " NOW_MS
                       ", ?10) ON CONFLICT (replay_id) DO NOTHING");
        s.Bind(1, job.replay_id).Bind(2, v.state).Bind(3, v.reason).Bind(4, v.trust).Bind(5, v.facts);
        s.Bind(6, v.game).Bind(7, v.result).Bind(8, v.name).Bind(9, v.date).Bind(10, v.witness_reason).Step();
        if (s.Changes() != 1) return false;  // it has its verdict already: the first one stands
      }
      if (!round.empty()) TakeRound(c, job.replay_id, round);
      t.Commit();
      return true;
    });
  }

  void HandBack(const Job& job) override {
    With([&](Connection& c) {
      WriteLock write(*c.writes);
      // A recheck's entry stays as it is; only its claim ends.
      Statement s(c, "UPDATE replays SET state = CASE WHEN state = 'verifying' THEN 'queued' ELSE state END, "
                     "claim = NULL, lease_until_ms = NULL WHERE id = ?1 AND claim = ?2");
      s.Bind(1, job.replay_id).Bind(2, job.claim).Step();
    });
  }

  void RecoverAfterStart() override {
    // One hall per file: whatever is being verified at its start was held by
    // a hall that died.
    With([](Connection& c) {
      WriteLock write(*c.writes);
      Statement s(c, "UPDATE replays SET state = 'queued', claim = NULL, lease_until_ms = NULL "
                     "WHERE state = 'verifying'");
      s.Step();
      Statement again(c, "UPDATE replays SET claim = NULL, lease_until_ms = NULL "
                         "WHERE recheck = 1 AND claim IS NOT NULL");
      again.Step();
    });
  }

  std::optional<Entry> Find(const std::string& id) override {
    return With([&](Connection& c) -> std::optional<Entry> {
      Statement s(c, "SELECT " ENTRY_COLUMNS ", r.copy_of "
                     "FROM replays r LEFT JOIN verdicts v ON v.replay_id = r.id WHERE r.id = ?1");
      s.Bind(1, id);
      if (!s.Step()) return std::nullopt;
      Entry e = EntryAt(s);
      e.copy_of = s.Text(15);
      return e;
    });
  }

  std::vector<TableRow> Table(Game game, std::int64_t since_ms, int limit) override {
    // Fastest first, or most points first (rank_key); of equal results the
    // one the hall took in first stands higher, as the game's own tables
    // keep the older holder above. The rows are chosen from the table's
    // index alone, and only the chosen ones are joined to their verdicts:
    // a week's table walks past the many rows outside it, and no plan may
    // join a verdict to each of those.
    return With([&](Connection& c) {
      Statement s(c, "SELECT r.id, v.name, r.anonymised, v.result, v.date, v.trust "
                     "FROM (SELECT seq, id, anonymised, rank_key, received_ms FROM replays "
                     "      WHERE game = ?1 AND state = 'listed' AND hidden = 0 AND received_ms >= ?2 "
                     "      ORDER BY rank_key, received_ms, seq LIMIT ?3) r "
                     "JOIN verdicts v ON v.replay_id = r.id "
                     "ORDER BY r.rank_key, r.received_ms, r.seq");
      s.Bind(1, std::string(GameOf(game).name)).Bind(2, since_ms);
      s.Bind(3, static_cast<std::int64_t>(limit));
      std::vector<TableRow> rows;
      while (s.Step())
        rows.push_back(TableRow{s.Text(0), s.Text(1), s.Int(2) != 0, s.Int(3), s.Text(4), s.Text(5)});
      return rows;
    });
  }

  std::optional<int> PlaceOf(const std::string& id) override {
    return With([&](Connection& c) -> std::optional<int> {
      std::string game;
      std::int64_t key = 0, received_ms = 0, seq = 0;
      {
        Statement s(c, "SELECT game, rank_key, received_ms, seq FROM replays "
                       "WHERE id = ?1 AND state = 'listed' AND hidden = 0");
        s.Bind(1, id);
        if (!s.Step()) return std::nullopt;
        game = s.Text(0);
        key = s.Int(1);
        received_ms = s.Int(2);
        seq = s.Int(3);
      }
      if (game != GameOf(Game::speed).name && game != GameOf(Game::score).name) return std::nullopt;
      Statement s(c, "SELECT COUNT(*) + 1 FROM replays WHERE game = ?1 AND state = 'listed' AND hidden = 0 "
                     "AND (rank_key < ?2 OR (rank_key = ?2 AND (received_ms < ?3 OR (received_ms = ?3 AND seq < ?4))))");
      s.Bind(1, game).Bind(2, key).Bind(3, received_ms).Bind(4, seq).Step();
      return static_cast<int>(s.Int(0));
    });
  }

  ModerationResult Moderate(const std::string& id, Moderation action, const ModerationNote& note) override {
    static const char* const kHide = "UPDATE replays SET hidden = 1 WHERE id = ?1";
    static const char* const kAnonymise = "UPDATE replays SET anonymised = 1 WHERE id = ?1";
    static const char* const kRelease = "UPDATE replays SET state = 'listed' WHERE id = ?1 AND state = 'held'";
    return With([&](Connection& c) {
      const char* sql = action == Moderation::hide ? kHide : action == Moderation::anonymise ? kAnonymise : kRelease;
      {
        Transaction t(c);
        Statement s(c, sql);
        s.Bind(1, id).Step();
        if (s.Changes() == 1) {
          Statement noted(c, "INSERT INTO moderations (replay_id, moderator, action, why, at_ms) "
                             "VALUES (?1, ?2, ?3, ?4, " NOW_MS ")");
          noted.Bind(1, id).Bind(2, note.moderator).Bind(3, std::string(ModerationName(action))).Bind(4, note.why);
          noted.Step();
          t.Commit();
          return ModerationResult::done;
        }
      }
      Statement known(c, "SELECT 1 FROM replays WHERE id = ?1");
      known.Bind(1, id);
      return known.Step() ? ModerationResult::not_held : ModerationResult::unknown;
    });
  }

  std::vector<QueuedEntry> ModerationQueue(QueueState state, const std::string& after_id, int limit) override {
    // One statement for each state, chosen here: nothing a moderator asks
    // for reaches the SQL but as a value.
    static const char* const kHeld = QUEUE_OF("r.state = 'held' AND r.hidden = 0");
    static const char* const kListed = QUEUE_OF("r.state = 'listed' AND r.hidden = 0");
    static const char* const kHidden = QUEUE_OF("r.hidden = 1");
    const char* sql = state == QueueState::held ? kHeld : state == QueueState::listed ? kListed : kHidden;
    return With([&](Connection& c) {
      Statement s(c, sql);
      s.Bind(1, after_id).Bind(2, static_cast<std::int64_t>(limit));
      std::vector<QueuedEntry> entries;
      while (s.Step()) {
        QueuedEntry q;
        q.entry = EntryAt(s);
        q.sender = s.Text(15);
        entries.push_back(std::move(q));
      }
      return entries;
    });
  }

  std::vector<ModerationRecord> ModerationsOf(const std::string& id) override {
    return With([&](Connection& c) {
      Statement s(c, "SELECT replay_id, moderator, action, why, at_ms FROM moderations WHERE replay_id = ?1 ORDER BY seq");
      s.Bind(1, id);
      std::vector<ModerationRecord> records;
      while (s.Step()) records.push_back(ModerationRecord{s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Int(4)});
      return records;
    });
  }

  std::size_t ForEachKept(const std::function<void(const KeptReplay&)>& each) override {
    // A batch at a time, and `each` called with no statement open, so that
    // it may use this store too. A seq counts from 1: starting below it, a
    // first row on a damaged page was counted twice, once for a seq 0 that
    // no replay ever had.
    std::int64_t after = 0;
    std::size_t unreadable = 0;
    for (;;) {
      std::vector<KeptReplay> batch;
      const std::int64_t before = after;
      try {
        batch = With([&](Connection& c) { return KeptAfter(c, after, kKeptBatch); });
      } catch (const Damaged&) {
        // A damaged file, copied out of: the batch again one row at a time,
        // and the rows that cannot be read passed over.
        after = before;
        batch = SalvagedAfter(after, unreadable);
      }
      if (batch.empty()) return unreadable;
      for (const KeptReplay& k : batch) each(k);
    }
  }

  // Up to `limit` replays after the seq `after`, which moves to the last.
  static std::vector<KeptReplay> KeptAfter(Connection& c, std::int64_t& after, std::int64_t limit) {
    Statement s(c, "SELECT r.seq, r.id, r.state, r.received_ms, r.hidden, r.anonymised, r.challenge, v.state, "
                   "v.reason, v.trust, v.facts, v.game, v.result, v.name, v.date, v.decided_ms, r.round_id, "
                   "v.witness_reason, r.copy_of, r.recheck "
                   "FROM replays r LEFT JOIN verdicts v ON v.replay_id = r.id "
                   "WHERE r.seq > ?1 ORDER BY r.seq LIMIT ?2");
    s.Bind(1, after).Bind(2, limit);
    std::vector<KeptReplay> rows;
    while (s.Step()) {
      after = s.Int(0);
      KeptReplay k;
      k.entry.id = s.Text(1);
      k.entry.state = s.Text(2);
      k.entry.received_ms = s.Int(3);
      k.entry.hidden = s.Int(4) != 0;
      k.entry.anonymised = s.Int(5) != 0;
      k.challenge = s.Text(6);
      k.entry.has_verdict = !s.IsNull(7);
      if (k.entry.has_verdict) {
        k.entry.verdict = VerdictRecord{s.Text(7),  s.Text(8),  s.Text(9),  s.Text(10), s.Text(11),
                                        s.Int(12), s.Text(13), s.Text(14), s.Text(16), s.Text(17)};
        k.decided_ms = s.Int(15);
      }
      k.entry.copy_of = s.Text(18);
      k.recheck = s.Int(19) != 0;
      rows.push_back(std::move(k));
    }
    return rows;
  }

  // After a batch failed on a damaged page: the replays after `after`
  // looked up one at a time, until one can be read. One whose verdict is on
  // a damaged page is taken without it, queued to be verified again; one
  // whose own row is, is counted in `unreadable`. Seqs are never reused, so
  // a seq that reads as nothing was never a replay's.
  std::vector<KeptReplay> SalvagedAfter(std::int64_t& after, std::size_t& unreadable) {
    const std::int64_t last = With([](Connection& c) {
      Statement s(c, "SELECT COALESCE(MAX(seq), 0) FROM replays");
      s.Step();
      return s.Int(0);
    });
    while (after < last) {
      std::int64_t at = after;  // moved by KeptAfter to the seq it read
      std::vector<KeptReplay> row;
      try {
        row = With([&](Connection& c) { return KeptAfter(c, at, 1); });
      } catch (const Damaged&) {
        at = after;
        try {
          row = With([&](Connection& c) { return UnverifiedAfter(c, at); });
        } catch (const Damaged&) {
          ++after;  // its row is on a damaged page, or the next one's is
          ++unreadable;
          continue;
        }
      }
      after = row.empty() ? last : at;
      if (!row.empty()) return row;
    }
    return {};
  }

  // The replay after the seq `after` without its verdict: to be verified
  // again where it is copied to.
  static std::vector<KeptReplay> UnverifiedAfter(Connection& c, std::int64_t& after) {
    Statement s(c, "SELECT seq, id, received_ms, hidden, anonymised, challenge FROM replays "
                   "WHERE seq > ?1 ORDER BY seq LIMIT 1");
    s.Bind(1, after);
    std::vector<KeptReplay> rows;
    while (s.Step()) {
      after = s.Int(0);
      KeptReplay k;
      k.entry.id = s.Text(1);
      k.entry.state = "queued";
      k.entry.received_ms = s.Int(2);
      k.entry.hidden = s.Int(3) != 0;
      k.entry.anonymised = s.Int(4) != 0;
      k.challenge = s.Text(5);
      rows.push_back(std::move(k));
    }
    return rows;
  }

  bool Import(const KeptReplay& k) override {
    return With([&](Connection& c) {
      Transaction t(c);
      const Entry& e = k.entry;
      const VerdictRecord& v = e.verdict;
      {
        // A job being verified where it came from is anybody's here.
        Statement s(c, "INSERT INTO replays (id, received_ms, challenge, state, hidden, anonymised, game, rank_key, "
                       "round_id, copy_of, recheck) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) "
                       "ON CONFLICT (id) DO NOTHING");
        s.Bind(1, e.id).Bind(2, e.received_ms).Bind(3, k.challenge).Bind(4, e.state == "verifying" ? "queued" : e.state);
        s.Bind(5, std::int64_t{e.hidden}).Bind(6, std::int64_t{e.anonymised});
        s.Bind(7, e.has_verdict ? v.game : "").Bind(8, e.has_verdict ? (v.game == GameOf(Game::score).name ? -v.result : v.result) : 0);
        s.Bind(9, v.round).Bind(10, e.copy_of).Bind(11, std::int64_t{k.recheck});
        s.Step();
        if (s.Changes() != 1) return false;
      }
      if (e.has_verdict) {
        Statement s(c, "INSERT INTO verdicts (replay_id, state, reason, trust, facts, game, result, name, date, "
                       "decided_ms, witness_reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        s.Bind(1, e.id).Bind(2, v.state).Bind(3, v.reason).Bind(4, v.trust).Bind(5, v.facts);
        s.Bind(6, v.game).Bind(7, v.result).Bind(8, v.name).Bind(9, v.date).Bind(10, k.decided_ms);
        s.Bind(11, v.witness_reason).Step();
      }
      if (!k.challenge.empty()) {
        Statement used(c, "INSERT INTO challenges_used (challenge, replay_id) VALUES (?1, ?2) "
                          "ON CONFLICT (challenge) DO NOTHING");
        used.Bind(1, k.challenge).Bind(2, e.id).Step();
      }
      // Copied in the order the first hall took them in, a round's entry
      // there is its entry here, unless this hall had it first.
      if ((e.state == "listed" || e.state == "held") && !v.round.empty()) TakeRound(c, e.id, v.round);
      t.Commit();
      return true;
    });
  }

  bool MarkRoundEnd(const std::string& challenge, const std::string& round) override {
    return With([&](Connection& c) {
      WriteLock write(*c.writes);
      Statement s(c, "INSERT INTO challenge_ends (challenge, at_ms, round_id) VALUES (?1, " NOW_MS
                     ", ?2) ON CONFLICT (challenge) DO NOTHING");
      s.Bind(1, challenge).Bind(2, round).Step();
      return s.Changes() == 1;
    });
  }

  std::optional<MarkedEnd> RoundEndOf(const std::string& challenge) override {
    return With([&](Connection& c) -> std::optional<MarkedEnd> {
      Statement s(c, "SELECT at_ms, round_id FROM challenge_ends WHERE challenge = ?1");
      s.Bind(1, challenge);
      if (!s.Step()) return std::nullopt;
      return MarkedEnd{s.Int(0), s.Text(1)};
    });
  }

  void SetReceivedMsForTest(const std::string& id, std::int64_t received_ms) override {
    With([&](Connection& c) {
      WriteLock write(*c.writes);
      Statement s(c, "UPDATE replays SET received_ms = ?1 WHERE id = ?2");
      s.Bind(1, received_ms).Bind(2, id).Step();
    });
  }

 private:
  // Inside the transaction that makes `id` a proven replay of `round`:
  // the round's entry is the one the hall took in first, and every other
  // replay of it is a copy of that one.
  static void TakeRound(Connection& c, const std::string& id, const std::string& round) {
    std::int64_t seq = 0;
    {
      Statement s(c, "SELECT seq FROM replays WHERE id = ?1");
      s.Bind(1, id);
      if (!s.Step()) return;
      seq = s.Int(0);
    }
    std::int64_t entry_seq = seq;
    {
      Statement s(c, "INSERT INTO rounds (round_id, entry_seq) VALUES (?1, ?2) ON CONFLICT (round_id) "
                     "DO UPDATE SET entry_seq = MIN(rounds.entry_seq, excluded.entry_seq) RETURNING entry_seq");
      s.Bind(1, round).Bind(2, seq);
      if (s.Step()) entry_seq = s.Int(0);
      while (s.Step()) {
      }
    }
    if (entry_seq == seq) {
      Statement s(c, "UPDATE replays SET state = 'copy', copy_of = ?1 "
                     "WHERE round_id = ?2 AND seq <> ?3 AND state IN ('listed', 'held', 'copy')");
      s.Bind(1, id).Bind(2, round).Bind(3, seq).Step();
    } else {
      Statement s(c, "UPDATE replays SET state = 'copy', copy_of = (SELECT id FROM replays WHERE seq = ?1) "
                     "WHERE seq = ?2");
      s.Bind(1, entry_seq).Bind(2, seq).Step();
    }
  }

  static std::size_t CountWaiting(Connection& c) {
    Statement s(c, "SELECT COUNT(*) FROM replays WHERE state IN ('queued', 'verifying')");
    s.Step();
    return static_cast<std::size_t>(s.Int(0));
  }

  std::optional<std::string> StateOf(const std::string& id) {
    return With([&](Connection& c) -> std::optional<std::string> {
      Statement s(c, "SELECT state FROM replays WHERE id = ?1");
      s.Bind(1, id);
      if (!s.Step()) return std::nullopt;
      return s.Text(0);
    });
  }

  static void Migrate(Connection& c) {
    Transaction t(c);
    Exec(c, "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_ms BIGINT NOT NULL)");
    std::int64_t done = 0;
    {
      Statement s(c, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
      s.Step();
      done = s.Int(0);
    }
    const std::vector<std::string> migrations = Migrations(kSqliteDialect);
    const std::int64_t known = static_cast<std::int64_t>(migrations.size());
    if (done > known)
      throw std::runtime_error("the hall's database was made by a newer hall (schema " + std::to_string(done) + ")");
    // Migration n is migrations[n - 1].
    for (std::size_t i = static_cast<std::size_t>(done); i < migrations.size(); ++i) {
      Exec(c, migrations[i].c_str());
      Statement s(c, "INSERT INTO schema_migrations (version, applied_ms) VALUES (?1, " NOW_MS ")");
      s.Bind(1, static_cast<std::int64_t>(i + 1)).Step();
    }
    t.Commit();
  }

  std::string path_;
  SqliteBytes bytes_;
  std::unique_ptr<ReplayBytesStore> elsewhere_;  // the bytes' own store, when they are not kept here
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> free_;
  std::mutex writes_;  // the one lock of writing (WriteLock)
  std::atomic<bool> full_{false};  // a write found the disk full, and no commit has got through since
  std::unique_ptr<Connection> buckets_;  // the senders' buckets', made at the first take, under writes_
  std::uint64_t takes_ = 0;              // under writes_
};

void SqliteBytes::Put(const std::string& sha256, const std::vector<std::uint8_t>& bytes) {
  store_.With([&](Connection& c) {
    WriteLock write(*c.writes);
    Statement s(c, "INSERT INTO replay_bytes (sha256, bytes) VALUES (?1, ?2) ON CONFLICT (sha256) DO NOTHING");
    s.Bind(1, sha256).BindBlob(2, bytes).Step();
  });
}

std::optional<std::vector<std::uint8_t>> SqliteBytes::Get(const std::string& sha256) {
  return store_.With([&](Connection& c) -> std::optional<std::vector<std::uint8_t>> {
    Statement s(c, "SELECT bytes FROM replay_bytes WHERE sha256 = ?1");
    s.Bind(1, sha256);
    if (!s.Step()) return std::nullopt;
    return s.Blob(0);
  });
}

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::unique_ptr<ReplayBytesStore> bytes,
                                       StoreCheck check) {
  if (path.empty()) throw std::runtime_error("the hall's database: no file named");
  // SQLite as Debian builds it reads a name that begins with "file:" as a
  // URI with options (mode=memory, vfs=...): the hall's file is a file.
  if (path.compare(0, 5, "file:") == 0) return std::make_unique<SqliteStore>("./" + path, std::move(bytes), check);
  return std::make_unique<SqliteStore>(path, std::move(bytes), check);
}

}  // namespace hall
