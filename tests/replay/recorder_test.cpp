// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/recorder.h"
#include "replay/playback.h"
#include "hosts/script/verify.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/pstring.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "records/record_dir.h"
#include "replay/file.h"
#include "game/shell/main.h"
#include "support/record_round.h"
#include "support/scripted.h"

namespace {

int PlayARecord() { return RunWithScript(RecordRoundScript(), [] { Main(); }, Quiet()); }

// Lists whatever lies in the replay folder, unfinished files and strangers included, so tests can
// count leftovers as well. The folder must exist, or the iterator throws.
std::vector<std::string> Kept() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kReplayFolder))
    names.push_back(e.path().filename().string());
  // A directory is iterated in no fixed order. Sorted, the names that begin with a date run from
  // oldest to newest.
  std::sort(names.begin(), names.end());
  return names;
}

// Replays are kept from the host's call on, as in the game.
class RoundReplayTest : public RecordDirTest {
 protected:
  void SetUp() override {
    RecordDirTest::SetUp();
    // A replay played by an earlier test leaves the tables in its memory.
    RecordFiles = RecordFileServices();
    // This call also stands for the start of a game: tests make it again to see what a start
    // clears out of the folder.
    KeepReplays(true);
  }
};

TEST_F(RoundReplayTest, ARecordKeepsItsRoundWhichVerifies) {
  WriteEasyTables();
  ASSERT_EQ(PlayARecord(), 0);
  std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find("_score_"), std::string::npos) << kept[0];
  EXPECT_NE(kept[0].find("_Ёж.replay"), std::string::npos) << kept[0];
  std::string report;
  // The verifier takes the kept file by its path and returns 0 when the replay gives what it
  // states.
  EXPECT_EQ(VerifyReplay(std::string(kReplayFolder) + "/" + kept[0], report), 0) << report;
  EXPECT_NE(report.find("rank 12"), std::string::npos) << report;
}

TEST_F(RoundReplayTest, TheNewest200AreKeptAndOtherFilesLeftAlone) {
  WriteEasyTables();
  std::filesystem::create_directory(kReplayFolder);
  for (int i = 0; i < 205; ++i) {
    char name[64];
    // The number has three digits, so the order of the names is the order of age. With the new
    // replay there are 206 of them, six over the limit: 000 to 005 have to go.
    std::snprintf(name, sizeof name, "%s/2001-01-01_00.00.%03d_score_1_X.replay", kReplayFolder, i);
    std::ofstream(name) << "old";
  }
  std::ofstream(std::string(kReplayFolder) + "/notes.txt") << "mine";
  ASSERT_EQ(PlayARecord(), 0);
  std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 201u);  // 200 replays and the notes
  EXPECT_EQ(kept[0], "2001-01-01_00.00.006_score_1_X.replay");  // the six oldest are gone
  EXPECT_EQ(kept.back(), "notes.txt");
  // Index 199 is the 200th replay. The new one sorts after those of 2001, and digits sort before
  // the n of notes.txt.
  EXPECT_NE(kept[199].find("_Ёж.replay"), std::string::npos);
}

