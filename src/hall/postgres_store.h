// SPDX-License-Identifier: GPL-2.0-or-later
// The store on PostgreSQL, which any number of halls may share: each job is
// claimed under a lease with FOR UPDATE SKIP LOCKED, and a connection that
// the server dropped is made again by itself.
#pragma once

#include <memory>
#include <string>

#include "hall/store.h"

namespace hall {

// Connects to `url` ("postgresql://...", as libpq reads it) and migrates the
// database. Throws StoreUnavailable when the server cannot be reached, and
// std::runtime_error naming anything else that failed.
// The replays' bytes go to `bytes`, or into the database without it.
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, std::unique_ptr<ReplayBytesStore> bytes = nullptr);

}  // namespace hall
