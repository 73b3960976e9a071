// SPDX-License-Identifier: GPL-2.0-or-later
// floksi-script --verify: a replay played headless, its outcome compared.
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/host_script/host_script.h"
#include "replay/replay_file.h"
#include "replay/round_replay.h"

namespace {

// Plays a replay on the scripted host and compares its outcome with the one the file states.
// VerifyReplay moves into a fresh temporary directory for the run, moves back, and then judges;
// the first test that fails decides the report. It gives 0 when the replay holds, 1 when it does
// not and 2 when the check could not be made. The working directory belongs to the whole process,
// so other threads must not rely on it meanwhile.
std::string TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/floksi-verify-XXXXXX";
  if (!::mkdtemp(pattern.data())) return std::string();
  return pattern;
}

}  // namespace

int VerifyReplay(const std::string& path, std::string& report) {
  ReplayFile file;
  std::string why;
  switch (ReadReplay(path, file, why)) {
    case ReplayRead::Unreadable:
      report = path + " cannot be read as a replay: " + why;
      return 2;
    case ReplayRead::Altered:
      report = path + ": " + why;
      return 1;
    case ReplayRead::Ok:
      break;
  }
  // The round saves its record as it did in the game: not where the player keeps theirs.
  char here[PATH_MAX];
  std::string scratch = TemporaryDirectory();
  if (!::getcwd(here, sizeof here) || scratch.empty() || ::chdir(scratch.c_str()) != 0) {
    report = "no temporary directory to play the replay in";
    if (!scratch.empty()) std::filesystem::remove_all(scratch);
    return 2;
  }
  ScriptRun run;
  run.machine = file.setup;
  // No source is set, so the script counts as run out at the first poll; this flag lifts the
  // one-second limit that would then stop the replay.
  run.replay = true;
  int code = RunScripted(run, [&file] { PlayReplay(file, true); });
  if (::chdir(here) != 0) {
    report = "cannot go back to the directory the replay was checked from";
    return 2;
  }
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);

  std::string note = VersionNote(file);
  if (!note.empty()) note = " (" + note + ")";
  if (!ReplayFailure().empty()) {
    report = path + ": " + ReplayFailure();
    return 1;
  }
  if (code != 0) {
    report = path + ": the replay ended with exit code " + std::to_string(code) + note;
    return 1;
  }
  // A whole run has no round outcome to compare: ending with code 0 and no failure is the whole
  // test.
  if (file.kind == ReplayKind::Run) {
    report = path + ": the whole run replays to its end";
    return 0;
  }
  RoundOutcome got;
  if (!PlayedOutcome(got)) {
    report = path + ": the round never got to its record" + note;
    return 1;
  }
  std::string difference = OutcomeDifference(file.outcome, got);
  if (!difference.empty()) {
    report = path + ": " + difference + note;
    return 1;
  }
  report = path + ": the replay gives what it states: " + DescribeOutcome(got);
  return 0;
}
