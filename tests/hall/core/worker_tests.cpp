// SPDX-License-Identifier: GPL-2.0-or-later
// The hall with its real worker: what it lists is what the runner's
// --verify --json derives, and a file it cannot prove is refused.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "../corpus_verdicts.h"
#include "hall_fixture.h"

#if defined(FLOKSI_HALL_VERIFY) && defined(FLOKSI_SCRIPT) && defined(FLOKSI_SOURCE_DIR)

namespace {

using hall_test::Body;
using hall_test::Get;

// A file that cannot be opened reads as an empty string, not as an error.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The path goes through a shell, and the single quotes keep spaces in it together, so it must hold
// no single quote itself. The runner's exit status is not looked at: a run that fails shows only
// in what it printed.
nlohmann::json RunnersVerdict(const std::filesystem::path& replay) {
  const std::string command = std::string("'") + FLOKSI_SCRIPT + "' --verify --json '" + replay.string() + "' 2>/dev/null";
  FILE* out = popen(command.c_str(), "r");
  std::string line;
  // fgets takes at most 4095 characters at a time, so a longer line of JSON arrives in pieces and
  // is joined before it is parsed.
  char buffer[4096];
  while (out && std::fgets(buffer, sizeof buffer, out)) line += buffer;
  if (out) pclose(out);
  // With exceptions off, empty or broken output gives a discarded value, which is not an object;
  // the caller's is_object() check catches it.
  return nlohmann::json::parse(line, nullptr, false);
}

TEST(HallWithItsWorker, TheCorpusIsListedOrHeldWithTheOutcomeTheVerifierDerives) {
  hall_test::TempDir dir;
  hall::HallOptions options;
  options.db = dir.Db();
  options.workers = 2;
  options.worker_path = FLOKSI_HALL_VERIFY;
  auto hall = hall::OpenHall(options);
  const std::filesystem::path corpus = std::filesystem::path(FLOKSI_SOURCE_DIR) / "tests/replays/corpus";
  int seen = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    const std::string name = file.path().filename().string();
    // The suffix is ten characters long, and the size check comes first because size() - 10 would
    // wrap around on a shorter name. "speed_rank1_to_20_rows.replay" ends in "ows.replay" and is
    // passed over here.
    if (name.size() < 10 || name.substr(name.size() - 10) != "_f2.replay") continue;
    SCOPED_TRACE(name);
    ++seen;
    const nlohmann::json expected = RunnersVerdict(file.path());
    ASSERT_TRUE(expected.is_object());
    const std::string id = hall_test::SendAndWait(*hall, ReadAll(file.path()));
    // The hall's id for a replay is the SHA-256 that the runner reports for the same file.
    EXPECT_EQ(id, expected["sha256"]);
    const nlohmann::json entry = Body(hall::Handle(*hall, Get("/api/replays/" + id)));
    // Rounds played at a hand's pace are listed; those a script played at a machine's are held.
    const std::string want = hall_test::ExpectedHallState(name);
    // The lookup drops ".replay" first, so "window_score_rank11_debut2_hint_f2.replay" is sought
    // as "window_score_rank11_debut2_hint_f2". A name without an entry ends the whole test here,
    // before the later files are tried.
    ASSERT_FALSE(want.empty()) << name << ": tests/replays/hall_verdicts.txt does not name it";
    const bool by_hand = want == "listed";
    EXPECT_EQ(entry["state"], by_hand ? "listed" : "held") << entry.dump();
    EXPECT_EQ(entry["trust"], "verified");
    // A held replay is still "verified" and carries its outcome; what it lacks is a place.
    EXPECT_EQ(entry.contains("place"), by_hand);
    for (const char* field : {"game", "rank", "debut", "score", "time", "rows", "name", "date", "rules", "version"})
      EXPECT_EQ(entry["outcome"][field], expected[field]) << field;
  }
  // Without this, a corpus folder with no matching file would pass with nothing compared.
  EXPECT_GT(seen, 0);

  // This file lacks the "_f2" ending, so the loop above has not sent it.
  const std::string old = ReadAll(corpus / "speed_rank1_to_20_rows.replay");
  const std::string id = hall_test::SendAndWait(*hall, old);
  const nlohmann::json entry = Body(hall::Handle(*hall, Get("/api/replays/" + id)));
  EXPECT_EQ(entry["state"], "refused");
  // The default makes a missing reason fail just as an empty one does.
  EXPECT_FALSE(entry.value("reason", "").empty());
  EXPECT_FALSE(entry.contains("outcome"));
}

// A hall whose worker cannot be started (installed wrongly) lists nothing,
// and refuses nothing either: the replay waits for a hall that can verify it.
TEST(HallWithItsWorker, AReplayWaitsWhileTheWorkerCannotBeStarted) {
  hall_test::TempDir dir;
  hall::HallOptions options;
  options.db = dir.Db();
  options.workers = 1;
  options.worker_path = (dir.path / "no-such-worker").string();
  const std::string name = "window_score_rank11_debut2_hint_f2.replay";
  const std::string replay = ReadAll(std::filesystem::path(FLOKSI_SOURCE_DIR) / "tests/replays/corpus" / name);
  std::string id;
  {
    // This hall lives only inside the block, so it is destroyed before the second one opens the
    // same database.
    auto hall = hall::OpenHall(options);
    const hall::Response sent = hall::Handle(*hall, hall_test::Post("/api/replays", replay));
    ASSERT_EQ(sent.status, 202);
    id = Body(sent)["id"];
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a claim, a failure, a pause, another
    const std::string state = Body(hall::Handle(*hall, Get("/api/replays/" + id)))["state"];
    // Both states are right, since the look may fall during an attempt or between two.
    EXPECT_TRUE(state == "queued" || state == "verifying") << state;
  }
  // Only the worker's path changes; options.db still names the database where the replay was left
  // waiting.
  options.worker_path = FLOKSI_HALL_VERIFY;
  auto mended = hall::OpenHall(options);
  const nlohmann::json entry = Body(hall::Handle(*mended, Get("/api/replays/" + hall_test::SendAndWait(*mended, replay))));
  EXPECT_EQ(entry["state"], hall_test::ExpectedHallState(name)) << entry.dump();
}

}  // namespace

#endif
