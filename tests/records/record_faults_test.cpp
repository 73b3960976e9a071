// SPDX-License-Identifier: GPL-2.0-or-later
// What a save leaves behind when the process dies in the middle of it, and
// when the record file is a symbolic link.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "records/record_dir.h"
#include "game/records/records.h"
#include "support/scripted.h"

namespace {

using RecordFaults = RecordDirTest;

const char* DyingAt = nullptr;
long BytesBeforeDeath = -1;

// A write that gives out one byte at a time, so a death can come in the middle.
long DribblingWrite(int fd, const void* data, std::size_t, long offset) {
  if (BytesBeforeDeath == 0) _exit(9);
  --BytesBeforeDeath;
  return ::pwrite(fd, data, 1, offset);
}

std::vector<uint8_t> Encoded() {
  std::vector<uint8_t> bytes(kRecordFileBytes);
  EncodeRecordFile(bytes.data());
  return bytes;
}

// The old tables on disk; the new ones in memory, being saved in a child that dies.
TEST_F(RecordFaults, ADeathAtAnyStepOfASaveLeavesTheOldFileOrTheNewOneWhole) {
  FillSampleTables();
  const std::vector<uint8_t> old_file = Encoded();
  WriteBytes(old_file);
  TimeRecords[3].Value = 4242;
  TimeRecords[3].Name = "Щука"_cp866;
  const std::vector<uint8_t> new_file = Encoded();

  struct Death {
    const char* step;
    long bytes;  // -1: not during the writing
    bool new_expected;
  } deaths[] = {
      {"created", -1, false}, {nullptr, 0, false},    {nullptr, 1, false},
      {nullptr, 400, false},  {nullptr, 759, false},  {"written", -1, false},
      {"flushed", -1, false}, {"locked", -1, false},  {"renamed", -1, true},
  };
  for (const Death& d : deaths) {
    WriteBytes(old_file);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DyingAt = d.step;
      BytesBeforeDeath = d.bytes;
      if (d.bytes >= 0) RecordFileWrite = DribblingWrite;
      RecordSaveStep = [](const char* step) {
        if (DyingAt && std::strcmp(step, DyingAt) == 0) _exit(9);
      };
      RunWithScript({}, [] { SaveRecords(); });
      _exit(0);  // the save went through: the death never came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 9) << (d.step ? d.step : "writing");
    std::vector<uint8_t> on_disk = ReadBytes();
    EXPECT_EQ(on_disk, d.new_expected ? new_file : old_file)
        << "died at " << (d.step ? d.step : "writing") << " " << d.bytes;
    // The next start clears away what the dead save left.
    OneBased<RecordEntry, 20> time = TimeRecords, score = ScoreRecords;
    ASSERT_EQ(RunWithScript({}, [] { LoadRecords(); }), 0);
    EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"})
        << "died at " << (d.step ? d.step : "writing") << " " << d.bytes;
    TimeRecords = time;
    ScoreRecords = score;
  }
}

TEST_F(RecordFaults, ASymbolicLinkKeepsPointingAtTheTablesItLeadsTo) {
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  FillSampleTables();
  WriteBytes(Encoded(), "elsewhere/tables");
  ASSERT_EQ(symlink("elsewhere/tables", kRecordFileName), 0);

  ASSERT_EQ(RunWithScript({}, [] { LoadRecords(); }), 0);
  EXPECT_EQ(TimeRecords[2].Value, 2007);  // read through the link
  TimeRecords[2].Value = 1999;
  ASSERT_EQ(RunWithScript({}, [] { SaveRecords(); }), 0);

  struct stat st;
  ASSERT_EQ(lstat(kRecordFileName, &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a plain file";
  EXPECT_EQ(ReadBytes("elsewhere/tables"), Encoded());
  EXPECT_EQ(Files(), (std::vector<std::string>{"cgaflk.hit", "elsewhere"}));
}

TEST_F(RecordFaults, ALinkThatLeadsNowhereFailsTheSaveWithOneLine) {
  ASSERT_EQ(symlink("gone/tables", kRecordFileName), 0);
  ASSERT_EQ(RunWithScript({}, [] { LoadRecords(); }), 0);  // no file: the defaults
  testing::internal::CaptureStderr();
  EXPECT_EQ(RunWithScript({}, [] { SaveRecords(); }), 1);
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_NE(error.find(dir_ + "/cgaflk.hit: it is a symbolic link to gone/tables, which does not exist"),
            std::string::npos)
      << error;
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

}  // namespace
