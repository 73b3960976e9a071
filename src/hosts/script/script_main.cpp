// SPDX-License-Identifier: GPL-2.0-or-later
// floksi-script: the whole game without a window, fed by a script, in virtual time.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "hosts/script/host_script.h"
#include "platform/pc/machine.h"
#include "replay/file.h"
#include "replay/playback.h"
#include "replay/recorder.h"
#include "hosts/script/verify.h"
#include "game/shell/main.h"

namespace {

// Plays the game's Main, or a recorded replay, on the scripted host, or hands one file to the
// verifier. Control runs straight through main: options are read first, a verify path ends the run
// there, otherwise the replay and the script are loaded and checked, RunScripted plays, and Report
// writes what is left over. Commands reach the host through a source that is either a list parsed
// beforehand or standard input read line by line. Both readers add to one global key count, and
// the option reader leaves a challenge seed in globals for the round to take. Refused input ends
// the process with code 2.
constexpr int kBadUsage = 2;
// A script is a few thousand lines at most; beyond these it is a mistake
// (a device, a log given by error) and would only fill memory.
constexpr std::uintmax_t kLargestScript = 16u << 20;
// Also the only bound on memory for standard input, whose total length is not counted: input
// without a newline stops after 65536 bytes.
constexpr std::size_t kLongestLine = 64 * 1024;

// Ends the process from any depth, so callers need no return after it. std::exit flushes stdout,
// so answers already printed are kept, but destructors of locals do not run.
[[noreturn]] void Refuse(const std::string& line) {
  std::fprintf(stderr, "floksi-script: %s\n", line.c_str());
  std::exit(kBadUsage);
}

// End means that nothing was left to read; a last line without a newline still comes back as Line.
enum class LineRead { Line, End, TooLong };

// One line of at most kLongestLine bytes, without its newline.
LineRead ReadLine(std::istream& in, std::string& line) {
  line.clear();
  // Reading goes straight to the buffer, so the stream's own eof flag is never set; the end shows
  // only in the value sbumpc returns.
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) return line.empty() ? LineRead::End : LineRead::Line;
    if (c == '\n') return LineRead::Line;
    // The newline is tested first, so a line of exactly 65536 bytes passes and the next byte makes
    // it too long. The rest of such a line stays unread, so a caller must stop here and not read
    // on.
    if (line.size() >= kLongestLine) return LineRead::TooLong;
    line += static_cast<char>(c);
  }
}

// Every key a script presses, counted against kMostKeys.
std::size_t KeysSoFar = 0;
// Adds before it compares, so a total of exactly kMostKeys still passes. Call it once for each
// parsed command, as a second call would count the same keys again.
bool CountKeys(const ScriptCommand& command) {
  KeysSoFar += command.keys.size();
  return KeysSoFar <= kMostKeys;
}

// Only prints; the caller chooses the exit code, 0 after --help and 2 after a wrong command line.
void Usage() {
  std::fprintf(stderr,
               "usage: floksi-script [--seed N] [--clock HH:MM:SS.hh] [--out DIR]\n"
               "                     [--speaker-log FILE] [--no-mouse] [--challenge-seed N]\n"
               "                     [--round-end FILE] SCRIPT [-- PROGRAM-ARGS...]\n"
               "       floksi-script --replay FILE [--out DIR] [--speaker-log FILE] [SCRIPT]\n"
               "       floksi-script --verify [--json] FILE\n"
               "SCRIPT '-' reads the commands from standard input and answers 'ok N' to each.\n"
               "With --replay, SCRIPT may hold only wait, shot and dump, at the replay's times.\n"
               "--verify plays a record's replay and derives its outcome: exit 0 proven (it\n"
               "gives what it states, from a start the game reaches), 3 it gives its outcome\n"
               "but its start cannot be proven (format 1), 1 refused, 2 unreadable. --json\n"
               "prints the outcome, the trust and the facts of its inputs as one JSON line.\n"
               "--challenge-seed seeds the first round as a hall's challenge would, and\n"
               "--round-end writes the bytes a client sends the hall when a well fills.\n");
}

