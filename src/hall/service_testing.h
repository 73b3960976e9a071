// SPDX-License-Identifier: GPL-2.0-or-later
// What the hall's tests reach beyond the service: its store (to date
// entries as if received long ago) and a stand-in for the verifier.
#pragma once

#include "hall/service.h"
#include "hall/store.h"
#include "hall/workers.h"

namespace hall {

// A hall whose workers verify with `verify` instead of a child process.
std::unique_ptr<Hall, void (*)(Hall*)> OpenHallWith(const HallOptions& options, VerifyFunction verify);
Store& StoreOf(Hall& hall);
// How many changes of what the tables show this hall has counted: a verdict
// has landed, kept answers and all, once it has counted one more.
std::uint64_t TableChangesOf(Hall& hall);

}  // namespace hall
