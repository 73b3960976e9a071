// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: any bytes as a whole replay file (head, start, outcome,
// log and check), judged by the verifier that floksi-script --verify runs,
// with its work budget on, as a stranger's upload is judged.
//
// An input is one byte that says how to take the rest, then the file. The
// file's 64-bit check fails for almost every mutation, and a verifier that
// refuses at the check never reaches the start or the log; so unless the low
// three bits of the first byte are all set, the fuzzer puts the right check
// on the file's last 8 bytes before it is judged ("resealed").
//
// The seeds: real rounds of this build made headless at the start (format 2,
// a seed given and one from the clock, with and without a mouse), and the
// files make_corpus.py copies from the replay corpus (format 1, a whole run).
//
// A finding is a crash, a sanitizer's report, a hang (libFuzzer's -timeout),
// and a verdict that breaks what a verdict promises: an exit code outside
// 0..3, a reason that is empty or of more than one line, JSON that is not
// one line of JSON, a file trusted (proven or unproven) whose bytes do not
// decode as a round of the format the trust goes with, or a file written
// where the verifier ran.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hosts/script/host_script.h"
#include "hosts/script/script.h"
#include "game/records/records.h"
#include "replay/file.h"
#include "replay/recorder.h"
#include "hosts/script/verify.h"
#include "game/shell/main.h"

namespace {

constexpr std::size_t kCheckBytes = 8;

std::string Dir;    // removed at the end
std::string Work;   // where the verifier runs: it must stay empty
std::string Seeds;  // the rounds made at the start, given to libFuzzer as a corpus

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "replay fuzzer: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

void Enter(const std::string& dir) {
  if (chdir(dir.c_str()) != 0) Finding("cannot enter " + dir);
}

void Reseal(std::vector<uint8_t>& bytes) {
  if (bytes.size() < kCheckBytes) return;
  std::size_t body = bytes.size() - kCheckBytes;
  uint64_t h = FileHash(kFileHashStart, bytes.data(), body);
  for (std::size_t i = 0; i < kCheckBytes; ++i) bytes[body + i] = static_cast<uint8_t>(h >> (8 * i));
}

struct Base {
  const char* name;
  MachineSetup setup;
};

// A score game at rank 12 against tables anybody beats: a record in two
// seconds, from a fresh directory. Gives the round's replay file.
std::vector<uint8_t> MakeRound(const Base& base) {
  std::string dir = Dir + "/make-" + base.name;
  std::filesystem::create_directories(dir);
  Enter(dir);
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
  run.machine = base.setup;
  run.source = &source;
  KeepReplays(true);
  int code = RunScripted(run, [] { Main(); });
  if (code != 0) Finding(std::string(base.name) + ": the round ended with exit code " + std::to_string(code));
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(kReplayFolder, ec)) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (ReadReplayBytes(e.path().string(), bytes, why) != ReplayRead::Ok)
      Finding(std::string(base.name) + ": " + why);
    return bytes;
  }
  Finding(std::string(base.name) + ": the round kept no replay: " + LastReplayPath());
}

void MakeSeeds() {
  MachineSetup given;
  given.seed_given = true;
  given.seed = 7;
  given.parameters = {"quiet"};
  MachineSetup clock;  // the seed from the clock, a minute before midnight
  clock.start_clock = 8640000 - 6000;
  clock.parameters = {"quiet"};
  MachineSetup no_mouse = given;
  no_mouse.seed = 1990;
  no_mouse.mouse = false;
  const Base bases[] = {{"given-seed", given}, {"clock-seed", clock}, {"no-mouse", no_mouse}};
  // All are played before any is verified: a replay played leaves the record
  // file in its memory, and a round played after it would save its record there.
  std::vector<std::vector<uint8_t>> files;
  for (const Base& base : bases) files.push_back(MakeRound(base));
  for (std::size_t i = 0; i < files.size(); ++i) {
    // The day it was saved is the file's word, taken from the computer's
    // calendar: a fixed one makes the seeds, and so a smoke run, the same
    // every day.
    ReplayFile file;
    std::string why;
    if (DecodeReplay(files[i], file, why) != ReplayRead::Ok) Finding(std::string(bases[i].name) + ": " + why);
    file.outcome.year = 2026;
    file.outcome.month = 12;
    file.outcome.day = 24;
    files[i] = EncodeReplay(file);
    Verdict v = VerifyReplayBytes(files[i]);
    if (v.trust != Trust::Proven) Finding(std::string(bases[i].name) + ": its replay is not proven: " + v.reason);
    std::vector<uint8_t> input = {0};  // resealed (a no-op for a whole file)
    input.insert(input.end(), files[i].begin(), files[i].end());
    std::ofstream(Seeds + "/" + bases[i].name + ".replay", std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
}

// libFuzzer reads its corpus directories after this set-up; the seeds made
// here are added to them, except when it is given files to run one by one.
void AddSeedsToCorpus(int* argc, char*** argv) {
  bool a_directory = false;
  for (int i = 1; i < *argc; ++i) {
    const char* arg = (*argv)[i];
    if (arg[0] == '-') continue;
    struct stat st {};
    if (::stat(arg, &st) != 0 || !S_ISDIR(st.st_mode)) return;
    a_directory = true;
  }
  if (!a_directory) return;
  static std::vector<char*> args;
  args.assign(*argv, *argv + *argc);
  args.push_back(Seeds.data());  // Seeds lives as long as the program
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  std::string name = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                     "/floksi-fuzz-replay-XXXXXX";
  if (!mkdtemp(name.data())) Finding("no temporary directory");
  Dir = name;
  Work = Dir + "/work";
  Seeds = Dir + "/seeds";
  std::atexit(RemoveDir);
  std::filesystem::create_directories(Work);
  std::filesystem::create_directories(Seeds);
  setenv("XDG_STATE_HOME", (Dir + "/state").c_str(), 1);
  std::string home = std::filesystem::current_path().string();
  MakeSeeds();
  KeepReplays(false);  // the verifier keeps none anyway; nor does anything else here
  Enter(home);
  AddSeedsToCorpus(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::vector<uint8_t> bytes(data + 1, data + size);
  if ((data[0] & 7) != 7) Reseal(bytes);
  std::string home = std::filesystem::current_path().string();
  Enter(Work);
  Verdict v = VerifyReplayBytes(bytes);
  if (!std::filesystem::is_empty(Work)) Finding("the verifier wrote a file");
  Enter(home);

  int code = VerdictExitCode(v);
  if (code < 0 || code > 3) Finding("a verdict of exit code " + std::to_string(code));
  if (v.reason.empty()) Finding("a verdict of exit code " + std::to_string(code) + " without a reason");
  if (v.reason.find('\n') != std::string::npos) Finding("a reason of more than one line: " + v.reason);
  std::string json = VerdictJson(v);  // what --json prints, and a server reads
  if (json.find('\n') != std::string::npos || !nlohmann::json::accept(json)) Finding("a verdict's JSON: " + json);
  if (v.trust == Trust::Proven || v.trust == Trust::Unproven) {
    ReplayFile file;
    std::string why;
    if (DecodeReplay(bytes, file, why) != ReplayRead::Ok) Finding("a trusted file that does not decode: " + why);
    if (file.kind != ReplayKind::Round || file.format != (v.trust == Trust::Proven ? 2 : 1))
      Finding("a trusted file of kind " + std::to_string(static_cast<int>(file.kind)) + ", format " +
              std::to_string(file.format) + ": " + v.reason);
    if (!v.played) Finding("a trusted file whose round was not played: " + v.reason);
  }
  return 0;
}
