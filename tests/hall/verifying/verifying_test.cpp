// SPDX-License-Identifier: GPL-2.0-or-later
// The real worker on real replays: the corpus gets the verdict that
// `floksi-script --verify --json` gives it, the human rounds listed and the
// machine-typed ones held; format 1, forged and hostile bytes are refused
// with their reasons.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "hall/verifying/verifying.h"
#include "hall/verifying/verifying_testing.h"
#include "hall/corpus_verdicts.h"

namespace {

using hall::HallVerdict;
using hall::VerdictState;
using hall_testing::ReadBytes;

// FLOKSI_SOURCE_DIR has to be a string literal, since the compiler joins it to the rest of the
// path.
const std::filesystem::path kCorpus = FLOKSI_SOURCE_DIR "/tests/replays/corpus";

// The child process runs the worker program itself, under the default limits, so what a test sees
// has been through starting the worker, feeding it and reading its answer.
HallVerdict Verify(const std::vector<std::uint8_t>& bytes) {
  return hall::VerifyInChild(FLOKSI_HALL_VERIFY, bytes, hall::VerifyLimits{}, std::nullopt, "secret");
}

// The file's name alone tells the format; its contents are not read here. So
// speed_rank1_to_20_rows_f2.replay comes with `true`, and a format 2 replay saved without the _f2
// ending would be taken for the older kind.
std::vector<std::filesystem::path> Corpus(bool format_2) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(kCorpus)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".replay") continue;
    if ((name.find("_f2.replay") != std::string::npos) == format_2) files.push_back(entry.path());
  }
  // A directory is listed in no promised order; sorting makes every run go through the files
  // alike.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(HallVerifyingCorpus, EachRoundGetsTheVerifiersVerdictHumansListedScriptsHeld) {
  const auto files = Corpus(true);
  // Without this, an empty or misplaced corpus would pass the loop with nothing checked.
  ASSERT_GE(files.size(), 2u);
  int humans = 0;
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    int code = -1;
    // The quotes keep a path with spaces in one piece for the shell, and standard error is dropped
    // so that `line` holds the JSON alone.
    std::string line = hall_testing::Output("'" FLOKSI_SCRIPT "' --verify --json '" + file.string() + "' 2>/dev/null", &code);
    ASSERT_EQ(code, 0);
    HallVerdict v = Verify(ReadBytes(file));
    EXPECT_EQ(v.facts, nlohmann::ordered_json::parse(line));
    // The text is compared as well as the values, which also settles spacing and the order of
    // fields. The dump is compact, leaves Cyrillic as UTF-8, and puts a replacement character for
    // invalid UTF-8 where the default handler would throw.
    EXPECT_EQ(v.facts.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n", line);
    EXPECT_EQ(v.trust, "verified");
    // A replay added to the corpus needs its entry in the table too: an empty answer ends the test
    // at that file.
    const std::string want = hall_test::ExpectedHallState(file.filename().string());
    ASSERT_FALSE(want.empty()) << "tests/replays/hall_verdicts.txt does not name it";
    if (want == "listed") {
      ++humans;
      EXPECT_EQ(v.state, VerdictState::listed) << v.reason;
      EXPECT_EQ(v.reason, "");
    } else {
      // Any state in the table other than "listed" is checked as held, with the press gap among
      // the reasons.
      EXPECT_EQ(v.state, VerdictState::held);
      EXPECT_NE(v.reason.find("min_press_gap_ms"), std::string::npos) << v.reason;
    }
  }
  EXPECT_GE(humans, 1);
}

TEST(HallVerifyingCorpus, FormatOneAndWholeRunsAreRefused) {
  for (const auto& file : Corpus(false)) {
    SCOPED_TRACE(file.filename().string());
    HallVerdict v = Verify(ReadBytes(file));
    EXPECT_EQ(v.state, VerdictState::refused);
    EXPECT_EQ(v.trust, "");
    // The name decides which reason is due: a whole run is told by a part of the text, any other
    // replay by the exact sentence.
    if (file.filename().string().find("whole_run") != std::string::npos)
      EXPECT_NE(v.reason.find("whole run"), std::string::npos) << v.reason;
    else
      EXPECT_EQ(v.reason, "its start cannot be proven: format 1");
  }
}

