// SPDX-License-Identifier: GPL-2.0-or-later
// Which engine a database's name asks for.
#include "hall/store.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "hall/directory_bytes.h"
#include "hall/postgres_store.h"
#include "hall/sqlite_store.h"

namespace hall {

std::unique_ptr<Store> OpenStore(const std::string& db, const std::string& replays_dir, StoreCheck check) {
  constexpr std::string_view kSqlite = "sqlite:";
  constexpr std::string_view kPostgres = "postgresql://";
  const bool sqlite = db.compare(0, kSqlite.size(), kSqlite) == 0;
  const bool postgres = db.compare(0, kPostgres.size(), kPostgres) == 0;
  std::unique_ptr<ReplayBytesStore> bytes;
  if ((sqlite || postgres) && !replays_dir.empty()) bytes = OpenDirectoryBytes(replays_dir);
  if (sqlite) return OpenSqliteStore(db.substr(kSqlite.size()), std::move(bytes), check);
  if (postgres) return OpenPostgresStore(db, std::move(bytes));
  // The name is not repeated: a database's URL may carry its password.
  throw std::runtime_error(
      "the hall's database: not a database this hall knows (sqlite:PATH or postgresql://...)");
}

int SecondsUntilToken(std::int64_t tokens_milli, const SenderLimit& limit) {
  if (limit.per_second <= 0) return 3600;
  const std::int64_t missing_milli = std::max<std::int64_t>(0, 1000 - tokens_milli);
  // The bucket gains per_second thousandths a millisecond.
  const std::int64_t wait_ms = (missing_milli + limit.per_second - 1) / limit.per_second;
  return static_cast<int>(std::clamp<std::int64_t>((wait_ms + 999) / 1000, 1, 3600));
}

CopyCount CopyStore(Store& from, Store& to) {
  CopyCount count;
  const std::size_t rows_passed_over = from.ForEachKept([&](const KeptReplay& kept) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
      bytes = from.Bytes().Get(kept.entry.id);
    } catch (const StoreDamaged&) {
      ++count.unreadable;  // its bytes are on a damaged page: nothing to verify it by
      return;
    }
    if (!bytes) throw std::runtime_error("the hall copied from has no bytes for " + kept.entry.id);
    ++count.replays;
    // The bytes first, as a submission puts them: never an entry without them.
    to.Bytes().Put(kept.entry.id, *bytes);
    if (to.Import(kept)) ++count.added;
  });
  count.unreadable += rows_passed_over;
  return count;
}

const char* ModerationName(Moderation action) {
  switch (action) {
    case Moderation::hide: return "hide";
    case Moderation::anonymise: return "anonymise";
    case Moderation::release: return "release";
  }
  return "";
}

}  // namespace hall
