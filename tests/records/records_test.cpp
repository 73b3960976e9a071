// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/records/records.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/pc/pc.h"
#include "records/record_dir.h"
#include "game/shell/main.h"
#include "support/scripted.h"

namespace {

using Table = OneBased<RecordEntry, 20>;

// Runs a piece of the records' code on the scripted host; gives the exit code
// (0 when it returned) and what it wrote on standard error.
int RunPiece(const std::function<void()>& piece, std::string* error = nullptr,
             MachineSetup setup = {}) {
  testing::internal::CaptureStderr();
  int code = RunWithScript({}, piece, setup);
  // The capture has to be ended even when the caller passes no string, because gtest allows only
  // one stderr capture at a time and the next RunPiece would abort.
  std::string e = testing::internal::GetCapturedStderr();
  if (error) *error = e;
  return code;
}

// The one line a failing record file must leave: it names the file by its full path.
void ExpectOneLine(const std::string& error, const std::string& says) {
  // rfind with position 0 can match only at the very start, so this is a prefix check.
  EXPECT_EQ(error.rfind("floksi: ", 0), 0u) << error;
  EXPECT_NE(error.find("/cgaflk.hit"), std::string::npos) << error;
  EXPECT_NE(error.find(says), std::string::npos) << error;
  // back() on an empty string is undefined, so this stops the helper first; being an ASSERT in a
  // void function, it leaves only the helper and the calling test goes on.
  ASSERT_FALSE(error.empty());
  EXPECT_EQ(error.back(), '\n');
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
}

// Besides returning the encoded bytes, this overwrites both global tables with the sample. Callers
// rely on that when they copy TimeRecords and ScoreRecords right after it.
std::vector<uint8_t> SampleFile() {
  FillSampleTables();
  std::vector<uint8_t> bytes(kRecordFileBytes);
  EncodeRecordFile(bytes.data());
  return bytes;
}

// Only the names are compared. The default values are drawn at random, so they have no fixed
// number to test here.
bool AreDefaults() {
  for (int i = 1; i <= 20; ++i)
    if (!(TimeRecords[i].Name == "ИБМ ПC"_cp866) || !(ScoreRecords[i].Name == "IBM PC"_cp866))
      return false;
  return true;
}

using RecordFile = RecordDirTest;

TEST_F(RecordFile, ASavedFileIs760BytesAndReadsBackIntoTheSameTables) {
  FillSampleTables();
  Table time = TimeRecords, score = ScoreRecords;
  EXPECT_EQ(RunPiece([] { SaveRecords(); }), 0);
  EXPECT_EQ(ReadBytes().size(), 760u);
  EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});  // nothing left beside it

  // Emptying both tables first means a load that did nothing could not pass the comparison below.
  TimeRecords = Table();
  ScoreRecords = Table();
  EXPECT_EQ(RunPiece([] { LoadRecords(); }), 0);
  ExpectSameTables(TimeRecords, time);
  ExpectSameTables(ScoreRecords, score);
}

TEST_F(RecordFile, TheRecordsAlternateTheTablesAtTheirByteOffsets) {
  FillSampleTables();
  ASSERT_EQ(RunPiece([] { SaveRecords(); }), 0);
  std::vector<uint8_t> f = ReadBytes();
  ASSERT_EQ(f.size(), 760u);
  // One record takes 19 bytes: the name's length at +0, up to 14 characters from +1, and the value
  // in four bytes at +15 to +18, low byte first. Characters past the length are not compared.
  auto expect_record = [&](int at, const RecordEntry& e, const char* what, int i) {
    EXPECT_EQ(f[at], e.Name.length) << what << i;
    for (int k = 0; k < e.Name.length; ++k) EXPECT_EQ(f[at + 1 + k], e.Name[k]) << what << i;
    uint32_t v = static_cast<uint32_t>(e.Value);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(f[at + 15 + k], (v >> (8 * k)) & 0xFF) << what << i;
  };
  // Each pair of records takes 38 bytes, time first. Entry 2 has its time at 38 and its score at
  // 57; score entry 20 starts at 741 and ends the file at 760.
  for (int i = 1; i <= 20; ++i) {
    expect_record(38 * (i - 1), TimeRecords[i], "time ", i);
    expect_record(38 * (i - 1) + 19, ScoreRecords[i], "score ", i);
  }
  // Spot checks by hand: time entry 2 is "\x82\x83" with 2007; score entry 1 is INT32_MAX.
  EXPECT_EQ(f[38], 1);
  EXPECT_EQ(f[39], 0x82);
  // 2007 is 0x07D7, so the low byte 0xD7 comes first and 0x07 follows.
  EXPECT_EQ(f[38 + 15], 2007 & 0xFF);
  EXPECT_EQ(f[38 + 16], 2007 >> 8);
  // INT32_MAX is 0x7FFFFFFF: the low byte is 0xFF and the top one, three bytes on, is 0x7F.
  EXPECT_EQ(f[19 + 15], 0xFF);
  EXPECT_EQ(f[19 + 18], 0x7F);
}

