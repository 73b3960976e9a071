// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: any bytes as the log of a record's replay. A real round's
// replay is made once at the start (a score game at rank 12 that ends in a
// record); each input takes the place of its log, and the replay is played
// headless. The file must read back as it was written, and playing must end:
// at the replay's end with 0, after its record (a round's replay is over only
// then), or out of sync with 1 and a reason. A log of any bytes may never
// crash, hang or play on with a frozen clock.
//
// Anything else (a crash, a sanitizer's report, another exit) is a finding.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture_stderr.h"
#include "platform/host_script/host_script.h"
#include "platform/host_script/script.h"
#include "records/records.h"
#include "replay/file.h"
#include "replay/recorder.h"
#include "replay/playback.h"
#include "replay/verify.h"
#include "shell/main.h"

namespace {

std::string Dir;
ReplayFile Base;
int RealStderr = 2;

[[noreturn]] void Finding(const std::string& what) {
  dprintf(RealStderr, "replay fuzzer: %s\n", what.c_str());
  std::abort();
}

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

void EmptyDir() {
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::error_code ec;
    std::filesystem::remove_all(e.path(), ec);
  }
}

// A score game at rank 12 against tables anybody beats: a record in two seconds.
void MakeBase() {
  for (int i = 1; i <= 20; ++i) {
    TimeRecords[i] = {"A"_cp866, 599999};
    ScoreRecords[i] = {"B"_cp866, 0};
  }
  std::vector<std::string> lines = {"wait 100"};
  for (int i = 0; i < 11; ++i) lines.push_back("key Down");
  lines.push_back("key F2");
  for (int i = 0; i < 8; ++i) {
    lines.push_back("key Space");
    lines.push_back("wait 150");
  }
  for (const char* l : {"wait 3000", "type Fuzz", "key Enter", "wait 4000", "type Й"}) lines.push_back(l);
  std::vector<ScriptCommand> commands;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ScriptCommand c;
    std::string error;
    if (!ParseScriptLine(lines[i], static_cast<int>(i + 1), c, error)) Finding("the base script: " + error);
    commands.push_back(c);
  }
  std::vector<uint8_t> tables(kRecordFileBytes);
  EncodeRecordFile(tables.data());
  FILE* f = std::fopen(kRecordFileName, "wb");
  if (!f || std::fwrite(tables.data(), 1, tables.size(), f) != tables.size() || std::fclose(f) != 0)
    Finding("cannot write the base's tables");
  ListSource source(commands);
  ScriptRun run;
  run.machine.parameters = {"quiet"};
  run.source = &source;
  if (RunScripted(run, [] { Main(); }) != 0) Finding("the base round did not end well");
  for (const auto& e : std::filesystem::directory_iterator(kReplayFolder)) {
    std::string why;
    if (ReadReplay(e.path().string(), Base, why) != ReplayRead::Ok) Finding("the base replay: " + why);
    return;
  }
  Finding("the base round kept no replay");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RealStderr = ::dup(2);
  std::string name = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                     "/floksi-fuzz-replay-XXXXXX";
  if (!mkdtemp(name.data())) Finding("no temporary directory");
  Dir = name;
  std::atexit(RemoveDir);
  setenv("XDG_STATE_HOME", (Dir + "/state").c_str(), 1);
  std::string home = std::filesystem::current_path().string();
  if (chdir(Dir.c_str()) != 0) Finding("cannot enter " + Dir);
  MakeBase();
  if (chdir(home.c_str()) != 0) Finding("cannot go back to " + home);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string home = std::filesystem::current_path().string();
  if (chdir(Dir.c_str()) != 0) Finding("cannot enter " + Dir);
  EmptyDir();
  ReplayFile file = Base;
  file.log.assign(data, data + size);
  ReplayFile back;
  std::string why;
  if (DecodeReplay(EncodeReplay(file), back, why) != ReplayRead::Ok || back.log != file.log)
    Finding("a replay does not read back as it was written: " + why);
  ScriptRun run;
  run.machine = file.setup;
  run.replay = true;
  CaptureStderr quiet(RealStderr);
  int code = RunScripted(run, [&file] { PlayReplay(file, true); });
  std::string err = quiet.Finish();
  RoundOutcome outcome;
  if (code == 0 && !PlayedOutcome(outcome)) Finding("a replay ended well before its record");
  if (code == 1 && ReplayFailure().empty() && err.find("damaged") == std::string::npos)
    Finding("a replay ended with 1 and no reason: " + err);
  if (code != 0 && code != 1) Finding("a replay ended with exit code " + std::to_string(code) + ": " + err);
  if (chdir(home.c_str()) != 0) Finding("cannot go back to " + home);
  return 0;
}
