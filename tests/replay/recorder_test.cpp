// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/recorder.h"
#include "replay/playback.h"
#include "replay/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/record_dir.h"
#include "replay/file.h"
#include "shell/main.h"
#include "support/scripted.h"

namespace {

// Tables anybody beats: every time 99:59.99, every score 0.
void WriteEasyTables() {
  for (int i = 1; i <= 20; ++i) {
    TimeRecords[i] = {Text("A"), 599999};
    ScoreRecords[i] = {Text("B"), 0};
  }
  std::vector<uint8_t> bytes(kRecordFileBytes);
  EncodeRecordFile(bytes.data());
  std::ofstream(kRecordFileName, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A score game at rank 12: every piece dropped where it comes in fills the
// well in a second or two; the name, then the menu and the quit key.
int PlayARecord() {
  std::vector<const char*> lines = {"wait 100"};
  for (int i = 0; i < 11; ++i) lines.push_back("key Down");
  lines.push_back("key F2");
  for (int i = 0; i < 8; ++i) {
    lines.push_back("key Space");
    lines.push_back("wait 150");
  }
  for (const char* l : {"wait 3000", "type Ёж", "key Enter", "wait 4000", "type Й"}) lines.push_back(l);
  return RunWithScript(lines, [] { Main(); }, Quiet());
}

std::vector<std::string> Kept() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(kReplayFolder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class RoundReplayTest : public RecordDirTest {};

TEST_F(RoundReplayTest, ARecordKeepsItsRoundWhichVerifies) {
  WriteEasyTables();
  ASSERT_EQ(PlayARecord(), 0);
  std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find("_score_"), std::string::npos) << kept[0];
  EXPECT_NE(kept[0].find("_Ёж.replay"), std::string::npos) << kept[0];
  std::string report;
  EXPECT_EQ(VerifyReplay(std::string(kReplayFolder) + "/" + kept[0], report), 0) << report;
  EXPECT_NE(report.find("rank 12"), std::string::npos) << report;
}

TEST_F(RoundReplayTest, TheNewest200AreKeptAndOtherFilesLeftAlone) {
  WriteEasyTables();
  std::filesystem::create_directory(kReplayFolder);
  for (int i = 0; i < 205; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%s/2001-01-01_00.00.%03d_score_1_X.replay", kReplayFolder, i);
    std::ofstream(name) << "old";
  }
  std::ofstream(std::string(kReplayFolder) + "/notes.txt") << "mine";
  ASSERT_EQ(PlayARecord(), 0);
  std::vector<std::string> kept = Kept();
  ASSERT_EQ(kept.size(), 201u);  // 200 replays and the notes
  EXPECT_EQ(kept[0], "2001-01-01_00.00.006_score_1_X.replay");  // the six oldest are gone
  EXPECT_EQ(kept.back(), "notes.txt");
  EXPECT_NE(kept[199].find("_Ёж.replay"), std::string::npos);
}

TEST_F(RoundReplayTest, AReplayThatCannotBeKeptNeverCostsTheRecord) {
  WriteEasyTables();
  std::ofstream(kReplayFolder) << "a file where the folder should be";
  testing::internal::CaptureStderr();
  int code = PlayARecord();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 0);
  EXPECT_NE(err.find("the record is saved, but its replay is missing"), std::string::npos) << err;
  LoadRecords();
  EXPECT_EQ(Cp866ToUtf8(ScoreRecords[1].Name.View()), "Ёж");
}

TEST(ReplayFileName, TellsDateGameResultAndName) {
  struct Case {
    uint8_t game;
    int32_t score, time;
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
    o.clock = 22 * 360000 + 31 * 6000 + 5 * 100 + 42;
    o.year = 2026;
    o.month = 12;
    o.day = 24;
    EXPECT_EQ(ReplayFileName(o), c.file);
  }
}

TEST(ReplayFile, IsReadOnlyWhenWholeAndOurs) {
  ReplayFile f;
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
  EXPECT_EQ(DecodeReplay(flipped, back, why), ReplayRead::Altered);
  std::vector<uint8_t> later = good;
  later[8] = 2;  // format 2
  EXPECT_EQ(DecodeReplay(later, back, why), ReplayRead::Unreadable);
  EXPECT_NE(why.find("format 2"), std::string::npos) << why;
  std::vector<uint8_t> other = good;
  other[0] = 'X';
  EXPECT_EQ(DecodeReplay(other, back, why), ReplayRead::Unreadable);
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(DecodeReplay(part, back, why), ReplayRead::Ok) << cut;
  }
}

}  // namespace