TEST_F(RecordFile, AFileIsReadAsItIsWhateverItsOrder) {
  std::vector<uint8_t> f(760, 0);
  // Time entry 1: "Zz", 5; score entry 20: no name, -2. The rest: empty names, 0.
  f[0] = 2, f[1] = 'Z', f[2] = 'z', f[15] = 5;
  // A Pascal writer stores its whole string[14]: after the name, whatever the
  // unused bytes held.
  for (int i = 3; i < 15; ++i) f[i] = static_cast<uint8_t>(0xA0 + i);
  // This comes to 741, the last 19 bytes of the file.
  int s20 = 38 * 19 + 19;
  // -2 is 0xFFFFFFFE as 32 bits, so 0xFE is stored first; this shows that values are read as
  // signed.
  f[s20 + 15] = 0xFE, f[s20 + 16] = 0xFF, f[s20 + 17] = 0xFF, f[s20 + 18] = 0xFF;
  WriteBytes(f);
  ASSERT_EQ(RunPiece([] { LoadRecords(); }), 0);
  // The length byte is 2, so the stray bytes from place 3 on must not show up in the name.
  EXPECT_EQ(TimeRecords[1].Name.View(), "Zz");
  EXPECT_EQ(TimeRecords[1].Value, 5);
  EXPECT_EQ(TimeRecords[2].Value, 0);
  EXPECT_EQ(ScoreRecords[20].Value, -2);
  EXPECT_EQ(ScoreRecords[20].Name.length, 0);
}

TEST_F(RecordFile, NoFileGivesTheDefaultsAndLeavesTheDiskAlone) {
  ASSERT_EQ(RunPiece([] { LoadRecords(); }), 0);
  EXPECT_TRUE(AreDefaults());
  // A load must not create the file; only a save may.
  EXPECT_TRUE(Files().empty());
}

TEST_F(RecordFile, WhatFollowsThe40thRecordIsIgnoredAndTheNextSaveLeaves760Bytes) {
  std::vector<uint8_t> f = SampleFile();
  Table time = TimeRecords, score = ScoreRecords;
  std::vector<uint8_t> longer = f;
  // Adds 240 bytes of 0xAA after the 760 that count.
  longer.resize(1000, 0xAA);
  WriteBytes(longer);
  TimeRecords = Table();
  ASSERT_EQ(RunPiece([] { LoadRecords(); }), 0);
  ExpectSameTables(TimeRecords, time);
  ExpectSameTables(ScoreRecords, score);
  ASSERT_EQ(RunPiece([] { SaveRecords(); }), 0);
  // Comparing with the original bytes proves both that the tail is gone and that the 40 records
  // are unchanged.
  EXPECT_EQ(ReadBytes(), f);
}

