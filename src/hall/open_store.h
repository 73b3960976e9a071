// SPDX-License-Identifier: GPL-2.0-or-later
// The engine a database's name asks for: above both engines, which the
// store's interface (store.h) knows nothing of.
#pragma once

#include <memory>
#include <string>

#include "hall/store.h"

namespace hall {

// "sqlite:PATH" → the SQLite engine on that file; "postgresql://..." → the
// PostgreSQL engine on that database; migrated either way. The replays'
// bytes are kept in the database, or with `replays_dir` in that folder.
// Throws std::runtime_error naming what failed.
std::unique_ptr<Store> OpenStore(const std::string& db, const std::string& replays_dir = "",
                                 StoreCheck check = StoreCheck::at_start);

}  // namespace hall
