// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/backup.h"

#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "hall/directory_bytes.h"
#include "hall/open_store.h"
#include "hall/schema.h"
#include "hall/store.h"

namespace hall {
namespace {

constexpr std::string_view kSqlite = "sqlite:";
constexpr std::string_view kPostgres = "postgresql://";

// Pages copied by one step of SQLite's backup (of 4 KiB: 4 MiB a step).
constexpr int kPagesAStep = 1024;

using Rows = std::vector<std::vector<std::string>>;

// Runs fixed SQL (nothing in it comes from outside) on one engine and gives
// every value as text.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual Rows Query(const char* sql) = 0;
};

[[noreturn]] void SqliteFail(sqlite3* db, const std::string& what) {
  throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "no memory"));
}

// A file's name for sqlite3_open_v2: SQLite as Debian builds it reads a
// name beginning with "file:" as a URI with options.
std::string PlainName(const std::string& path) { return path.compare(0, 5, "file:") == 0 ? "./" + path : path; }

class SqliteFile final : public Reader {
 public:
  SqliteFile(const std::string& path, int flags) {
    if (sqlite3_open_v2(PlainName(path).c_str(), &db_, flags, nullptr) != SQLITE_OK) {
      const std::string message = db_ ? sqlite3_errmsg(db_) : "no memory";
      sqlite3_close(db_);
      db_ = nullptr;
      throw std::runtime_error("opening " + path + ": " + message);
    }
    sqlite3_busy_timeout(db_, 10000);
  }
  ~SqliteFile() override { sqlite3_close(db_); }
  SqliteFile(const SqliteFile&) = delete;
  SqliteFile& operator=(const SqliteFile&) = delete;

  sqlite3* db() const { return db_; }

  Rows Query(const char* sql) override {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) SqliteFail(db_, sql);
    Rows rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(sqlite3_column_count(s)));
      for (int i = 0; i < sqlite3_column_count(s); ++i) {
        const auto* text = sqlite3_column_text(s, i);
        row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(s);
    if (rc != SQLITE_DONE) SqliteFail(db_, sql);
    return rows;
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) SqliteFail(db_, sql);
  }

 private:
  sqlite3* db_ = nullptr;
};

class PostgresDatabase final : public Reader {
 public:
  explicit PostgresDatabase(const std::string& url) : conn_(PQconnectdb(url.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) {
      // The URL is never repeated: it may carry a password.
      std::string message = conn_ ? PQerrorMessage(conn_) : "no memory";
      while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
      PQfinish(conn_);
      conn_ = nullptr;
      throw std::runtime_error("the hall's database: " + message);
    }
  }
  ~PostgresDatabase() override { PQfinish(conn_); }
  PostgresDatabase(const PostgresDatabase&) = delete;
  PostgresDatabase& operator=(const PostgresDatabase&) = delete;

  Rows Query(const char* sql) override {
    PGresult* r = PQexec(conn_, sql);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      std::string message = PQresultErrorMessage(r);
      PQclear(r);
      throw std::runtime_error(std::string(sql) + ": " + message);
    }
    Rows rows;
    for (int i = 0; i < PQntuples(r); ++i) {
      std::vector<std::string> row;
      row.reserve(static_cast<std::size_t>(PQnfields(r)));
      for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetvalue(r, i, j));
      rows.push_back(std::move(row));
    }
    PQclear(r);
    return rows;
  }
  void Exec(const char* sql) {
    PGresult* r = PQexec(conn_, sql);
    const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    std::string message = done ? "" : PQresultErrorMessage(r);
    PQclear(r);
    if (!done) throw std::runtime_error(std::string(sql) + ": " + message);
  }

 private:
  PGconn* conn_ = nullptr;
};

std::int64_t Whole(const Rows& rows) { return rows.empty() || rows[0].empty() ? 0 : std::stoll(rows[0][0]); }

