// SPDX-License-Identifier: GPL-2.0-or-later
// Replay bytes as files of one folder, each named by its SHA-256 in hex and
// by nothing else, so that they can live apart from the database (and move
// to an object store the same way: see README.md).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hall/store.h"

namespace hall {

// 64 lower-case hex digits: the only names the folder's files ever have.
bool IsSha256Hex(std::string_view text);

// The folder at `path` (made 0700 when missing). Each file is written whole
// or not at all: a temporary file, synced, renamed to its name, and the
// folder synced, before Put returns. Throws std::runtime_error naming what
// failed.
std::unique_ptr<ReplayBytesStore> OpenDirectoryBytes(const std::string& path);

}  // namespace hall
