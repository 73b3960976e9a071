// SPDX-License-Identifier: GPL-2.0-or-later
// The record file among other programs and users: two games saving at once,
// a file that belongs to someone else or has other names, a link planted by
// another user, and what a killed save leaves for the next start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "records/record_dir.h"
#include "game/records/record_screens.h"
#include "game/records/records.h"
#include "support/scripted.h"

namespace {

using RecordSharing = RecordDirTest;

std::vector<uint8_t> Encoded() {
  std::vector<uint8_t> bytes(kRecordFileBytes);
  EncodeRecordFile(bytes.data());
  return bytes;
}

// A score entered as a game enters it: below every equal or better one.
void EnterScore(int32_t score, const char* name) {
  int j = 20;
  while (j > 0 && ScoreRecords[j].Value < score) --j;
  ASSERT_LT(j, 20) << score << " does not qualify";
  InsertRecord(ScoreRecords, j + 1, score);
  ScoreRecords[j + 1].Name = Text(name);
}

int PlaceOf(const char* name) {
  for (int i = 1; i <= 20; ++i)
    if (ScoreRecords[i].Name.View() == name) return i;
  return 0;
}

// Scores 2000, 1900, ..., 100, a little apart so that new ones fit between.
std::vector<uint8_t> ScoreLadder() {
  FillSampleTables();
  for (int i = 1; i <= 20; ++i) ScoreRecords[i] = {Text("old"), 2100 - 100 * i};
  return Encoded();
}

void LoadFromDisk() { ASSERT_EQ(RunWithScript({}, [] { LoadRecords(); }), 0); }
void SaveToDisk() { ASSERT_EQ(RunWithScript({}, [] { SaveRecords(); }), 0); }
void LoadFileBytes(const std::vector<uint8_t>& bytes) { DecodeRecordFile(bytes.data()); }

TEST_F(RecordSharing, ASaveMergesItsRecordIntoWhatAnotherGameSavedMeanwhile) {
  WriteBytes(ScoreLadder());
  LoadFromDisk();  // this game starts

  // Another game, started on the same file, saves two records first: one
  // better than ours, one equal to ours.
  OneBased<RecordEntry, 20> ours_time = TimeRecords, ours_score = ScoreRecords;
  LoadFileBytes(ReadBytes());
  EnterScore(1750, "theirs-high");
  EnterScore(1450, "theirs-equal");
  WriteBytes(Encoded());

  // This game's record, entered into the tables it read at its start.
  TimeRecords = ours_time;
  ScoreRecords = ours_score;
  EnterScore(1450, "ours");
  SaveToDisk();

  // Both games' records are on disk and on screen; ours stands below the
  // equal one that came in first, and the old 18th to 20th are gone.
  LoadFileBytes(ReadBytes());
  EXPECT_EQ(PlaceOf("theirs-high"), 4);
  EXPECT_EQ(PlaceOf("theirs-equal"), 8);
  EXPECT_EQ(PlaceOf("ours"), 9);
  EXPECT_EQ(ScoreRecords[20].Value, 400);
  std::vector<uint8_t> disk = ReadBytes();
  EXPECT_EQ(Encoded(), disk);
}

TEST_F(RecordSharing, ARecordPushedOutByTheOtherGamesRecordsIsNotWritten) {
  WriteBytes(ScoreLadder());
  LoadFromDisk();
  OneBased<RecordEntry, 20> ours = ScoreRecords;
  LoadFileBytes(ReadBytes());
  EnterScore(5000, "a");
  EnterScore(5000, "b");
  std::vector<uint8_t> theirs = Encoded();
  WriteBytes(theirs);

  ScoreRecords = ours;
  EnterScore(150, "ours");  // 20th at its start; 22nd now
  SaveToDisk();
  EXPECT_EQ(ReadBytes(), theirs);
}

TEST_F(RecordSharing, AGameAloneWritesItsTablesAsBefore) {
  // No file at the start, none at the save: this game's tables; a file left
  // as the game read it: this game's tables too, whatever bytes it held.
  FillSampleTables();
  ASSERT_EQ(RunWithScript({}, [] { MakeDefaultRecords(); }), 0);
  LoadFromDisk();
  EnterScore(20000, "alone");
  SaveToDisk();
  EXPECT_EQ(ReadBytes(), Encoded());

  std::vector<uint8_t> odd = ScoreLadder();
  odd[5] = 0x77;  // a byte after a name, which means nothing
  WriteBytes(odd);
  LoadFromDisk();
  EnterScore(1234, "again");
  SaveToDisk();
  EXPECT_EQ(ReadBytes(), Encoded());
}

// Two processes, each a game that has read the tables and now saves its own
// record, let go at the same moment, again and again.
TEST_F(RecordSharing, TwoGamesSavingAtOnceKeepBothRecords) {
  for (int round = 0; round < 20; ++round) {
    WriteBytes(ScoreLadder());
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    pid_t games[2];
    for (int g = 0; g < 2; ++g) {
      games[g] = fork();
      ASSERT_GE(games[g], 0);
      if (games[g] == 0) {
        if (RunWithScript({}, [] { LoadRecords(); }) != 0) _exit(3);
        EnterScore(g ? 1555 : 1666, g ? "second" : "first");
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(4);
        _exit(RunWithScript({}, [] { SaveRecords(); }));
      }
    }
    char c;
    for (int g = 0; g < 2; ++g) ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(go[1], "gg", 2), 2);
    for (pid_t p : games) {
      int status = 0;
      ASSERT_EQ(waitpid(p, &status, 0), p);
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
    LoadFileBytes(ReadBytes());
    EXPECT_EQ(PlaceOf("first"), 5) << round;
    EXPECT_EQ(PlaceOf("second"), 7) << round;
    EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});
  }
}