TEST_F(RecordFile, AShortOrEmptyFileEndsTheProgramWithOneLineThatSaysSo) {
  std::vector<uint8_t> f = SampleFile();
  // The sizes cover an empty file, the singular "byte", exactly one whole record, a cut inside a
  // record (26 records take 494 bytes, so 500 ends 6 bytes into the next) and one byte too few.
  for (int size : {0, 1, 19, 500, 759}) {
    WriteBytes(std::vector<uint8_t>(f.begin(), f.begin() + size));
    // The tables now differ from the sample in the file, so a load that took over some records
    // before failing would show in the comparison with the copy.
    MakeDefaultRecords();
    Table before = TimeRecords;
    std::string error;
    EXPECT_EQ(RunPiece([] { LoadRecords(); }, &error), 1) << size;
    ExpectOneLine(error, "has " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
                             " where 760 are expected; move it away to start with fresh tables");
    ExpectSameTables(TimeRecords, before);                          // no fall back to new defaults
    EXPECT_EQ(ReadBytes().size(), static_cast<std::size_t>(size));  // the file as it was
  }
}

TEST_F(RecordFile, AShortFileEndsTheWholeProgramAtStartWithCode1) {
  WriteBytes(std::vector<uint8_t>(500, 0));
  MachineSetup quiet;
  quiet.parameters = {"q"};
  std::string error;
  // Main runs here instead of LoadRecords, so the refusal is checked on the path the program takes
  // at its start.
  EXPECT_EQ(RunPiece([] { Main(); }, &error, quiet), 1);
  ExpectOneLine(error, "has 500 bytes where 760 are expected");
}

TEST_F(RecordFile, ANameLengthAbove14IsReadAs14) {
  for (int length : {15, 16, 100, 255}) {
    std::vector<uint8_t> f(760, 0);
    f[0] = static_cast<uint8_t>(length);
    // Fills all 14 places with 'A' to 'N', so a name cut too early or read on into the value would
    // differ.
    for (int k = 1; k <= 14; ++k) f[k] = static_cast<uint8_t>('A' + k - 1);
    f[15] = 42;                            // the value, where it always is
    f[19] = static_cast<uint8_t>(length);  // score entry 1 too
    WriteBytes(f);
    ASSERT_EQ(RunPiece([] { LoadRecords(); }), 0);
    EXPECT_EQ(TimeRecords[1].Name.View(), "ABCDEFGHIJKLMN") << length;
    EXPECT_EQ(TimeRecords[1].Value, 42);
    EXPECT_EQ(ScoreRecords[1].Name.length, 14);
    // ... and is written back as 14.
    ASSERT_EQ(RunPiece([] { SaveRecords(); }), 0);
    EXPECT_EQ(ReadBytes()[0], 14);
  }
}

// Read-only is what the file's mode says, for every user: root too, who
// could write it anyway, sees the defaults and fails the first save.
TEST_F(RecordFile, AFileWithoutWriteBitsIsAbsentAndItsFirstSaveFailsForAnyUser) {
  std::vector<uint8_t> f = SampleFile();
  for (bool other_user : {false, true}) {
    WriteBytes(f);
    // The mode is changed only after WriteBytes, since an ordinary user could not write the file
    // afterwards.
    ASSERT_EQ(chmod(kRecordFileName, 0444), 0);
    std::optional<AsOtherUser> user;
    // The optional keeps the other user in force until the reset below. Where the change of user
    // does not work, only the first pass counts.
    if (other_user && !user.emplace().Works()) continue;

    ASSERT_EQ(RunPiece([] { LoadRecords(); }), 0);
    // SampleFile left the sample in the tables, so finding defaults here means that the load
    // replaced them and did not take the file's records.
    EXPECT_TRUE(AreDefaults());
    std::string error;
    EXPECT_EQ(RunPiece([] { SaveRecords(); }, &error), 1);
    ExpectOneLine(error, "cgaflk.hit: the file has no write permission (mode 0444)");
    EXPECT_EQ(ReadBytes(), f);
    EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});
    // The first user has to be back before chmod, which only the file's owner or root may do.
    user.reset();
    ASSERT_EQ(chmod(kRecordFileName, 0644), 0);
    ASSERT_EQ(unlink(kRecordFileName), 0);
  }
}

