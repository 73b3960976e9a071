// SPDX-License-Identifier: GPL-2.0-or-later
// A folder of its own for a test of the hall, gone with everything in it at
// the end of the test.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace hall_test {

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    char name[] = "/tmp/floksi-hall-test-XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // A database of the hall's in the folder.
  std::string Db() const { return "sqlite:" + (path / "hall.db").string(); }
};

}  // namespace hall_test
