// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: the whole game (Main) on the scripted host, played by the
// input's bytes. The first byte chooses how the program starts (with a
// parameter or not, with a mouse or not), what record file it finds (none,
// one too short, tables made from a seed, or 760 of the input's own bytes)
// and what a save will meet (nothing wrong, a full disk, a directory in the
// file's place, a link to nothing).
// The rest is a stream of two-byte events: keys by name, typed bytes, mouse
// moves and buttons, waits short and long.
//
// At every poll the game's state must keep the rules the monkey checks
// (tests/monkey/invariants.h); the run must end as the game can end (the
// quit key's farewell, Esc on the boss screen, the input running out, a too
// short record file with exit 1, a save that meets a fault with exit 1, its
// message and a rescue copy); and the directory must hold nothing but the
// record file, whole. Anything else, and every sanitizer's report, is a
// finding.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#endif

#include "capture_stderr.h"
#include "game/round.h"
#include "monkey/invariants.h"
#include "platform/graphics/graph.h"
#include "hosts/script/host_script.h"
#include "platform/pc/keys.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "game/records/records.h"
#include "replay/recorder.h"
#include "replay/playback.h"
#include "hosts/script/verify.h"
#include "game/shell/main.h"

namespace {

std::string Dir, Home;
int RealStderr = 2;

void RemoveDir() {
  std::error_code ec;
  std::filesystem::remove_all(Dir, ec);
}

[[noreturn]] void Finding(const std::string& what) {
  dprintf(RealStderr, "game fuzzer: %s\n", what.c_str());
  if (!Home.empty() && chdir(Home.c_str()) != 0) dprintf(RealStderr, "cannot go back to %s\n", Home.c_str());
  RemoveDir();
  std::abort();
}

// The poll observer cannot return a fault; it stops the program by throwing.
struct Broken {
  std::string what;
};

void OnPoll() {
  if (std::string broken = BrokenMenuRule(); !broken.empty()) throw Broken{broken};
  if (!RoundOver)
    if (std::string broken = BrokenRoundRule(); !broken.empty()) throw Broken{broken};
}

BiosKey Key(const char* name) {
  BiosKey k;
  if (!KeyByName(name, k)) Finding(std::string("KeyByName does not know ") + name);
  return k;
}

// The keys of the menu and of a round, which most events press.
const std::vector<BiosKey>& GameKeys() {
  static const std::vector<BiosKey> keys = [] {
    std::vector<BiosKey> k;
    for (const char* n : {"Home", "PgUp", "Up", "F1", "F2", "Space", "F10", "F9", "Down", "Left",
                          "Right", "F3", "Enter", "Esc", "Backspace", "End", "PgDn"})
      k.push_back(Key(n));
    return k;
  }();
  return keys;
}

// Every other key a script can name.
const std::vector<BiosKey>& NamedKeys() {
  static const std::vector<BiosKey> keys = [] {
    std::vector<BiosKey> k;
    for (const char* n : {"Tab", "Ins", "Del", "F4", "F5", "F6", "F7", "F8", "F11", "F12",
                          "Shift+F1", "Shift+F10", "Ctrl+F1", "Ctrl+F10", "Ctrl+F11", "Ctrl+F12",
                          "Alt+F1", "Alt+F10", "Alt+D", "Alt+Q", "Alt+M", "Alt+1", "Alt+0",
                          "Ctrl+A", "Ctrl+Z", "a", "Z", "0", "#"})
      k.push_back(Key(n));
    return k;
  }();
  return keys;
}

ScriptCommand Press(BiosKey k) {
  ScriptCommand c;
  c.kind = ScriptCommand::Key;
  c.keys.push_back(k);
  return c;
}

ScriptCommand Wait(int ms) {
  ScriptCommand c;
  c.kind = ScriptCommand::Wait;
  c.wait_ms = ms;
  return c;
}

// Virtual time is cheap but not free: a run that waits longer than this in
// all only repeats what the first half minute showed.
constexpr int kMostWaitMs = 30000;

// Two bytes an event; what is left over at the end is dropped.
std::vector<ScriptCommand> Events(const uint8_t* data, size_t size) {
  std::vector<ScriptCommand> out;
  int waited = 0;
  auto wait = [&](int ms) {
    if (waited + ms > kMostWaitMs) return;
    waited += ms;
    out.push_back(Wait(ms));
  };
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint8_t op = data[i], arg = data[i + 1];
    switch (op % 8) {
      case 0:
      case 1:
        out.push_back(Press(GameKeys()[arg % GameKeys().size()]));
        break;
      case 2:
        out.push_back(Press(NamedKeys()[arg % NamedKeys().size()]));
        break;
      case 3: {
        ScriptCommand c;  // any byte, as a key whose character it is
        c.kind = ScriptCommand::Byte;
        c.keys.push_back({arg, 0});
        out.push_back(c);
        break;
      }
      case 4: {
        ScriptCommand c;
        c.kind = ScriptCommand::MouseMove;
        c.dx = ((arg & 15) - 8) * 9;
        c.dy = ((arg >> 4) - 8) * 9;
        out.push_back(c);
        break;
      }
      case 5: {
        ScriptCommand c;
        c.kind = arg & 1 ? ScriptCommand::MousePress : ScriptCommand::MouseRelease;
        c.button = static_cast<uint16_t>(1u << ((arg >> 1) % 3));
        out.push_back(c);
        break;
      }
      case 6:
        wait(arg);
        break;
      default:
        wait(arg * 40);  // up to 10 s: pieces fall, rounds end
        break;
    }
  }
  return out;
}