TEST_F(RecordFile, ADirectoryThatTakesNoNewFileStillLetsAWritableFileBeRewrittenInPlace) {
  // Root may create files whatever a directory's mode says, so under root the test means something
  // only with those rights dropped.
  if (!AsOtherUser().Works()) GTEST_SKIP() << "cannot drop root's rights here";

  // No file: there is nothing to write into, and no file may be made.
  ASSERT_EQ(chmod(".", 0555), 0);
  {
    AsOtherUser user;
    std::string error;
    EXPECT_EQ(RunPiece([] { SaveRecords(); }, &error), 1);
    // Whoever runs the test (nobody, when root ran it) is named by name and number.
    std::string me = "uid " + std::to_string(geteuid());
    // getpwuid gives null for a user without an entry, and then the bare "uid N" is expected;
    // otherwise the form is "name (uid N)".
    if (const struct passwd* pw = getpwuid(geteuid())) me = std::string(pw->pw_name) + " (" + me + ")";
    ExpectOneLine(error, "user " + me + " may not make files in " + dir_);
  }
  ASSERT_EQ(chmod(".", 0777), 0);
  EXPECT_TRUE(Files().empty());

  // A writable file: the save goes into it, as the game always did.
  std::vector<uint8_t> f = SampleFile();
  WriteBytes(f);
  // Write permission for everyone lets the other user write a file that it does not own.
  ASSERT_EQ(chmod(kRecordFileName, 0666), 0);
  struct stat before, after;
  // The inode number is kept to tell a rewrite in place from a new file moved over the old name,
  // which would have another inode.
  ASSERT_EQ(stat(kRecordFileName, &before), 0);
  ASSERT_EQ(chmod(".", 0555), 0);
  // One value is changed after the file was written, so the save has something new to put into it.
  TimeRecords[1].Value = 5;
  {
    AsOtherUser user;
    EXPECT_EQ(RunPiece([] { SaveRecords(); }), 0);
  }
  ASSERT_EQ(chmod(".", 0777), 0);
  std::vector<uint8_t> want(kRecordFileBytes);
  EncodeRecordFile(want.data());
  EXPECT_EQ(ReadBytes(), want);
  ASSERT_EQ(stat(kRecordFileName, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});
}

TEST_F(RecordFile, ADirectoryUnderTheNameGivesDefaultsAndThenFailsTheSave) {
  ASSERT_EQ(mkdir(kRecordFileName, 0755), 0);
  ASSERT_EQ(RunPiece([] { LoadRecords(); }), 0);
  EXPECT_TRUE(AreDefaults());
  std::string error;
  EXPECT_EQ(RunPiece([] { SaveRecords(); }, &error), 1);
  ExpectOneLine(error, "cgaflk.hit: a directory stands in its place");
  // The directory is still there and the failed save left nothing beside it.
  EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});
}

// A write that gets 300 bytes out and then finds the disk full.
long FullAfter300(int fd, const void* data, std::size_t bytes, long offset) {
  static thread_local std::size_t written = 0;
  // A request for all 760 bytes is taken as the start of a new save and resets the count. The
  // first call writes 300; a follow-up for the remaining 460 finds the count at 300 and fails with
  // ENOSPC.
  if (bytes == 760) written = 0;
  if (written >= 300) {
    errno = ENOSPC;
    return -1;
  }
  std::size_t n = std::min<std::size_t>(bytes, 300 - written);
  long r = ::pwrite(fd, data, n, offset);
  // pwrite returns -1 on failure, which must not be added to the unsigned count.
  if (r > 0) written += static_cast<std::size_t>(r);
  return r;
}

TEST_F(RecordFile, AFailedWriteLeavesTheOldFileWholeAndNothingBesideIt) {
  std::vector<uint8_t> f = SampleFile();
  WriteBytes(f);
  // The tables now differ from the file, so any part of the new save reaching it would show.
  MakeDefaultRecords();
  RecordFileWrite = FullAfter300;
  std::string error;
  EXPECT_EQ(RunPiece([] { SaveRecords(); }, &error), 1);
  ExpectOneLine(error, "no space is left on the disk of " + dir_ + "; the tables with it are kept in ");
  EXPECT_EQ(ReadBytes(), f);
  EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});

  // And with no old file, none is left either.
  ASSERT_EQ(unlink(kRecordFileName), 0);
  EXPECT_EQ(RunPiece([] { SaveRecords(); }, &error), 1);
  EXPECT_TRUE(Files().empty());
}