// A record's round made here, then forged one field at a time and sealed
// again (replay_tool set): each is refused, naming what was changed.
TEST(HallVerifyingForgeries, ForgedReplaysAreRefusedWithTheirReason) {
  hall_testing::TempDir dir;
  const std::filesystem::path real = hall_testing::MakeRecord(dir.path, 7);
  ASSERT_FALSE(real.empty());
  // The round as made is held, not refused, so a refusal further down comes from the field that
  // was changed.
  ASSERT_EQ(Verify(ReadBytes(real)).state, VerdictState::held);
  struct Case {
    const char* fields;
    const char* reason;
  };
  // The reasons quote the round MakeRecord plays: 317 points, the name " Щука" and seed 7. Another
  // script or seed there would need new texts here.
  const Case cases[] = {
      {"outcome.score=318", "the score: the replay gives 317, its file states 318"},
      {"outcome.name=Щуко", "the name: the replay gives \" Щука\", its file states \"Щуко\""},
      {"draws=41", "the random generator's state is not the one seed 7 gives after 41 draws"},
      {"seed_source=clock", "its seed came from the clock, but its head says a seed was given"},
      {"rules=2", "made under the game's rules 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::filesystem::path forged = dir.path / "forged.replay";
    int code = -1;
    hall_testing::Output("'" FLOKSI_REPLAY_TOOL "' set '" + std::string(c.fields) + "' '" + real.string() +
                             "' -o '" + forged.string() + "' 2>&1",
                         &code);
    // All cases write to the same path, so after a failed `set` the forgery of the case before
    // could be verified in its place.
    ASSERT_EQ(code, 0);
    HallVerdict v = Verify(ReadBytes(forged));
    EXPECT_EQ(v.state, VerdictState::refused);
    EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
    EXPECT_EQ(v.facts.value("reason", ""), v.reason);
  }
}

TEST(HallVerifyingHostile, BytesThatAreNoReplayAreRefused) {
  const std::vector<std::uint8_t> real = ReadBytes(kCorpus / "window_score_rank11_debut2_hint_f2.replay");
  std::vector<std::uint8_t> cut(real.begin(), real.begin() + static_cast<long>(real.size() / 2));
  std::vector<std::uint8_t> flipped = real;
  // Exclusive or with 0x40 turns over one bit, so the byte is sure to differ from what it was.
  flipped[flipped.size() / 2] ^= 0x40;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", {}, "not a replay"},
      {"garbage", std::vector<std::uint8_t>(5000, 0xa5), "not a replay"},
      {"cut in half", cut, ""},
      {"one byte changed", flipped, ""},
      {"one byte over the hall's size", std::vector<std::uint8_t>((1u << 20) + 1, 0), "more than the hall takes"},
      {"far over the hall's size", std::vector<std::uint8_t>(8u << 20, 0), "more than the hall takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HallVerdict v = Verify(c.bytes);
    EXPECT_EQ(v.state, VerdictState::refused);
    EXPECT_FALSE(v.reason.empty());
    // An empty `reason` is found in any string, so for the cut and the flipped replay only the
    // check above counts: some reason must be given.
    EXPECT_NE(v.reason.find(c.reason), std::string::npos) << v.reason;
    EXPECT_EQ(v.trust, "");
  }
}

// The listing holds a descriptor of its own while it counts, and that one is counted too. It adds
// the same to each call, so two counts can be compared.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// The hall verifies from several threads at once: each worker gets its own
// input whole and ends, and no descriptor of theirs stays open.
TEST(HallVerifyingThreads, WorkersStartedFromManyThreadsAtOnceEachGiveTheirVerdict) {
  const std::vector<std::uint8_t> human = ReadBytes(kCorpus / "window_score_rank11_debut2_hint_f2.replay");
  const std::vector<std::uint8_t> scripted = ReadBytes(kCorpus / "speed_rank1_to_20_rows_f2.replay");
  const std::size_t descriptors = OpenDescriptors();
  constexpr int kThreads = 8;
  // Each thread writes three elements of its own, t * 3 to t * 3 + 2, so no lock is needed as long
  // as the vector keeps its size.
  std::vector<VerdictState> states(kThreads * 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // The two replays alternate: thread 0 sends scripted, human, scripted and thread 1 the
      // reverse. Input that reached the wrong worker would show as a wrong state.
      for (int i = 0; i < 3; ++i) states[t * 3 + i] = Verify((t + i) % 2 ? human : scripted).state;
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(states[t * 3 + i], (t + i) % 2 ? VerdictState::listed : VerdictState::held) << t << " " << i;
  // Counted after the joins, when all 24 calls have returned; one descriptor left by each would
  // make 24 more.
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