// A folder's file descriptor, closed when it goes.
struct Folder {
  int fd = -1;
  explicit Folder(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd < 0) throw std::runtime_error("opening " + path + ": " + std::strerror(errno));
  }
  ~Folder() {
    if (fd >= 0) ::close(fd);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // A replay's file, as the hall keeps it: a plain file under its hash.
  bool Holds(const std::string& id) const {
    struct stat st {};
    return IsSha256Hex(id) && ::fstatat(fd, id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
  }
};

// What both engines are checked for, in the same SQL.
void CheckRows(Reader& db, const std::string& replays_dir, HallCheck& check) {
  check.schema_known = static_cast<std::int64_t>(Migrations(SqlDialect{"", "", ""}).size());
  check.schema = Whole(db.Query("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"));
  for (const auto& row : db.Query("SELECT state, COUNT(*) FROM replays GROUP BY state ORDER BY state")) {
    check.states.emplace_back(row[0], std::stoll(row[1]));
    check.replays += check.states.back().second;
  }
  // A verdict is stored in the transaction that decides its replay.
  if (const std::int64_t n = Whole(db.Query(
          "SELECT COUNT(*) FROM replays r WHERE r.state IN ('listed', 'held', 'refused') "
          "AND NOT EXISTS (SELECT 1 FROM verdicts v WHERE v.replay_id = r.id)")))
    check.problems.push_back(std::to_string(n) + " decided replays have no verdict");
  // The bytes are kept before the replay is taken in.
  if (replays_dir.empty()) {
    if (const std::int64_t n = Whole(db.Query(
            "SELECT COUNT(*) FROM replays r WHERE NOT EXISTS (SELECT 1 FROM replay_bytes b WHERE b.sha256 = r.id)")))
      check.problems.push_back(std::to_string(n) + " replays have no bytes in the database");
    return;
  }
  const Folder folder(replays_dir);
  std::int64_t missing = 0;
  for (const auto& row : db.Query("SELECT id FROM replays"))
    if (!folder.Holds(row[0])) ++missing;
  if (missing > 0) check.problems.push_back(std::to_string(missing) + " replays have no file in " + replays_dir);
}

void SyncFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("syncing " + path + ": " + std::strerror(error));
  }
  ::close(fd);
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// SQLite's online backup of `from` into the empty file `into`. The read
// transaction is opened on the source's connection before the first step
// and held to the last, so every step reads the same moment of the file
// and the copy is that moment whole: SQLite starts a backup again from the
// beginning when its source changes between steps, which under a hall's
// steady writes would be forever. The hall's file is in WAL mode, where a
// reader holds no writer: the hall goes on taking replays meanwhile, and
// only its checkpoints wait (the WAL grows until the copy is done). Each
// step copies a few MiB and then lets the disk be the hall's a moment.
void SqliteBackup(const std::string& from, const std::string& into) {
  SqliteFile source(from, SQLITE_OPEN_READWRITE);
  source.Exec("BEGIN");
  source.Query("SELECT COUNT(*) FROM sqlite_schema");  // the moment copied
  SqliteFile target(into, SQLITE_OPEN_READWRITE);
  sqlite3_backup* backup = sqlite3_backup_init(target.db(), "main", source.db(), "main");
  if (!backup) SqliteFail(target.db(), "backing up " + from);
  int rc = SQLITE_OK;
  for (int busy = 0; busy < 1000;) {
    rc = sqlite3_backup_step(backup, kPagesAStep);
    if (rc == SQLITE_DONE) break;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
      ++busy;
    else if (rc != SQLITE_OK)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int finished = sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE || finished != SQLITE_OK)
    throw std::runtime_error("backing up " + from + ": " + sqlite3_errstr(rc != SQLITE_DONE ? rc : finished));
  source.Exec("COMMIT");
}

// The copy made a file of its own (it keeps no WAL beside it), read
// through, and the ids of its replays.
Rows Finish(const std::string& into) {
  SqliteFile copy(into, SQLITE_OPEN_READWRITE);
  copy.Exec("PRAGMA journal_mode=DELETE");
  const Rows check = copy.Query("PRAGMA quick_check(1)");
  if (check.empty() || check[0].empty() || check[0][0] != "ok")
    throw std::runtime_error("the copy " + into + " does not read back: " +
                             (check.empty() || check[0].empty() ? "quick_check said nothing" : check[0][0]));
  return copy.Query("SELECT id FROM replays ORDER BY seq");
}

}  // namespace

