// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: any bytes, of any length, as the record file. The
// program starts on them (the loader, then both tables drawn beside the
// menu); a file that is too short must end it with exit code 1 and one line
// on stderr, a whole one must load. Bytes past the 760th, which the loader
// never reads, choose a result that is then offered to the tables, so a
// record is inserted, named and saved into any loaded tables, and the saved
// file must hold exactly what the tables hold.
//
// Anything else (a crash, a sanitizer's report, another exit) is a finding.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#endif

#include "capture_stderr.h"
#include "game/round.h"
#include "platform/graphics/graph.h"
#include "hosts/script/host_script.h"
#include "hosts/script/script.h"
#include "game/records/record_screens.h"
#include "game/records/records.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"

namespace {

std::string Dir, Home;  // the record file's directory, and where the fuzzer was started
int RealStderr = 2;
bool Saved = false;  // the last save step of the record file was seen

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

[[noreturn]] void Finding(const char* what, const std::string& detail = "") {
  dprintf(RealStderr, "records fuzzer: %s\n%s\n", what, detail.c_str());
  // libFuzzer keeps the input where it was started; our directory goes.
  if (!Home.empty() && chdir(Home.c_str()) != 0) dprintf(RealStderr, "cannot go back to %s\n", Home.c_str());
  RemoveDir();
  std::abort();
}

// Each input is tried in the record file's directory; between inputs
// libFuzzer works where it was started (relative corpus paths).
class InRecordDir {
 public:
  InRecordDir() {
    if (chdir(Dir.c_str()) != 0) Finding("cannot enter the temporary directory");
  }
  ~InRecordDir() {
    if (chdir(Home.c_str()) != 0) Finding("cannot go back");
  }
};

std::vector<uint8_t> ReadAll(const char* name) {
  std::vector<uint8_t> bytes;
  int fd = ::open(name, O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  ::close(fd);
  return bytes;
}

void WriteAll(const char* name, const uint8_t* data, size_t size) {
  ::unlink(name);
  int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) Finding("cannot write the input file");
  for (size_t put = 0; put < size;) {
    ssize_t n = ::write(fd, data + put, size - put);
    if (n <= 0) Finding("cannot write the input file");
    put += static_cast<size_t>(n);
  }
  ::close(fd);
}

bool SameTables(const OneBased<RecordEntry, 20>& a, const OneBased<RecordEntry, 20>& b) {
  for (int i = 1; i <= 20; ++i)
    if (a[i].Name.View() != b[i].Name.View() || a[i].Value != b[i].Value) return false;
  return true;
}

std::vector<ScriptCommand> NameEntryKeys() {
  std::vector<ScriptCommand> out;
  int line = 0;
  for (const char* l : {"wait 10", "type Ёжик z", "key Backspace", "key Enter", "wait 10"}) {
    ScriptCommand c;
    std::string error;
    if (!ParseScriptLine(l, ++line, c, error)) Finding("a script line of ours does not parse", l);
    out.push_back(c);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RecordSaveStep = [](const char* step) {
    if (std::strcmp(step, "saved") == 0) Saved = true;
  };
  // Sanitizer reports keep the real stderr while the program's is captured.
  RealStderr = ::dup(2);
#if __has_include(<sanitizer/common_interface_defs.h>)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(RealStderr)));
#endif
  // The record file lies in the current directory: a fresh one, in memory when it can be.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string name = base + "/floksi-fuzz-records-XXXXXX";
  if (!mkdtemp(name.data())) Finding("no temporary directory");
  Dir = name;
  Home = std::filesystem::current_path().string();
  std::atexit(RemoveDir);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InRecordDir here;
  WriteAll(kRecordFileName, data, size);

  // The tail, if any: byte 760 picks the game, the next four the result.
  bool offer = size > static_cast<size_t>(kRecordFileBytes);
  bool speed = offer && (data[kRecordFileBytes] & 1);
  uint32_t value = 0;
  for (size_t k = 0; k < 4 && kRecordFileBytes + 1 + k < size; ++k)
    value |= static_cast<uint32_t>(data[kRecordFileBytes + 1 + k]) << (8 * k);

  static const std::vector<ScriptCommand> keys = NameEntryKeys();
  ListSource source(keys);
  ScriptRun run;
  run.machine.parameters = {"x"};  // no title, no sound
  run.machine.seed_given = true;
  run.source = &source;

  OneBased<RecordEntry, 20> loaded_time, loaded_score;
  bool loaded = false, offered = false;
  Saved = false;
  ResetGraphLibrary();
  CaptureStderr capture(RealStderr);
  int code = RunScripted(run, [&] {
    StartUp();
    loaded = true;
    loaded_time = TimeRecords;
    loaded_score = ScoreRecords;
    if (!offer) return;
    offered = true;
    if (speed) {
      GameMode = SpeedGame;
      Lines = 20;
      StartTime = 0;
      ClockNow = static_cast<int32_t>(value % (24u * 360000u));
    } else {
      GameMode = ScoreGame;
      Score = static_cast<int32_t>(value);
    }
    OfferRecord();
  });
  std::string err = capture.Finish();

  bool whole = size >= static_cast<size_t>(kRecordFileBytes);
  if (!whole) {
    // Too short: the one-line message, exit code 1, and the file left as it was.
    if (code != 1) Finding("a short file did not end with 1", "exit code " + std::to_string(code));
    if (loaded) Finding("a short file was loaded");
    if (err.rfind("floksi: " + Dir + "/cgaflk.hit ", 0) != 0 || err.empty() || err.back() != '\n' ||
        err.find('\n') != err.size() - 1)
      Finding("a short file did not give one line on stderr", err);
    std::vector<uint8_t> after = ReadAll(kRecordFileName);
    if (after != std::vector<uint8_t>(data, data + size)) Finding("a short file was changed");
    return 0;
  }

  if (code != 0 || !loaded) Finding("a whole file did not load", "exit code " + std::to_string(code) + "\n" + err);
  if (!err.empty()) Finding("a whole file gave a message", err);
  for (int i = 1; i <= 20; ++i)
    if (loaded_time[i].Name.length > 14 || loaded_score[i].Name.length > 14)
      Finding("a loaded name is longer than 14");

  // The loaded tables are the file's first 760 bytes, and say so again when written.
  uint8_t again[kRecordFileBytes];
  OneBased<RecordEntry, 20> now_time = TimeRecords, now_score = ScoreRecords;
  TimeRecords = loaded_time;
  ScoreRecords = loaded_score;
  EncodeRecordFile(again);
  DecodeRecordFile(again);
  if (!SameTables(TimeRecords, loaded_time) || !SameTables(ScoreRecords, loaded_score))
    Finding("loaded tables do not survive being written and read");
  TimeRecords = now_time;
  ScoreRecords = now_score;

  std::vector<uint8_t> after = ReadAll(kRecordFileName);
  bool changed = !SameTables(TimeRecords, loaded_time) || !SameTables(ScoreRecords, loaded_score);
  if (!Saved) {
    if (changed) Finding("the tables changed, but nothing was saved");
    if (after != std::vector<uint8_t>(data, data + size)) Finding("the file changed without a save");
    return 0;
  }
  if (!offered) Finding("a save without a result offered");
  // A record came in: the file now holds the tables exactly, and nothing is left beside it.
  uint8_t expected[kRecordFileBytes];
  EncodeRecordFile(expected);
  if (after != std::vector<uint8_t>(expected, expected + kRecordFileBytes))
    Finding("the saved file is not the tables");
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().filename() != kRecordFileName)
      Finding("a file is left beside the record file", e.path().filename().string());
  return 0;
}