// Tables from a seed: names and values of every kind, in no order.
void WriteSeededTables(uint32_t seed) {
  uint32_t x = seed | 1;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  uint8_t file[kRecordFileBytes];
  for (uint8_t& b : file) b = static_cast<uint8_t>(next());
  // Mostly plausible name lengths and values, so that results enter the tables.
  for (int r = 0; r < 40; ++r) {
    uint8_t* rec = file + 19 * r;
    if (next() % 4) rec[0] %= 15;
    if (next() % 2) {
      int32_t v = static_cast<int32_t>(next() % 20000);
      for (int k = 0; k < 4; ++k) rec[15 + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
    }
  }
  std::ofstream(kRecordFileName, std::ios::binary).write(reinterpret_cast<char*>(file), sizeof file);
}

void WriteBytes(const uint8_t* data, size_t size) {
  std::ofstream(kRecordFileName, std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                          static_cast<std::streamsize>(size));
}

// A disk that takes no byte more.
long FullDisk(int, const void*, std::size_t, long) {
  errno = ENOSPC;
  return -1;
}

enum class Fault { None, FullDisk, Directory, DanglingLink };

void EmptyDir() {
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::error_code ec;
    std::filesystem::remove_all(e.path(), ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RealStderr = ::dup(2);
#if __has_include(<sanitizer/common_interface_defs.h>)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(RealStderr)));
#endif
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string name = base + "/floksi-fuzz-game-XXXXXX";
  if (!mkdtemp(name.data())) Finding("no temporary directory");
  Dir = name;
  Home = std::filesystem::current_path().string();
  std::atexit(RemoveDir);
  // Rescue copies of failed saves, should there be any, stay in here too.
  setenv("XDG_STATE_HOME", (Dir + "/state").c_str(), 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const RecordWriteFunction saved_write = RecordFileWrite;
  if (size == 0) return 0;
  if (chdir(Dir.c_str()) != 0) Finding("cannot enter " + Dir);
  EmptyDir();

  const uint8_t how = data[0];
  ++data, --size;
  const bool parameter = how & 1;  // no title, no sound: most runs, for speed
  const bool mouse = !(how & 2);
  const Fault fault = static_cast<Fault>((how >> 4) & 3);
  bool short_file = false;
  switch ((how >> 2) & 3) {
    case 0:
      break;  // no record file
    case 1: {
      size_t n = size ? data[0] % kRecordFileBytes : 0;
      short_file = true;
      if (size) ++data, --size;
      std::vector<uint8_t> bytes(n, 0x2a);
      WriteBytes(bytes.data(), n);
      break;
    }
    case 2: {
      uint32_t seed = 0;
      for (int k = 0; k < 4 && size; ++k, ++data, --size) seed |= static_cast<uint32_t>(*data) << (8 * k);
      WriteSeededTables(seed);
      break;
    }
    default: {
      // The input's own bytes as the file; without 760 of them, it is short.
      size_t n = size < static_cast<size_t>(kRecordFileBytes) ? size : kRecordFileBytes;
      WriteBytes(data, n);
      short_file = n < static_cast<size_t>(kRecordFileBytes);
      data += n;
      size -= n;
    }
  }

  RecordFileWrite = fault == Fault::FullDisk ? FullDisk : saved_write;
  if (fault == Fault::Directory) {
    EmptyDir();
    short_file = false;
    std::filesystem::create_directory(kRecordFileName);
  }
  if (fault == Fault::DanglingLink) {
    EmptyDir();
    short_file = false;
    std::filesystem::create_symlink("nowhere/cgaflk.hit", kRecordFileName);
  }

  ListSource source(Events(data, size));
  ScriptRun run;
  run.source = &source;
  run.machine.seed_given = true;
  run.machine.seed = how * 2654435761u;
  run.machine.mouse = mouse;
  if (parameter) run.machine.parameters = {"x"};

  ResetGraphLibrary();
  RoundOver = true;  // rounds are told by RoundOver clear; none has begun
  SetPollObserver(OnPoll);
  CaptureStderr capture(RealStderr);
  int code = 0;
  std::string broken;
  try {
    code = RunScripted(run, [] { Main(); });
  } catch (const Broken& b) {
    broken = b.what;
  }
  SetPollObserver(nullptr);
  RecordFileWrite = saved_write;
  std::string err = capture.Finish();
  if (!broken.empty()) Finding("a rule broke at a poll: " + broken);
  if (std::getenv("FLOKSI_FUZZ_SAY"))  // for whoever makes seeds: how each run ended
    dprintf(RealStderr, "exit %d after %.1f s virtual: %s\n", code, ScriptNowUs() / 1e6, err.c_str());

  switch (code) {
    case 0:
      if (LastLineBeforeEnd() != "Program terminate normally." &&
          !(CurrentVideoMode == VideoMode::Text && LastLineBeforeEnd().empty()))
        Finding("ended with 0 neither by the quit key nor on the boss screen");
      break;
    case 124:
      if (!ScriptRanOut()) Finding("ended with 124 while the events went on");
      break;
    case 1:
      if (fault != Fault::None && err.find("the new record is not saved in ") != std::string::npos) {
        // Nothing typed is lost: the message names a rescue copy, which holds tables.
        std::size_t at = err.find("kept in ");
        if (at == std::string::npos) Finding("a failed save kept no rescue copy: " + err);
        std::string path = err.substr(at + 8, err.find(':', at + 8) - at - 8);
        if (std::filesystem::file_size(path) != static_cast<uintmax_t>(kRecordFileBytes))
          Finding("the rescue copy " + path + " is not 760 bytes");
        break;
      }
      if (!short_file) Finding("ended with 1 on a whole record file: " + err);
      if (err.find("where 760 are expected") == std::string::npos)
        Finding("a short record file ended the game without saying so: " + err);
      break;
    default:
      Finding("ended with exit code " + std::to_string(code) + ": " + err);
  }

  // Nothing of ours is left beside the record file, and the file is whole.
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name == "state") continue;
    if (fault == Fault::Directory || fault == Fault::DanglingLink) {
      if (name != kRecordFileName || e.is_regular_file())
        Finding("the save went where it must not: " + name);
      continue;
    }
    // A record saved leaves its round's replay, which must prove that record.
    if (name == kReplayFolder && e.is_directory()) {
      for (const auto& r : std::filesystem::directory_iterator(kReplayFolder)) {
        std::string report;
        if (VerifyReplay(r.path().string(), report) != 0) Finding("a replay does not verify: " + report);
      }
      continue;
    }
    if (name != kRecordFileName) Finding("a stray file \"" + name + "\" is left in the directory");
    if (!short_file && e.file_size() != static_cast<uintmax_t>(kRecordFileBytes))
      Finding("the record file has " + std::to_string(e.file_size()) + " bytes");
  }
  return 0;
}