TEST_F(RoundReplayTest, AReplayThatCannotBeKeptNeverCostsTheRecord) {
  // The player hears where the replay should have gone and why it is not there.
  struct Case {
    const char* what;
    void (*make)();
    const char* cause;
    // Set where only file permissions stand in the way. Root ignores those, so such a case is
    // skipped unless the test can act as another user.
    bool needs_permissions;
  } cases[] = {
      {"a file where the folder should be",
       [] { std::ofstream(kReplayFolder) << "a file where the folder should be"; }, "it is not a folder",
       false},
      {"a link planted in the folder's place",
       [] {
         ASSERT_EQ(mkdir("elsewhere", 0755), 0);
         ASSERT_EQ(symlink("elsewhere", kReplayFolder), 0);
       },
       "it is a symbolic link, which is not followed", false},
      {"a folder nobody may write in", [] { ASSERT_EQ(mkdir(kReplayFolder, 0555), 0); },
       "Permission denied", true},
  };
  const std::string folder = std::filesystem::current_path().string() + "/" + kReplayFolder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    // Clears what the case before left. The form with an error code does not throw, and remove_all
    // takes away a link itself, not what it points to.
    std::filesystem::remove_all(kReplayFolder, ec);
    std::filesystem::remove_all("elsewhere", ec);
    AsOtherUser other;  // the folder's permissions bite for anyone but root
    if (c.needs_permissions && !other.Works()) {
      std::printf("skipped: %s (permissions mean nothing to root here)\n", c.what);
      continue;
    }
    // Written anew for each case, since the run before has put its own score into the tables.
    WriteEasyTables();
    c.make();
    testing::internal::CaptureStderr();
    int code = PlayARecord();
    std::string err = testing::internal::GetCapturedStderr();
    // A replay that could not be kept is no failure of the game, so the exit code stays 0.
    EXPECT_EQ(code, 0);
    EXPECT_NE(err.find("floksi: the record is saved, but its replay could not be kept in " + folder +
                       ": " + c.cause + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(LastReplayPath(), std::string("missing: ") + c.cause);
    // Reads the record file over the tables in memory, so the name below is proved to be on disk
    // and not just left from the run.
    LoadRecords();
    EXPECT_EQ(Cp866ToUtf8(ScoreRecords[1].Name.View()), "Ёж");
    // Only the case with the link makes this folder. If it is there, it must still be empty.
    EXPECT_FALSE(std::filesystem::exists("elsewhere") && !std::filesystem::is_empty("elsewhere"))
        << "the replay went through the link";
  }
}

// The step of keeping a replay at which the child below dies.
const char* DyingAt = nullptr;

// Each step gets a child process that plays the whole game and dies there. The parent checks what
// lies in the folder, starts again through KeepReplays and checks once more: an unfinished file is
// gone, while a replay that already had its name stays and verifies.
TEST_F(RoundReplayTest, AGameKilledWhileKeepingItsReplayLeavesNothingAfterTheNextStart) {
  struct Death {
    const char* step;
    bool whole;  // the replay had its name already
  } deaths[] = {{"created", false}, {"written", false}, {"flushed", false}, {"renamed", true}};
  for (const Death& d : deaths) {
    SCOPED_TRACE(d.step);
    std::error_code ec;
    std::filesystem::remove_all(kReplayFolder, ec);
    WriteEasyTables();
    // The child is a copy of the process, so the step hook it sets does not reach the parent's
    // later calls.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DyingAt = d.step;
      // The hook is a plain function without captures, which is why the step comes from the global
      // DyingAt. _exit ends the child at once, with no destructors run, much as a kill would.
      ReplaySaveStep = [](const char* step) {
        if (std::strcmp(step, DyingAt) == 0) _exit(9);
      };
      PlayARecord();
      _exit(0);  // the replay was kept: the death never came
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // In this child only the hook exits with 9, so this proves that the step was reached; a game
    // that finished would give 0.
    ASSERT_EQ(WEXITSTATUS(status), 9);
    std::vector<std::string> left = Kept();
    if (!d.whole) {
      // What the dead game left: its unfinished file, which nobody holds now.
      ASSERT_EQ(left.size(), 1u);
      // rfind with position 0 looks at the start of the name only, so a result of 0 means that the
      // name begins with .saving-.
      EXPECT_EQ(left[0].rfind(".saving-", 0), 0u) << left[0];
    }
    KeepReplays(true);  // the next start
    std::vector<std::string> kept = Kept();
    // A death after the rename leaves one finished replay; any earlier death must leave an empty
    // folder.
    ASSERT_EQ(kept.size(), d.whole ? 1u : 0u) << (kept.empty() ? "" : kept[0]);
    for (const std::string& name : kept) {
      EXPECT_NE(name.find("_Ёж.replay"), std::string::npos) << name;
      std::string report;
      EXPECT_EQ(VerifyReplay(std::string(kReplayFolder) + "/" + name, report), 0) << report;
    }
  }
}

TEST_F(RoundReplayTest, AStartRemovesOnlyUnfinishedReplaysThatNobodyHolds) {
  ASSERT_EQ(mkdir(kReplayFolder, 0755), 0);
  struct Entry {
    const char* name;
    // Only .saving-, six letters or digits and .tmp make up the form. Ab3xY has five, Ab3xY99 has
    // seven and Ab-xY9 holds a hyphen, so those files stay.
    bool removed;
  } entries[] = {
      {".saving-Ab3xY9.tmp", true},  // left by a game that died
      {".saving-HELD00.tmp", false},  // another game is keeping its replay in it now
      {".saving-Ab3xY.tmp", false},
      {".saving-Ab3xY99.tmp", false},
      {".saving-Ab-xY9.tmp", false},
      {"saving-Ab3xY9.tmp", false},
      {".saving-Ab3xY9.tmp~", false},
      {".saving-Ab3xY9", false},
      {".cgaflk.hit.saving-Ab3xY9", false},
      {"2001-01-01_00.00.00_score_1_X.replay", false},
  };
  const std::string in = std::string(kReplayFolder) + "/";
  for (const Entry& e : entries) std::ofstream(in + e.name) << "part of a replay";
  int held = open((in + ".saving-HELD00.tmp").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // An flock lock belongs to this opening of the file. A second opening finds it locked even
  // within the same process, so the test can play the other game itself.
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Names of the form that are no file of ours: a link and a folder.
  std::ofstream("outside.txt") << "not a replay";
  // A link's relative target is resolved from the folder that holds the link, so ../ leads back to
  // the file beside the replay folder.
  ASSERT_EQ(symlink("../outside.txt", (in + ".saving-Link00.tmp").c_str()), 0);
  ASSERT_EQ(mkdir((in + ".saving-Dir000.tmp").c_str(), 0755), 0);

  KeepReplays(true);
  for (const Entry& e : entries)
    EXPECT_EQ(std::filesystem::exists(in + e.name), !e.removed) << e.name;
  EXPECT_TRUE(std::filesystem::is_symlink(in + ".saving-Link00.tmp"));
  EXPECT_TRUE(std::filesystem::exists("outside.txt"));
  EXPECT_TRUE(std::filesystem::is_directory(in + ".saving-Dir000.tmp"));

  // Closing the only descriptor gives up the lock, so the same file now counts as a leftover and
  // the next start removes it.
  close(held);  // that game died without finishing
  KeepReplays(true);
  EXPECT_FALSE(std::filesystem::exists(in + ".saving-HELD00.tmp"));
}

// The pipes between the test and the game it starts, which keeps its replay
// while another game starts.
int ToTest[2], ToGame[2];

// The two processes take turns over the pipes. The child stops once its replay is written and
// reports this; the parent then starts a game, checks that the file is still there and lets the
// child go on. At the end the replay must have its name and verify.
TEST_F(RoundReplayTest, AStartLeavesTheReplayAnotherGameIsKeepingNow) {
  WriteEasyTables();
  ASSERT_EQ(pipe(ToTest), 0);
  ASSERT_EQ(pipe(ToGame), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ReplaySaveStep = [](const char* step) {
      if (std::strcmp(step, "written") != 0) return;
      char c = 'w';
      // One byte says that the step is reached, then the read blocks until the parent answers. The
      // file stays open and unfinished all that while; a broken pipe ends the child with 8.
      if (write(ToTest[1], &c, 1) != 1 || read(ToGame[0], &c, 1) != 1) _exit(8);
    };
    PlayARecord();
    // LastReplayPath begins with the folder's name only if the replay was kept; otherwise it holds
    // a text such as missing: and the cause, and the child exits with 7.
    _exit(LastReplayPath().rfind(kReplayFolder, 0) == 0 ? 0 : 7);
  }
  // Without this the parent would itself hold the writing end open, and the read below would wait
  // for ever if the child died early.
  close(ToTest[1]);
  close(ToGame[0]);
  char c = 0;
  ASSERT_EQ(read(ToTest[0], &c, 1), 1);  // its replay is written, not yet named
  ASSERT_EQ(Kept().size(), 1u);
  KeepReplays(true);  // another game starts
  EXPECT_EQ(Kept().size(), 1u) << "the start took the replay being kept for a leftover";
  ASSERT_EQ(write(ToGame[1], &c, 1), 1);
  close(ToGame[1]);
  close(ToTest[0]);
  int status = 0;
  // Waiting for the child's end makes sure that the file has its final name before the folder is
  // listed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  std::string report;
  EXPECT_EQ(VerifyReplay(std::string(kReplayFolder) + "/" + kept[0], report), 0) << report;
}

TEST_F(RoundReplayTest, AStartNeverLooksThroughALinkInTheFolderPlace) {
  ASSERT_EQ(mkdir("elsewhere", 0755), 0);
  std::ofstream("elsewhere/.saving-Ab3xY9.tmp") << "somebody else's";
  // The file behind the link has just the name that a start removes from a real folder, so its
  // survival shows that the link was not followed.
  ASSERT_EQ(symlink("elsewhere", kReplayFolder), 0);
  KeepReplays(true);
  EXPECT_TRUE(std::filesystem::exists("elsewhere/.saving-Ab3xY9.tmp"));
}

// A player who drops each piece as it comes: a score game at rank 12 with
// the sound on (the fanfare takes its time before the name's field shows), a
// Space every `pace_ms` for as long as the round is in front (the moments
// after the well is full too, until the name's field shows), then the name,
// the menu and the quit key. Each Space is pressed at the moment the screen
// in front is looked at, so none is pressed on the name screen itself.
class DropperSource : public CommandSource {
 public:
  explicit DropperSource(int pace_ms)
      : start_(ParseLines({"wait 100", "key Down", "key Down", "key Down", "key Down", "key Down",
                           "key Down", "key Down", "key Down", "key Down", "key Down", "key Down",
                           "key F9", "key F2", "wait 50"})),
        space_(ParseLines({"key Space", ("wait " + std::to_string(pace_ms)).c_str()})),
        end_(ParseLines({"wait 500", "type Ёж", "key Enter", "wait 4000", "type Й"})),
        wait_(ParseLines({"wait 10"})) {}
  bool Next(ScriptCommand& command) override {
    if (at_ < start_.size()) {
      command = start_[at_++];
      return true;
    }
    const bool round = ScreenShown() == Screen::Round;
    if (!round && !started_) {
      command = wait_[0];  // the round's start sounds its tune first
      return true;
    }
    started_ = true;
    if (!ended_ && round) {
      command = space_[space_at_++ % 2];
      spaces_ += space_at_ % 2;
      return true;
    }
    ended_ = true;
    if (end_at_ == end_.size()) return false;
    command = end_[end_at_++];
    return true;
  }
  int Spaces() const { return spaces_; }

 private:
  std::vector<ScriptCommand> start_, space_, end_, wait_;
  std::size_t at_ = 0, space_at_ = 0, end_at_ = 0;
  bool started_ = false, ended_ = false;
  int spaces_ = 0;
};

// Those Spaces the round leaves unread are typed ahead: the BIOS's buffer
// (the scripted host, as the original had it) types them into the record's
// name. Kept out, as the window and the page keep them, those pressed after
// the play was over are dropped as the name entry begins and those already in
// the buffer undone; the record's replay, which notes the keys the program
// was handed, verifies with the name as typed.
TEST_F(RoundReplayTest, SpacesTypedAheadAsTheWellFillsAreNoName) {
  struct KeepOutGuard {
    explicit KeepOutGuard(bool keep) { KeepRoundKeysOutOfNames(keep); }
    ~KeepOutGuard() { KeepRoundKeysOutOfNames(false); }
  };
  const std::string typed = Utf8ToCp866("Ёж");
  for (int pace_ms : {30, 150, 250}) {
    for (bool keep_out : {false, true}) {
      SCOPED_TRACE("a Space every " + std::to_string(pace_ms) + " ms, " + (keep_out ? "kept out" : "the BIOS's"));
      std::filesystem::remove_all(kReplayFolder);
      KeepReplays(true);
      WriteEasyTables();
      DropperSource source(pace_ms);
      ScriptRun run;
      run.machine = Quiet();
      run.source = &source;
      KeepOutGuard guard(keep_out);
      ASSERT_EQ(RunScripted(run, [] { Main(); }), 0);
      std::string name;
      for (int i = 1; i <= 20; ++i)
        if (ScoreRecords[i].Name.View() != "B") name = ScoreRecords[i].Name.View();
      if (keep_out) {
        EXPECT_EQ(name, typed) << source.Spaces() << " Spaces";
        EXPECT_GT(RoundKeysKeptOut(), 0);
      } else {
        EXPECT_TRUE(name.size() > typed.size() && name[0] == ' ') << "the BIOS's name: \"" << name << '"';
      }
      std::vector<std::string> kept = Kept();
      ASSERT_EQ(kept.size(), 1u);
      std::string report;
      EXPECT_EQ(VerifyReplay(std::string(kReplayFolder) + "/" + kept[0], report), 0) << report;
    }
  }
}

TEST(ReplayFileName, TellsDateGameResultAndName) {
  struct Case {
    uint8_t game;
    // Game 2 puts the score in the name, game 1 the time in hundredths: 61005 is 10 * 6000 + 1005,
    // so 10m10.05s.
    int32_t score, time;
    // Slash, space and a leading dot each turn into an underscore; .hidden thus gets two, one of
    // them the separator. An empty name leaves out the separator as well.
    const char* name;
    const char* file;
  } cases[] = {
      {2, 12345, 0, "Вася", "2026-12-24_22.31.05_score_12345_Вася.replay"},
      {1, 0, 4127, "Иван", "2026-12-24_22.31.05_time_0m41.27s_Иван.replay"},
      {1, 0, 61005, "a/b c", "2026-12-24_22.31.05_time_10m10.05s_a_b_c.replay"},
      {2, 7, 0, ".hidden", "2026-12-24_22.31.05_score_7__hidden.replay"},
      {2, 7, 0, "", "2026-12-24_22.31.05_score_7.replay"},
  };
  for (const Case& c : cases) {
    RoundOutcome o;
    o.game = c.game;
    o.score = c.score;
    o.time = c.time;
    o.name = Utf8ToCp866(c.name);
    // Hundredths since midnight: 7920000 + 186000 + 500 + 42 = 8106542. The file name stops at
    // whole seconds, so the 42 does not appear in it.
    o.clock = 22 * 360000 + 31 * 6000 + 5 * 100 + 42;
    o.year = 2026;
    o.month = 12;
    o.day = 24;
    EXPECT_EQ(ReplayFileName(o), c.file);
  }
}

TEST(ReplayFile, IsReadOnlyWhenWholeAndOurs) {
  ReplayFile f;
  f.format = 1;  // the one with the machine's state in it
  f.version = "0.1";
  f.machine_state = {1, 2, 3};
  f.game_state = {4};
  f.outcome.name = "x";
  f.log = {0x20, 0x41, 0x1e, 0};
  std::vector<uint8_t> good = EncodeReplay(f);
  ReplayFile back;
  std::string why;
  ASSERT_EQ(DecodeReplay(good, back, why), ReplayRead::Ok) << why;
  EXPECT_EQ(back.log, f.log);
  EXPECT_EQ(back.machine_state, f.machine_state);

  std::vector<uint8_t> flipped = good;
  flipped[flipped.size() - 10] ^= 1;
  // A format that is known but content that fails its check gives Altered; a later format or a
  // wrong first byte gives Unreadable.
  EXPECT_EQ(DecodeReplay(flipped, back, why), ReplayRead::Altered);
  std::vector<uint8_t> later = good;
  later[8] = 3;  // format 3
  EXPECT_EQ(DecodeReplay(later, back, why), ReplayRead::Unreadable);
  EXPECT_NE(why.find("format 3"), std::string::npos) << why;
  std::vector<uint8_t> other = good;
  other[0] = 'X';
  EXPECT_EQ(DecodeReplay(other, back, why), ReplayRead::Unreadable);
  // Starts at 0, so an empty file is tried too, and stops one byte short of the whole.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(DecodeReplay(part, back, why), ReplayRead::Ok) << cut;
  }
}

}  // namespace
