// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/open_store.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "hall/directory_bytes.h"
#include "hall/postgres_store.h"
#include "hall/sqlite_store.h"

namespace hall {

// Picks the storage engine by the prefix of the database's name, opening the replays' folder first
// when one is given and handing it to that engine. `check` goes to SQLite alone.
std::unique_ptr<Store> OpenStore(const std::string& db, const std::string& replays_dir, StoreCheck check) {
  constexpr std::string_view kSqlite = "sqlite:";
  constexpr std::string_view kPostgres = "postgresql://";
  // A name shorter than the prefix just compares unequal; compare() does not throw here.
  const bool sqlite = db.compare(0, kSqlite.size(), kSqlite) == 0;
  const bool postgres = db.compare(0, kPostgres.size(), kPostgres) == 0;
  std::unique_ptr<ReplayBytesStore> bytes;
  if ((sqlite || postgres) && !replays_dir.empty()) bytes = OpenDirectoryBytes(replays_dir);
  // SQLite gets the bare path ("sqlite:hall.db" gives "hall.db"), PostgreSQL the whole URL.
  if (sqlite) return OpenSqliteStore(db.substr(kSqlite.size()), std::move(bytes), check);
  if (postgres) return OpenPostgresStore(db, std::move(bytes));
  // The name is not repeated: a database's URL may carry its password.
  throw std::runtime_error(
      "the hall's database: not a database this hall knows (sqlite:PATH or postgresql://...)");
}

}  // namespace hall
