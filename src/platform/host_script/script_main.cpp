// floksi-script: the whole game without a window, fed by a script, in virtual time.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "platform/host_script/host_script.h"
#include "shell/main.h"

namespace {

// Runs the game from text commands, collecting the options and the command source in a ScriptRun.
// A script file is parsed completely into a ListSource before the game starts, while "-" selects
// StdinSource, which parses a line only when the next command is asked for. RunScripted then gets
// Main to run, and its result becomes the exit code once the farewell line and any speaker log are
// written.
constexpr int kBadUsage = 2;

void Usage() {
  std::fprintf(stderr,
               "usage: floksi-script [--seed N] [--clock HH:MM:SS.hh] [--out DIR]\n"
               "                     [--speaker-log FILE] [--no-mouse] SCRIPT [-- PROGRAM-ARGS...]\n"
               "SCRIPT '-' reads the commands from standard input and answers 'ok N' to each.\n");
}

// Commands read from standard input as they arrive.
class StdinSource : public CommandSource {
 public:
  // Loops until a line holds a real command, so true never comes with None. A malformed line ends
  // the whole process; end of input returns false. Blank lines count too, which keeps the numbers
  // in step with the input.
  bool Next(ScriptCommand& command) override {
    std::string text;
    while (std::getline(std::cin, text)) {
      ++line_;
      std::string error;
      if (!ParseScriptLine(text, line_, command, error)) {
        std::fprintf(stderr, "floksi-script: -:%d: %s\n", line_, error.c_str());
        std::exit(kBadUsage);
      }
      if (command.kind != ScriptCommand::None) return true;
      std::printf("ok %d\n", line_);  // a blank or comment line is done at once
      std::fflush(stdout);
    }
    return false;
  }
  bool Acknowledges() const override { return true; }

 private:
  int line_ = 0;
};

bool ParseClock(const char* s, int32_t& out) {
  unsigned h, m, sec, hh;
  char tail;
  // The extra %c catches trailing text: "1:2:3.4x" converts five items and is refused.
  if (std::sscanf(s, "%u:%u:%u.%u%c", &h, &m, &sec, &hh, &tail) != 4) return false;
  if (h > 23 || m > 59 || sec > 59 || hh > 99) return false;
  // Hundredths of a second since midnight: 23:59:58.50 gives 8280000 + 354000 + 5800 + 50 =
  // 8639850. The last field is a plain count, so ".5" means 5 hundredths.
  out = static_cast<int32_t>(h * 360000 + m * 6000 + sec * 100 + hh);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ScriptRun run;
  const char* script = nullptr;
  const char* speaker_log = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        Usage();
        std::exit(kBadUsage);
      }
      // Moves i onto the value, so the loop's own ++i steps past both.
      return argv[++i];
    };
    if (a == "--seed") {
      char* end;
      const char* v = value();
      run.machine.seed = static_cast<uint32_t>(std::strtoul(v, &end, 10));
      if (*end || !*v) return Usage(), kBadUsage;
      run.machine.seed_given = true;
    } else if (a == "--clock") {
      if (!ParseClock(value(), run.machine.start_clock)) {
        std::fprintf(stderr, "floksi-script: --clock wants HH:MM:SS.hh, as 23:59:58.50\n");
        return kBadUsage;
      }
    } else if (a == "--out") {
      run.out_dir = value();
    } else if (a == "--speaker-log") {
      speaker_log = value();
    } else if (a == "--no-mouse") {
      run.machine.mouse = false;
    } else if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--") {
      ++i;
      break;
    } else if (!script && (a == "-" || a[0] != '-')) {
      script = argv[i];
    } else {
      Usage();
      return kBadUsage;
    }
  }
  if (!script) return Usage(), kBadUsage;
  // After "--" i stands at the first program argument; without it i equals argc and nothing is
  // added.
  for (; i < argc; ++i) run.machine.parameters.push_back(argv[i]);

  ListSource* list = nullptr;
  // Declared outside the branch because run.source may point to it throughout RunScripted.
  StdinSource stdin_source;
  if (std::strcmp(script, "-") == 0) {
    run.source = &stdin_source;
  } else {
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "floksi-script: cannot read the script %s\n", script);
      return kBadUsage;
    }
    // The whole script is checked before the program starts.
    std::vector<ScriptCommand> commands;
    std::string text, error;
    for (int line = 1; std::getline(in, text); ++line) {
      ScriptCommand c;
      if (!ParseScriptLine(text, line, c, error)) {
        std::fprintf(stderr, "floksi-script: %s:%d: %s\n", script, line, error.c_str());
        return kBadUsage;
      }
      commands.push_back(c);
    }
    list = new ListSource(std::move(commands));
    run.source = list;
  }

  int code = RunScripted(run, [] { Main(); });

  std::string farewell = LastLineBeforeEnd();
  if (!farewell.empty()) std::printf("%s\n", farewell.c_str());
  std::fflush(stdout);
  if (speaker_log) {
    std::ofstream log(speaker_log, std::ios::binary);
    log << FormatSpeakerLog(ScriptSpeakerLog());
    // A failed log is only reported; the exit code stays that of the run.
    if (!log) std::fprintf(stderr, "floksi-script: cannot write the speaker log %s\n", speaker_log);
  }
  if (code == 124 && ScriptRanOut())
    std::fprintf(stderr,
                 "floksi-script: the script ran out; the program went on for 1 s more and was "
                 "stopped (exit 124)\n");
  delete list;
  return code;
}