// Commands read from standard input as they arrive.
class StdinSource : public CommandSource {
 public:
  bool Next(ScriptCommand& command) override {
    std::string text;
    for (;;) {
      LineRead got = ReadLine(std::cin, text);
      if (got == LineRead::End) break;
      // Counted before the checks, so messages and answers carry the line's number starting from
      // 1, blank lines included.
      ++line_;
      if (got == LineRead::TooLong)
        Refuse("-:" + std::to_string(line_) + ": the line is longer than " +
               std::to_string(kLongestLine) + " bytes");
      std::string error;
      if (!ParseScriptLine(text, line_, command, error))
        Refuse("-:" + std::to_string(line_) + ": " + error);
      if (!CountKeys(command))
        Refuse("-:" + std::to_string(line_) + ": the script presses more than " +
               std::to_string(kMostKeys) + " keys");
      if (command.kind != ScriptCommand::None) return true;
      std::printf("ok %d\n", line_);  // a blank or comment line is done at once
      // Standard output into a pipe is held back in a buffer; without the flush, a driver that
      // waits for the answer before sending its next line would wait forever.
      std::fflush(stdout);
    }
    return false;
  }
  bool Acknowledges() const override { return true; }

 private:
  int line_ = 0;
};

// HH:MM:SS.hh, two digits each, as 23:59:58.50.
bool ParseClock(const char* s, int32_t& out) {
  const char* form = "dd:dd:dd.dd";
  // Equal lengths keep the loop and the fixed offsets below inside the string.
  if (std::strlen(s) != std::strlen(form)) return false;
  for (std::size_t i = 0; form[i]; ++i)
    if (form[i] == 'd' ? s[i] < '0' || s[i] > '9' : s[i] != form[i]) return false;
  auto two = [&](int at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); };
  int h = two(0), m = two(3), sec = two(6), hh = two(9);
  // Hundredths need no check, since two digits cannot exceed 99.
  if (h > 23 || m > 59 || sec > 59) return false;
  // Hundredths of a second since midnight: 23:59:58.50 gives 8280000 + 354000 + 5800 + 50 =
  // 8639850. The largest, 8639999, fits easily in 32 bits.
  out = static_cast<int32_t>(h * 360000 + m * 6000 + sec * 100 + hh);
  return true;
}

// A whole number from 0 to 4294967295, digits only.
bool ParseSeed(const char* s, uint32_t& out) {
  // Wider than the result, so that 4294967296 is read whole and then refused by the range check.
  uint64_t v = 0;
  const char* end = s + std::strlen(s);
  if (s == end || *s < '0' || *s > '9') return false;
  auto [p, ec] = std::from_chars(s, end, v);
  // The error code catches numbers too long even for 64 bits, and p != end catches a tail, as in
  // 12x. Leading zeros are accepted, and out is left alone on failure.
  if (ec != std::errc() || p != end || v > 0xFFFFFFFFu) return false;
  out = static_cast<uint32_t>(v);
  return true;
}

// The seed a hall's challenge would give the first round (--challenge-seed).
bool ChallengePending = false;
// Holds a given seed only while ChallengePending is set.
uint32_t ChallengeSeed = 0;
// Gives the seed once: the first call clears the flag, and later calls return false and leave seed
// as it was.
bool TakeChallengeSeed(uint32_t& seed) {
  if (!ChallengePending) return false;
  ChallengePending = false;
  seed = ChallengeSeed;
  return true;
}

// What the command line asks for.
struct Options {
  ScriptRun run;
  // These pointers go into argv, which lasts as long as the process; null means that the argument
  // was not given.
  const char* script = nullptr;
  const char* speaker_log = nullptr;
  const char* replay_path = nullptr;
  const char* verify_path = nullptr;
  const char* round_end_path = nullptr;
  bool json = false;
};

