// SPDX-License-Identifier: GPL-2.0-or-later
// A hall's backup while it runs, and a check of a hall's database: what an
// operator runs from a timer or before an upgrade (`floksi-hall backup`,
// `floksi-hall check`).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace hall {

struct HallCheck {
  // What is wrong: SQLite's integrity_check's lines, decided replays
  // without their verdict, replays without their bytes. Empty: all is well.
  std::vector<std::string> problems;
  std::int64_t schema = 0;        // the migrations the database has had
  std::int64_t schema_known = 0;  // the migrations this hall knows
  std::int64_t replays = 0;
  std::vector<std::pair<std::string, std::int64_t>> states;  // replays by state, by name
};

// Reads the database `db` ("sqlite:PATH", "postgresql://...") as it is,
// without migrating it or writing a row of it, with the replays' bytes in
// `replays_dir` when it is not empty. On SQLite every page and index is
// read (PRAGMA integrity_check). Throws std::runtime_error when the
// database cannot be opened at all.
HallCheck CheckHall(const std::string& db, const std::string& replays_dir);

struct BackupCount {
  std::int64_t replays = 0;    // in the copy
  std::int64_t files = 0;      // from SQLite: replays' files new to the backup's folder
};

// Copies the hall's database into a new SQLite file `to_path`, as it was at
// one moment, while the hall runs on: SQLite through its online backup, a
// PostgreSQL by copying every replay (as `floksi-hall copy`). With
// `replays_dir` the bytes of every replay of the copy go into `to_replays`
// too (a folder a backup may share with the ones before: a replay's file
// never changes). The copy gets its name only once it and its bytes are
// whole and synced, and it is read through first; `to_path` must not exist.
// Throws std::runtime_error naming what failed.
BackupCount BackupHall(const std::string& db, const std::string& replays_dir, const std::string& to_path,
                       const std::string& to_replays);

}  // namespace hall
