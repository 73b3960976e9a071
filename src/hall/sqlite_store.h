// SPDX-License-Identifier: GPL-2.0-or-later
// The store on SQLite: one file, in WAL mode with full syncs, so that a
// submission acknowledged is on disk even if the hall is killed the moment
// after. One hall process per file.
#pragma once

#include <memory>
#include <string>

#include "hall/store.h"

namespace hall {

// Opens (making it if missing) and migrates the database at `path`, taken as
// a plain file name (never a URI). The replays' bytes go to `bytes`, or into
// the database without it. With StoreCheck::at_start the file is read
// through first (PRAGMA quick_check), and a damaged one is refused. Throws
// std::runtime_error naming what failed; StoreFull when its disk is full.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::unique_ptr<ReplayBytesStore> bytes = nullptr,
                                       StoreCheck check = StoreCheck::at_start);

}  // namespace hall