// Reads the options; refuses a wrong one (exit 2), and ends with 0 after --help.
Options ReadOptions(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument whatever it looks like, and moves i past it. So in "--out --json"
    // the directory is named --json.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(kBadUsage);
      }
      return argv[++i];
    };
    if (a == "--seed") {
      if (!ParseSeed(value(), o.run.machine.seed)) Refuse("--seed wants a whole number from 0 to 4294967295");
      o.run.machine.seed_given = true;
    } else if (a == "--challenge-seed") {
      if (!ParseSeed(value(), ChallengeSeed)) Refuse("--challenge-seed wants a whole number from 0 to 4294967295");
      ChallengePending = true;
    } else if (a == "--round-end") {
      o.round_end_path = value();
    } else if (a == "--clock") {
      if (!ParseClock(value(), o.run.machine.start_clock))
        Refuse("--clock wants HH:MM:SS.hh, two digits each, as 23:59:58.50");
    } else if (a == "--out") {
      o.run.out_dir = value();
    } else if (a == "--speaker-log") {
      o.speaker_log = value();
    } else if (a == "--replay") {
      o.replay_path = value();
    } else if (a == "--verify") {
      // Looked for before value() is called, which would otherwise take --json for the file's
      // name. After the file, --json is read by its own branch.
      if (i + 1 < argc && std::strcmp(argv[i + 1], "--json") == 0) {  // --verify --json FILE
        o.json = true;
        ++i;
      }
      o.verify_path = value();
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--no-mouse") {
      o.run.machine.mouse = false;
    } else if (a == "--help" || a == "-h") {
      Usage();
      std::exit(0);
    } else if (a == "--") {
      // Steps over the "--" itself; all that follows goes to the program unread, even if it begins
      // with a dash.
      ++i;
      break;
    } else if (!o.script && (a == "-" || a[0] != '-')) {
      // Only the first plain argument lands here; a second one falls through to the usage text.
      o.script = argv[i];
    } else {
      Usage();
      std::exit(kBadUsage);
    }
  }
  // i stands just past "--", or at argc when there was none, and then nothing is added.
  for (; i < argc; ++i) o.run.machine.parameters.push_back(argv[i]);
  // --verify stands alone; anything else needs a script or a replay.
  const bool alone = o.verify_path ? !o.script && !o.replay_path : !o.json && (o.script || o.replay_path);
  // --json without --verify is refused here too, since nothing else prints JSON.
  if (!alone) {
    Usage();
    std::exit(kBadUsage);
  }
  return o;
}

// --verify: the verdict as an exit code, a line, and the JSON if asked for.
int Verify(const Options& o) {
  Verdict verdict = VerifyReplayFile(o.verify_path);
  int code = VerdictExitCode(verdict);
  if (o.json) std::printf("%s\n", VerdictJson(verdict).c_str());
  // A good verdict goes to standard output, unless the JSON is there: then it moves to standard
  // error, so that a reader of standard output gets the JSON line alone.
  std::fprintf(code == 0 || code == 3 ? (o.json ? stderr : stdout) : stderr, "floksi-script: %s: %s\n",
               OneLine(o.verify_path).c_str(), verdict.reason.c_str());
  return code;
}

// A script file, or a pipe (as from <(...)); never a directory or a device.
// The whole script is checked before the program starts.
std::unique_ptr<ListSource> ReadScriptFile(const char* script, bool for_replay) {
  struct stat st;
  if (::stat(script, &st) != 0) Refuse(std::string("cannot read the script ") + script + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) Refuse(std::string("the script ") + script + " is a directory");
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode)) Refuse(std::string("the script ") + script + " is a device, not a file");
  const std::string too_large =
      std::string("the script ") + script + " is larger than " + std::to_string(kLargestScript >> 20) + " MiB";
  // A regular file's size is known before a byte is read. A pipe's is not, so the same limit is
  // checked again as its lines are counted below.
  if (S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > kLargestScript) Refuse(too_large);
  std::ifstream in(script, std::ios::binary);
  if (!in) Refuse(std::string("cannot read the script ") + script);
  std::vector<ScriptCommand> commands;
  std::string text, error;
  std::uintmax_t bytes = 0;
  for (int line = 1;; ++line) {
    LineRead got = ReadLine(in, text);
    if (got == LineRead::End) break;
    const std::string where = std::string(script) + ":" + std::to_string(line) + ": ";
    // The 1 stands for the newline ReadLine dropped, so a flood of empty lines reaches the limit
    // as well.
    bytes += text.size() + 1;
    if (got == LineRead::TooLong) Refuse(where + "the line is longer than " + std::to_string(kLongestLine) + " bytes");
    if (bytes > kLargestScript) Refuse(too_large);
    ScriptCommand c;
    if (!ParseScriptLine(text, line, c, error)) Refuse(where + error);
    if (for_replay && c.kind != ScriptCommand::None && c.kind != ScriptCommand::Wait &&
        c.kind != ScriptCommand::Shot && c.kind != ScriptCommand::Dump)
      Refuse(where + "a replay's script may hold only wait, shot and dump");
    if (!CountKeys(c)) Refuse(where + "the script presses more than " + std::to_string(kMostKeys) + " keys");
    // Blank and comment lines are stored too, as commands of kind None.
    commands.push_back(c);
  }
  return std::make_unique<ListSource>(std::move(commands));
}

