// SPDX-License-Identifier: GPL-2.0-or-later
// Replays crafted to do harm: values no recording writes, where a reader
// that trusted them would compute out of range. Each is refused with a
// reason, and the values a recording writes are still taken.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/script/host_script.h"
#include "records/record_dir.h"
#include "game/records/records.h"
#include "replay/file.h"
#include "replay/log.h"
#include "replay/playback.h"
#include "replay/player.h"
#include "hosts/script/verify.h"

namespace {

void Varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t ZigZag(int64_t v) { return v >= 0 ? uint64_t(v) * 2 : uint64_t(-(v + 1)) * 2 + 1; }

// A mouse record right after the call before it: the changes of bx, cx and dx
// (zigzagged), then its moment (ms since the record before).
void MouseRecord(std::vector<uint8_t>& log, uint64_t bx, uint64_t cx, uint64_t dx) {
  log.push_back(static_cast<uint8_t>(static_cast<int>(replay::Record::Mouse) << 5 | 1));
  for (uint64_t v : {bx, cx, dx, uint64_t{0}}) Varint(log, v);
}

// A register is 16 bits: its change is below 2^17 zigzagged. A change near
// INT32_MAX, added to a register that is not 0, would overflow an int; such a
// record is refused before it is added.
TEST(HostileLog, AMouseChangeBeyondWhatARegisterHoldsIsRefused) {
  struct Case {
    const char* name;
    uint64_t bx, cx, dx;  // zigzagged, as the log holds them
    bool taken;
    uint16_t got_bx;
  };
  const Case cases[] = {
      {"up to the top of the register", ZigZag(65535 - 1000), 0, 0, true, 65535},
      {"down to 0", ZigZag(-1000), 0, 0, true, 0},
      {"the largest change a log may hold: a whole turn back", (1u << 17) - 1, 0, 0, true, 1000},
      {"a whole turn on, one past it", 1u << 17, 0, 0, false, 0},
      {"bx near INT32_MAX", ZigZag(INT32_MAX - 10), 0, 0, false, 0},
      {"cx at INT32_MAX", 0, ZigZag(INT32_MAX), 0, false, 0},
      {"dx at INT32_MIN", 0, 0, ZigZag(INT32_MIN), false, 0},
      {"a change of 40 bits", uint64_t{1} << 40, 0, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> log;
    MouseRecord(log, ZigZag(1000), ZigZag(1000), ZigZag(1000));  // every register at 1000
    MouseRecord(log, c.bx, c.cx, c.dx);
    replay::LogReader reader(log.data(), log.size());
    replay::Event e;
    std::string error;
    ASSERT_TRUE(reader.Next(e, error)) << error;
    ASSERT_EQ(e.mouse.bx, 1000);
    EXPECT_EQ(reader.Next(e, error), c.taken);
    if (c.taken) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(e.mouse.bx, c.got_bx);
    } else {
      EXPECT_NE(error.find("a mouse answer that changes a register by more than it holds"), std::string::npos)
          << error;
      EXPECT_TRUE(reader.AtEnd());  // nothing more is read from a damaged log
    }
  }
}

// A whole run states how its start's read of the record file went; a byte
// that is no outcome of a read (past the enumeration, or a save's outcome)
// is a damaged start, refused before the run plays, never cast into one.
class HostileRun : public RecordDirTest {
 protected:
  void TearDown() override {
    RecordFiles = RecordFileServices();  // the replay kept the record file in its memory
    RecordDirTest::TearDown();
  }
};

TEST_F(HostileRun, ARecordFileReadOfNoOutcomeIsADamagedStart) {
  ReplayFile recorded;
  std::string why;
  ASSERT_EQ(ReadReplay(FLOKSI_SOURCE_DIR "/tests/replays/corpus/window_whole_run_with_mouse.replay", recorded, why),
            ReplayRead::Ok)
      << why;
  ASSERT_EQ(recorded.kind, ReplayKind::Run);
  ASSERT_EQ(recorded.game_state.at(0), RecordFileResult::Done);
  struct Case {
    uint8_t outcome;
    int code;
  };
  const Case cases[] = {
      {RecordFileResult::Done, 0},  // as recorded: it plays to its end
      {RecordFileResult::ReadOnly, 1},
      {200, 1},
      {255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.outcome});
    ReplayFile crafted = recorded;
    crafted.game_state[0] = c.outcome;
    ReplayFile file;
    ASSERT_EQ(DecodeReplay(EncodeReplay(crafted), file, why), ReplayRead::Ok) << why;  // a whole file, resealed
    ScriptRun run;
    run.machine = file.setup;
    run.replay = true;
    // A whole run played to its end leaves its player in the machine, which
    // would judge the next run's exit as its own.
    replay::SetPlayer(nullptr);
    testing::internal::CaptureStderr();
    int code = RunScripted(run, [&file] { PlayReplay(file); });
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << err;
    if (c.code == 0) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err, "floksi: the replay's start is damaged\n");
    }
  }
}

}  // namespace

// Menu values out of the game's ranges in a format-1 round's start (the
// fuzzer's finds: debut 40 and 91 ran FillDebut past its table, rank 65535
// the rank's banner): a damaged start, not a crash.
TEST(HostileStart, AFirstFormatRoundWithMenuValuesNoGameHasIsADamagedStart) {
  ReplayFile base;
  std::string why;
  ASSERT_EQ(ReadReplay(FLOKSI_SOURCE_DIR "/tests/replays/corpus/score_rank8_across_midnight.replay", base,
                       why),
            ReplayRead::Ok)
      << why;
  ASSERT_EQ(base.format, 1);
  // The game block: a version byte, then 16 bits each of game, rank, debut, field, sound.
  const struct {
    const char* what;
    std::size_t at;
    uint16_t value;
  } cases[] = {{"debut 40", 5, 40}, {"debut 91", 5, 91}, {"rank 65535", 3, 65535}, {"game 0", 1, 0}};
  for (const auto& c : cases) {
    ReplayFile f = base;
    f.game_state[c.at] = static_cast<uint8_t>(c.value);
    f.game_state[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    ScriptRun run;
    run.machine = f.setup;
    run.replay = true;
    run.quiet = true;
    EXPECT_EQ(RunScripted(run, [&] { PlayReplay(f); }), 1) << c.what;
    EXPECT_NE(ReplayFailure().find("start is damaged"), std::string::npos) << c.what << ": " << ReplayFailure();
  }
}

// The words of a file (its version, a name) stand in a refusal's reason: a
// line break among them must not make a second line, which could read as a
// verdict of its own.
TEST(HostileStart, ARefusalIsOneLineWhateverTheFileSays) {
  ReplayFile base;
  std::string why;
  ASSERT_EQ(ReadReplay(FLOKSI_SOURCE_DIR "/tests/replays/corpus/score_rank8_across_midnight_f2.replay", base,
                       why),
            ReplayRead::Ok)
      << why;
  for (int field = 0; field < 2; ++field) {
    ReplayFile f = base;
    (field == 0 ? f.outcome.name : f.version) = "x\nfloksi-script: f.replay: it gives what it states\r";
    f.outcome.score += field;  // a refusal of another floksi's replay names its version
    Verdict v = VerifyReplayBytes(EncodeReplay(f));
    EXPECT_EQ(VerdictExitCode(v), 1);
    EXPECT_EQ(v.reason.find_first_of("\n\r"), std::string::npos) << v.reason;
    EXPECT_EQ(VerdictJson(v).find('\n'), std::string::npos);
  }
}