HallCheck CheckHall(const std::string& db, const std::string& replays_dir) {
  HallCheck check;
  if (db.compare(0, kSqlite.size(), kSqlite) == 0) {
    const std::string path = db.substr(kSqlite.size());
    SqliteFile file(path, SQLITE_OPEN_READWRITE);
    // A check leaves the file as it found it: the WAL is the hall's to
    // checkpoint.
    sqlite3_db_config(file.db(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
      // integrity_check, unlike the start's quick_check, matches every
      // index to its table too: a minute for a large file is the operator's
      // to give.
      for (const auto& row : file.Query("PRAGMA integrity_check(100)"))
        if (!row.empty() && row[0] != "ok") check.problems.push_back(row[0]);
      CheckRows(file, replays_dir, check);
    } catch (const std::runtime_error& e) {
      check.problems.emplace_back(e.what());
    }
    return check;
  }
  if (db.compare(0, kPostgres.size(), kPostgres) == 0) {
    // PostgreSQL keeps its pages whole itself (and checks them with
    // data_checksums): what is ours to check is what the hall's rows say.
    PostgresDatabase database(db);
    // One moment of the database for every count.
    database.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    CheckRows(database, replays_dir, check);
    return check;
  }
  throw std::runtime_error("the hall's database: not a database this hall knows (sqlite:PATH or postgresql://...)");
}

BackupCount BackupHall(const std::string& db, const std::string& replays_dir, const std::string& to_path,
                       const std::string& to_replays) {
  const bool sqlite = db.compare(0, kSqlite.size(), kSqlite) == 0;
  if (!sqlite && db.compare(0, kPostgres.size(), kPostgres) != 0)
    throw std::runtime_error("the hall's database: not a database this hall knows (sqlite:PATH or postgresql://...)");
  if (!replays_dir.empty() && to_replays.empty())
    throw std::runtime_error("the replays' bytes are in " + replays_dir +
                             ", not in the database: name the backup's folder for them with --to-replays=DIR");
  struct stat st {};
  if (::lstat(to_path.c_str(), &st) == 0) throw std::runtime_error(to_path + " exists: a backup is never written over");
  // Written under another name and given its own only when whole, so that a
  // backup killed halfway is never taken for one. It holds the hall's
  // secret: readable by its owner alone.
  const std::string into = to_path + ".partial";
  ::unlink(into.c_str());
  ::unlink((into + "-journal").c_str());
  const int fd = ::open(into.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("making " + into + ": " + std::strerror(errno));
  ::close(fd);
  BackupCount count;
  try {
    if (sqlite) {
      SqliteBackup(db.substr(kSqlite.size()), into);
    } else {
      // Replay by replay, as a copy to another hall: each as it was when it
      // was read, and what comes in meanwhile is left for the next backup.
      auto source = OpenStore(db, replays_dir);
      auto target = OpenStore(std::string(kSqlite) + into, replays_dir.empty() ? "" : to_replays);
      CopyStore(*source, *target);
    }
    const Rows ids = Finish(into);
    count.replays = static_cast<std::int64_t>(ids.size());
    if (replays_dir.empty()) {
      // A hall whose bytes are in a folder keeps none in its database: a
      // backup told nothing of the folder would restore replays without them.
      SqliteFile copy(into, SQLITE_OPEN_READWRITE);
      if (const std::int64_t n = Whole(copy.Query("SELECT COUNT(*) FROM replays r WHERE NOT EXISTS "
                                                  "(SELECT 1 FROM replay_bytes b WHERE b.sha256 = r.id)")))
        throw std::runtime_error(std::to_string(n) +
                                 " replays have no bytes in the database: the hall keeps them in a folder, "
                                 "which --replays=DIR names (with --to-replays=DIR for the backup's)");
    }
    if (sqlite && !replays_dir.empty()) {
      // After the database, so that every replay of the copy has its file
      // already: a hall keeps a replay's file before the replay itself.
      auto from = OpenDirectoryBytes(replays_dir);
      auto to = OpenDirectoryBytes(to_replays);
      const Folder kept(to_replays);
      std::int64_t missing = 0;
      for (const auto& row : ids) {
        if (kept.Holds(row[0])) continue;  // a replay's file never changes
        auto bytes = from->Get(row[0]);
        if (!bytes) {
          ++missing;
          continue;
        }
        to->Put(row[0], *bytes);
        ++count.files;
      }
      if (missing > 0)
        throw std::runtime_error(std::to_string(missing) + " replays of the copy have no file in " + replays_dir +
                                 " (floksi-hall check names them)");
    }
    SyncFile(into);
    if (::rename(into.c_str(), to_path.c_str()) != 0)
      throw std::runtime_error("naming " + to_path + ": " + std::strerror(errno));
    SyncFile(FolderOf(to_path));
  } catch (...) {
    ::unlink(into.c_str());
    ::unlink((into + "-journal").c_str());
    ::unlink((into + "-wal").c_str());
    ::unlink((into + "-shm").c_str());
    throw;
  }
  return count;
}

}  // namespace hall