TEST_F(RecordSharing, ASaveKeepsTheFilesOwnerGroupModeAndHardLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // A player's file, saved by root: it stays the player's.
  WriteBytes(ScoreLadder());
  ASSERT_EQ(chown(kRecordFileName, 12345, 12346), 0);
  ASSERT_EQ(chmod(kRecordFileName, 0640), 0);
  LoadFromDisk();
  EnterScore(1999, "root");
  SaveToDisk();
  struct stat st;
  ASSERT_EQ(stat(kRecordFileName, &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 12346u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadBytes(), Encoded());

  // Another user's file that the group may write, saved by a member of the
  // group: no file of the saver's own takes its place.
  ASSERT_EQ(chown(kRecordFileName, 12345, 0), 0);
  ASSERT_EQ(chmod(kRecordFileName, 0660), 0);
  LoadFromDisk();
  EnterScore(1998, "group");
  {
    AsOtherUser user;  // uid nobody, group root
    ASSERT_TRUE(user.Works());
    SaveToDisk();
  }
  ASSERT_EQ(stat(kRecordFileName, &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(ReadBytes(), Encoded());

  // A second name for the file: both still name the same tables.
  ASSERT_EQ(link(kRecordFileName, "second-name"), 0);
  LoadFromDisk();
  EnterScore(1997, "linked");
  SaveToDisk();
  struct stat other;
  ASSERT_EQ(stat(kRecordFileName, &st), 0);
  ASSERT_EQ(stat("second-name", &other), 0);
  EXPECT_EQ(st.st_ino, other.st_ino);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(ReadBytes("second-name"), Encoded());
}

// fs.protected_symlinks for the length of a test, put back as it was.
class ProtectedSymlinks {
 public:
  ProtectedSymlinks() {
    std::ifstream in(kPath);
    if (!(in >> old_)) return;
    std::ofstream out(kPath);
    set_ = static_cast<bool>(out << 1 << '\n');
    out.close();
    std::ifstream check(kPath);
    int now = 0;
    set_ = set_ && (check >> now) && now == 1;
  }
  ~ProtectedSymlinks() {
    if (!set_) return;
    std::ofstream out(kPath);
    out << old_ << '\n';
  }
  bool On() const { return set_; }

 private:
  static constexpr const char* kPath = "/proc/sys/fs/protected_symlinks";
  int old_ = 0;
  bool set_ = false;
};

// A link planted by another user in a directory open to all (as /tmp is),
// pointing at a file of the player's. The kernel will not follow it for the
// player, and so the save must not go there by any other way either.
TEST_F(RecordSharing, ALinkTheKernelWillNotFollowIsNotWrittenThrough) {
  if (geteuid() != 0) GTEST_SKIP() << "planting a link as another user needs root";
  ProtectedSymlinks protection;
  if (!protection.On()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";

  ASSERT_EQ(mkdir("victim", 0755), 0);
  const std::vector<uint8_t> precious(kRecordFileBytes, 0x42);
  WriteBytes(precious, "victim/precious");
  ASSERT_EQ(mkdir("shared", 01777), 0);
  ASSERT_EQ(chmod("shared", 01777), 0);
  ASSERT_EQ(symlink((dir_ + "/victim/precious").c_str(), "shared/cgaflk.hit"), 0);
  const uid_t planter = 12347;  // a user nobody is: thrown away with the test
  ASSERT_EQ(lchown("shared/cgaflk.hit", planter, planter), 0);

  ASSERT_EQ(chdir("shared"), 0);
  LoadFromDisk();  // cannot be opened: the defaults
  EnterScore(30000, "me");
  std::string error;
  testing::internal::CaptureStderr();
  int code = RunWithScript({}, [] { SaveRecords(); });
  error = testing::internal::GetCapturedStderr();
  ASSERT_EQ(chdir(dir_.c_str()), 0);

  EXPECT_EQ(code, 1);
  EXPECT_NE(error.find("shared/cgaflk.hit: it is a symbolic link to " + dir_ +
                       "/victim/precious, made by uid 12347 in a directory open to all, and the "
                       "kernel does not let user root (uid 0) follow it"),
            std::string::npos)
      << error;
  EXPECT_EQ(ReadBytes("victim/precious"), precious);
  EXPECT_EQ(Files(), (std::vector<std::string>{"shared", "victim"}));
  ASSERT_EQ(RescueCopies().size(), 1u);
  std::ifstream rescue(RescueCopies()[0], std::ios::binary);
  std::vector<uint8_t> kept{std::istreambuf_iterator<char>(rescue), {}};
  EXPECT_EQ(kept, Encoded());
}

TEST_F(RecordSharing, ALinkToTablesElsewhereIsWrittenThroughInPlace) {
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  WriteBytes(ScoreLadder(), "elsewhere/tables");
  ASSERT_EQ(symlink("elsewhere/tables", kRecordFileName), 0);
  struct stat before, after;
  ASSERT_EQ(stat("elsewhere/tables", &before), 0);
  LoadFromDisk();
  EnterScore(1111, "through");
  SaveToDisk();
  ASSERT_EQ(stat("elsewhere/tables", &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadBytes("elsewhere/tables"), Encoded());
  EXPECT_EQ(Files(), (std::vector<std::string>{"cgaflk.hit", "elsewhere"}));
}

// Files that only look like a save's leftovers, or are a save going on now,
// are never taken away by a start.
TEST_F(RecordSharing, AStartRemovesOnlyTheLeftoversOfDeadSaves) {
  WriteBytes(ScoreLadder());
  const std::vector<std::string> not_ours = {
      "cgaflk.hit.backup",         // a player's copy
      ".cgaflk.hit.saving-abc",    // too short
      ".cgaflk.hit.saving-abc12!", // a character mkstemp never uses
      ".other.hit.saving-abc123",  // another file's
  };
  for (const std::string& name : not_ours) WriteBytes({1, 2, 3}, name.c_str());
  WriteBytes({1, 2, 3}, ".cgaflk.hit.saving-Dead01");
  WriteBytes({1, 2, 3}, ".cgaflk.hit.saving-Busy01");
  int busy = open(".cgaflk.hit.saving-Busy01", O_RDONLY);
  ASSERT_GE(busy, 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    // Another game in the middle of its save holds its file locked.
    if (flock(busy, LOCK_EX) != 0) _exit(1);
    pause();
    _exit(0);
  }
  close(busy);
  for (int i = 0; i < 200; ++i) {  // until the other game holds it
    int probe = open(".cgaflk.hit.saving-Busy01", O_RDONLY);
    bool held = flock(probe, LOCK_EX | LOCK_NB) != 0;
    close(probe);
    if (held) break;
    usleep(5000);
  }

  LoadFromDisk();
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  std::vector<std::string> want = not_ours;
  want.push_back(".cgaflk.hit.saving-Busy01");
  want.push_back("cgaflk.hit");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Files(), want);
}

}  // namespace

namespace {

// A small file system of the test's own (tmpfs, mounted by root), so that a
// disk runs out of room or of inodes for real.
class SmallDisk {
 public:
  SmallDisk(const std::string& where, const char* options) : where_(where) {
    if (geteuid() != 0 || mkdir(where.c_str(), 0755) != 0) return;
    mounted_ = mount("tmpfs", where.c_str(), "tmpfs", 0, options) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(where_.c_str(), MNT_DETACH);
    rmdir(where_.c_str());
  }
  bool Mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

TEST_F(RecordSharing, AFullDiskOrInodeTableFailsOnlyWhereThereIsNoFileToRewrite) {
  // Room for one page of data and one file beside the directory itself.
  {
    SmallDisk disk(dir_ + "/small", "size=4k,nr_inodes=2");
    if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    ASSERT_EQ(chdir("small"), 0);
    // No file yet, and no inode for one: the save fails and says why.
    WriteBytes({1}, "filler");
    LoadFromDisk();
    EnterScore(30000, "no room");
    testing::internal::CaptureStderr();
    int code = RunWithScript({}, [] { SaveRecords(); });
    std::string error = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    EXPECT_NE(error.find("the file system of " + dir_ + "/small has no inodes left"),
              std::string::npos)
        << error;
    ASSERT_EQ(RescueCopies().size(), 1u);

    // A record file in the only inode and the only page: no new file can be
    // made and no page written, yet the tables go into the file itself.
    ASSERT_EQ(unlink("filler"), 0);
    WriteBytes(ScoreLadder());
    LoadFromDisk();
    EnterScore(1234, "in place");
    SaveToDisk();
    EXPECT_EQ(ReadBytes(), Encoded());
    EXPECT_EQ(Files(), std::vector<std::string>{"cgaflk.hit"});
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
}

}  // namespace
