// SPDX-License-Identifier: GPL-2.0-or-later
// A fresh current directory for each test of the record file, and the means
// to look at and put files into it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "game/records/records.h"

class RecordDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    char name[] = "/tmp/floksi-records-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // Open to all, so that a test may run as another user (see AsOtherUser).
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    saved_write_ = RecordFileWrite;
    // Rescue copies of failed saves go to a state directory of the test's own.
    state_ = dir_ + "-state";
    const char* old_state = getenv("XDG_STATE_HOME");
    had_state_ = old_state != nullptr;
    if (old_state) old_state_ = old_state;
    setenv("XDG_STATE_HOME", state_.c_str(), 1);
  }
  void TearDown() override {
    RecordFileWrite = saved_write_;
    EXPECT_EQ(chdir(home_.c_str()), 0);
    if (had_state_)
      setenv("XDG_STATE_HOME", old_state_.c_str(), 1);
    else
      unsetenv("XDG_STATE_HOME");
    std::error_code ec;
    std::filesystem::remove_all(state_, ec);
    std::filesystem::permissions(dir_, std::filesystem::perms::all, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  static std::vector<uint8_t> ReadBytes(const char* name = kRecordFileName) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  static void WriteBytes(const std::vector<uint8_t>& bytes, const char* name = kRecordFileName) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  // The names in the current directory, sorted.
  static std::vector<std::string> Files() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator("."))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // The rescue copies made so far, full paths.
  std::vector<std::string> RescueCopies() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(state_ + "/floksi", ec))
      names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
  std::string state_;

 private:
  bool had_state_ = false;
  std::string old_state_;
  std::string home_;
  RecordWriteFunction saved_write_ = nullptr;
};

// Permissions mean nothing to root. A test of a read-only file or directory
// that runs as root does its part as the user "nobody" instead.
class AsOtherUser {
 public:
  AsOtherUser() {
    if (geteuid() == 0) dropped_ = seteuid(65534) == 0;
  }
  ~AsOtherUser() {
    if (dropped_) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  // Permissions do hold for the one running now.
  bool Works() const { return geteuid() != 0; }

 private:
  bool dropped_ = false;
};

// A name of plain ASCII, as the tables hold it.
inline PString Text(const char* s) {
  return PString(reinterpret_cast<const uint8_t*>(s), std::strlen(s));
}

// Tables with every kind of name and value in them, none two alike.
inline void FillSampleTables() {
  for (int i = 1; i <= 20; ++i) {
    RecordEntry& t = TimeRecords[i];
    RecordEntry& s = ScoreRecords[i];
    t = RecordEntry();
    s = RecordEntry();
    for (int k = 0; k < (i - 1) % 15; ++k) t.Name.Append(static_cast<uint8_t>(0x80 + i + k));
    for (int k = 0; k < (20 - i) % 15; ++k) s.Name.Append(static_cast<uint8_t>('a' + k));
    t.Value = 1000 * i + 7;
    s.Value = i == 20 ? INT32_MIN : i == 19 ? -1 : i == 1 ? INT32_MAX : 0x01020304 * i;
  }
}

inline void ExpectSameTables(const OneBased<RecordEntry, 20>& a,
                             const OneBased<RecordEntry, 20>& b) {
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(a[i].Name.View(), b[i].Name.View()) << i;
    EXPECT_EQ(a[i].Value, b[i].Value) << i;
  }
}