// What the run leaves beside its exit code: the program's last line, the
// round's end, the speaker's log, and why a script that ran out was stopped.
void Report(const Options& o, int code) {
  std::string farewell = LastLineBeforeEnd();
  if (!farewell.empty()) std::printf("%s\n", farewell.c_str());
  // Puts the farewell out before the messages that may follow on standard error.
  std::fflush(stdout);
  if (o.round_end_path) {
    const std::vector<uint8_t>& bytes = RoundEndIdentity();
    std::ofstream out(o.round_end_path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that cannot be written is only reported; the run's exit code stays as it was.
    if (!out) std::fprintf(stderr, "floksi-script: cannot write %s\n", o.round_end_path);
  }
  if (o.speaker_log) {
    std::ofstream log(o.speaker_log, std::ios::binary);
    log << FormatSpeakerLog(ScriptSpeakerLog());
    if (!log) std::fprintf(stderr, "floksi-script: cannot write the speaker log %s\n", o.speaker_log);
  }
  // The code alone is not enough to blame the script, so the host is asked as well.
  if (code == 124 && ScriptRanOut())
    std::fprintf(stderr,
                 "floksi-script: the script ran out; the program went on for 1 s more and was "
                 "stopped (exit 124)\n");
}

}  // namespace

int main(int argc, char** argv) {
  Options o = ReadOptions(argc, argv);
  if (o.verify_path) return Verify(o);
  KeepReplays(true);
  // Declared out here because the run's callback below refers to it until RunScripted returns.
  ReplayFile replay;
  if (o.replay_path) {
    std::string why;
    ReplayRead got = ReadReplay(o.replay_path, replay, why);
    if (got != ReplayRead::Ok) {
      std::fprintf(stderr, "floksi-script: %s: %s\n", o.replay_path, why.c_str());
      // The same codes as --verify uses: 1 for an altered file, 2 for one that cannot be read.
      return got == ReplayRead::Altered ? 1 : kBadUsage;
    }
    // Saved before the replay's setup replaces the whole machine, then added after the replay's
    // own parameters. The seed, clock and mouse options have no effect on a replay for the same
    // reason.
    std::vector<std::string> parameters = std::move(o.run.machine.parameters);
    o.run.machine = replay.setup;
    o.run.machine.parameters.insert(o.run.machine.parameters.end(), parameters.begin(), parameters.end());
    o.run.replay = true;
  }
  // The run keeps a plain pointer to its source, so both possible sources live until the end of
  // main.
  std::unique_ptr<ListSource> list;
  StdinSource stdin_source;
  if (!o.script) {
    // a replay without a script: nothing but the replay itself
  } else if (std::strcmp(o.script, "-") == 0) {
    if (o.replay_path) Refuse("a replay's script is a file, not standard input");
    o.run.source = &stdin_source;
  } else {
    list = ReadScriptFile(o.script, o.replay_path != nullptr);
    o.run.source = list.get();
  }
  // Must be in place before the run starts, because the seed is taken during it.
  if (ChallengePending) SetRoundSeedSource(TakeChallengeSeed);
  const int code = o.replay_path ? RunScripted(o.run, [&replay] { PlayReplay(replay); })
                                 : RunScripted(o.run, [] { Main(); });
  Report(o, code);
  return code;
}