TEST_F(RecordFile, AFileSizeLimitHitMidwayLeavesTheOldFileWhole) {
  // The system's own refusal, not a stand-in: files may grow to 500 bytes only.
  std::vector<uint8_t> f = SampleFile();
  WriteBytes(f);
  MakeDefaultRecords();
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Passing the limit raises SIGXFSZ, which by default kills the process. With the signal ignored,
  // the write fails with EFBIG instead and the code can report it.
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again without
  // special rights.
  small.rlim_cur = 500;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string error;
  int code = RunPiece([] { SaveRecords(); }, &error);
  // The limit and the handler are put back before any check, so that the rest of the test program
  // does not run under them.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(code, 1);
  ExpectOneLine(error, "files may not grow to 760 bytes here (File too large)");
  EXPECT_EQ(ReadBytes(), f);
  EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});
}

TEST_F(RecordFile, ASaveKeepsTheOldFilesPermissions) {
  WriteBytes(SampleFile());
  ASSERT_EQ(chmod(kRecordFileName, 0640), 0);
  ASSERT_EQ(RunPiece([] { SaveRecords(); }), 0);
  struct stat st;
  ASSERT_EQ(stat(kRecordFileName, &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(DefaultRecords, NamesRangesAndStrictOrder) {
  for (uint32_t seed : {1u, 2u, 77u, 12345u, 4000000000u}) {
    MachineSetup s;
    s.seed_given = true;
    s.seed = seed;
    RunWithScript(
        {},
        [] {
          SeedRandom();
          MakeDefaultRecords();
        },
        s);
    for (int i = 1; i <= 20; ++i) {
      const uint8_t time_name[] = {0x88, 0x81, 0x8C, 0x20, 0x8F, 0x43};  // Latin C at the end
      EXPECT_EQ(TimeRecords[i].Name.View(),
                std::string_view(reinterpret_cast<const char*>(time_name), 6));
      EXPECT_EQ(ScoreRecords[i].Name.View(), "IBM PC");
      // Each time range ends right before the next begins: entry 1 lies in 6700 to 7399, entry 2
      // in 7400 to 8099. That is why the order is strict for any draw.
      EXPECT_GE(TimeRecords[i].Value, 6000 + 700 * i);
      EXPECT_LE(TimeRecords[i].Value, 6000 + 700 * i + 699);
      // Scores fall in the same way: entry 1 lies in 10001 to 10500, entry 2 in 9501 to 10000, and
      // entry 20 in 501 to 1000.
      EXPECT_GE(ScoreRecords[i].Value, 11000 - 500 * i - 499);
      EXPECT_LE(ScoreRecords[i].Value, 11000 - 500 * i);
      if (i > 1) {
        EXPECT_GT(TimeRecords[i].Value, TimeRecords[i - 1].Value);
        EXPECT_LT(ScoreRecords[i].Value, ScoreRecords[i - 1].Value);
      }
    }
  }
}

TEST(DefaultRecords, TheDrawsAlternateBelow700AndBelow500) {
  MachineSetup s;
  s.seed_given = true;
  s.seed = 99;
  // Index 0 stays unused, so the arrays count from 1 as the tables do.
  int32_t want_time[21], want_score[21];
  RunWithScript(
      {},
      [&] {
        SeedRandom();
        // The draws must be made in this order, time before score for each entry. Both runs start
        // from the same seed, so one draw more, less or out of turn in MakeDefaultRecords would
        // shift the values that follow.
        for (int i = 1; i <= 20; ++i) {
          want_time[i] = 6000 + 700 * i + RandomBelow(700);
          want_score[i] = 11000 - 500 * i - RandomBelow(500);
        }
      },
      s);
  RunWithScript(
      {},
      [] {
        SeedRandom();
        MakeDefaultRecords();
      },
      s);
  for (int i = 1; i <= 20; ++i) {
    EXPECT_EQ(TimeRecords[i].Value, want_time[i]) << i;
    EXPECT_EQ(ScoreRecords[i].Value, want_score[i]) << i;
  }
}

}  // namespace
