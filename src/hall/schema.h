// SPDX-License-Identifier: GPL-2.0-or-later
// The hall's schema, one numbered step a migration, written once for every
// engine: the few words the engines spell differently are given by each.
#pragma once

#include <string>
#include <vector>

namespace hall {

// How an engine spells what the engines do not share.
struct SqlDialect {
  const char* bytes_type;    // a column of raw bytes
  const char* sequence_key;  // a whole-number primary key the engine counts up by itself
  // A table whose rows need not outlive a crash, written without waiting
  // for the disk.
  const char* table_not_kept;
};

// Migration n is element n - 1; a released step never changes, a new one
// goes at the end.
std::vector<std::string> Migrations(const SqlDialect& dialect);

}  // namespace hall
