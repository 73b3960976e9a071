// SPDX-License-Identifier: GPL-2.0-or-later
// The scripted host: the whole program without a window or sound card, in
// virtual time, fed by a script. floksi-script and the tests run on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hosts/script/script.h"
#include "platform/pc/machine.h"

// Thrown by host::End to unwind the program back to its runner.
struct ProgramEnded {
  int code;
};

// Where the commands come from: a whole file read beforehand, or standard
// input read as the commands arrive (with an "ok N" after each).
class CommandSource {
 public:
  virtual ~CommandSource() = default;
  // The next command, or false when there are no more. A malformed line
  // ends the run (exit code 2) from inside.
  virtual bool Next(ScriptCommand& command) = 0;
  virtual bool Acknowledges() const { return false; }
};

class ListSource : public CommandSource {
 public:
  explicit ListSource(std::vector<ScriptCommand> commands) : commands_(std::move(commands)) {}
  bool Next(ScriptCommand& command) override;

 private:
  std::vector<ScriptCommand> commands_;
  std::size_t next_ = 0;
};

struct ScriptRun {
  MachineSetup machine;
  std::string out_dir = ".";
  CommandSource* source = nullptr;  // none: no commands at all
  // A replay: the program runs to its own end, however soon the script runs out.
  bool replay = false;
  // Failures are not written to stderr (a verifier says them its own way).
  bool quiet = false;
};

struct SpeakerChange {
  uint64_t us;
  bool on;
  uint16_t hz;
  bool beep = false;  // the BIOS's beep for a full keyboard buffer, not the program's speaker
};

// Runs `program` (the game's Main, or a piece of it in a test) on the scripted
// host and gives its exit code: the program's own, or 124 when the script ran
// out and the program went on for one more second.
int RunScripted(const ScriptRun& run, const std::function<void()>& program);

// Called at every poll of the program (host::Idle), once virtual time has
// moved on and before due commands run: the monkey test checks the game's
// state there. nullptr: nothing is called.
void SetPollObserver(void (*observer)());

// What happened during the last run, and the time now (tests).
const std::vector<SpeakerChange>& ScriptSpeakerLog();
uint64_t ScriptNowUs();
bool ScriptRanOut();
// Formats the speaker log: one line a change, "T on HZ" or "T off", or
// "T beep" for the BIOS's beep, T in milliseconds with three decimals.
std::string FormatSpeakerLog(const std::vector<SpeakerChange>& log);

// Writes a shot of the screen: graphics as NAME.png; text as NAME.txt (the
// 25 rows in UTF-8, trailing blanks cut) and NAME.png.
bool WriteShot(const std::string& dir, const std::string& name);
bool WriteDump(const std::string& dir, const std::string& name);
std::string TextScreenAsUtf8();
