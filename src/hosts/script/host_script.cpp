// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/script/host_script.h"

#include <cstdio>
#include <fstream>
#include <iostream>

#include "platform/pc/host.h"
#include "platform/pc/outside.h"
#include "hosts/kit/png_out.h"
#include "platform/base/pstring.h"
#include "platform/pc/video.h"
#include "sound/sound.h"

namespace {

// Runs the program against a clock that moves only when the program polls, sleeps or waits, or
// when a script command falls due. RunScripted resets the state below and calls the program; the
// program's calls into the host namespace advance NowUs and let RunDue fetch and execute commands.
// Once the source has no more, a deadline is set, and reaching it ends the run through End, whose
// exception RunScripted catches. All this state is shared at file level, so only one run can be in
// progress at a time.
constexpr uint64_t kPollUs = 100;         // what one poll of the program costs in virtual time
constexpr uint64_t kRunOnUs = 1000000;    // how long the program may go on after the script

uint64_t NowUs = 0;
uint64_t DueUs = 0;  // when the next command of the script is due
CommandSource* Source = nullptr;
std::string OutDir = ".";
bool Exhausted = false;
bool Replaying = false;
bool Quiet = false;
// Means something only once Exhausted is set.
uint64_t DeadlineUs = 0;
int WaitToAcknowledge = 0;  // line of a wait whose "ok" is due when it has run out
std::vector<SpeakerChange> SpeakerLog;
uint16_t HeldButtons = 0;
void (*PollObserver)() = nullptr;

// Buttons held down at the same time add up, as on a real mouse.
void MouseButtonsHeld(bool down, uint16_t button) {
  // Each button is one bit: left (1) and then right (2) give 3, and releasing left leaves 2.
  HeldButtons = down ? (HeldButtons | button) : (HeldButtons & ~button);
  MouseSetButtons(HeldButtons);
}

void Acknowledge(int line) {
  if (Source && Source->Acknowledges()) {
    std::printf("ok %d\n", line);
    // Flushed at once, so that a sender waiting on a pipe for this line gets it.
    std::fflush(stdout);
  }
}

void Execute(const ScriptCommand& c) {
  switch (c.kind) {
    case ScriptCommand::Key:
    case ScriptCommand::Type:
    case ScriptCommand::Byte:
      for (const BiosKey& k : c.keys) PressKey(k.character, k.scan);
      break;
    case ScriptCommand::Wait:
      // The wait counts from the moment this command was due, not from when a poll got round to
      // it, so late polls do not stretch the schedule. The widening comes first because a day in
      // microseconds does not fit 32 bits.
      DueUs += uint64_t(c.wait_ms) * 1000;
      WaitToAcknowledge = c.line;
      return;  // acknowledged when the time has passed
    case ScriptCommand::Break: PressCtrlBreak(); break;
    case ScriptCommand::MouseMove: MouseMoveBy(c.dx, c.dy); break;
    case ScriptCommand::MousePress: MouseButtonsHeld(true, c.button); break;
    case ScriptCommand::MouseRelease: MouseButtonsHeld(false, c.button); break;
    case ScriptCommand::Shot:
      if (!WriteShot(OutDir, c.name))
        std::fprintf(stderr, "floksi-script: line %d: cannot write the shot %s in %s\n", c.line,
                     c.name.c_str(), OutDir.c_str());
      break;
    case ScriptCommand::Dump:
      if (!WriteDump(OutDir, c.name))
        std::fprintf(stderr, "floksi-script: line %d: cannot write the dump %s in %s\n", c.line,
                     c.name.c_str(), OutDir.c_str());
      break;
    case ScriptCommand::None: break;
  }
  Acknowledge(c.line);
}

// Carries out every command that is due by `until`, each at its own moment.
void RunDue(uint64_t until) {
  while (!Exhausted && DueUs <= until) {
    if (WaitToAcknowledge) {
      // The answer to a finished wait goes out before Next is called, since a live source may
      // block there for a sender that is itself waiting for the answer.
      Acknowledge(WaitToAcknowledge);
      WaitToAcknowledge = 0;
    }
    ScriptCommand c;
    if (!Source || !Source->Next(c)) {
      Exhausted = true;
      // The extra second counts from the later of the two times. In a sleep begun at 4200000 with
      // the last wait ending at 5000000, the deadline is 6000000. A replay gets a deadline that
      // polling does not reach.
      DeadlineUs = Replaying ? UINT64_MAX : (NowUs > DueUs ? NowUs : DueUs) + kRunOnUs;
      return;
    }
    // During a sleep the clock still stands at its start, so it moves up to the command's moment;
    // it is never set back for a late command.
    if (NowUs < DueUs) NowUs = DueUs;
    Execute(c);
  }
}

void CheckDeadline() {
  if (Exhausted && NowUs >= DeadlineUs) {
    // Puts a clock that overshot back on the deadline, so the end time does not depend on the size
    // of the last step.
    NowUs = DeadlineUs;
    host::End(124);
  }
}

}  // namespace

namespace host {

uint64_t NowUs() { return ::NowUs; }

// Because every poll costs time, even a loop that polls forever comes to the next command and, in
// the end, to the deadline.
void Idle() {
  ::NowUs += kPollUs;
  if (PollObserver) PollObserver();
  RunDue(::NowUs);
  CheckDeadline();
}

void SleepUntil(uint64_t until_us) {
  // Cuts a sleep that would pass a known deadline. If the script runs out only in RunDue below,
  // CheckDeadline pulls the clock back instead.
  if (Exhausted && until_us >= DeadlineUs) until_us = DeadlineUs;
  RunDue(until_us);
  if (::NowUs < until_us) ::NowUs = until_us;
  CheckDeadline();
}

void WaitForKey() {
  RunDue(::NowUs);
  if (KeysInBuffer() > 0 || CtrlBreakPending()) return;
  if (!Exhausted) {
    // Nothing can happen before the next command, so the clock jumps to it. That command need not
    // be a key, so this may return with the buffer empty and the caller has to look again.
    if (::NowUs < DueUs) ::NowUs = DueUs;
    RunDue(::NowUs);
    return;
  }
  ::NowUs = DeadlineUs;
  // With the script over no key can come; the clock now equals the deadline, so this ends the run
  // with 124, in a replay too.
  CheckDeadline();
}

void SpeakerChanged(bool on, uint16_t hz) { SpeakerLog.push_back({::NowUs, on, hz}); }

void KeyBufferFull() {
  // Logged only while sound is on. The last field marks the beep, which FormatSpeakerLog tests
  // before it looks at the on field.
  if (SoundOn) SpeakerLog.push_back({::NowUs, false, kBufferFullBeepHz, true});
}

void ScreenChanged(Screen) {}

void Failure(const char* line) {
  if (Quiet) return;
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

void End(int code) {
  outside::ProgramEnds(code);  // a run that the script's end stops keeps its replays too
  // The throw means that no caller of End carries on; the program must let this exception pass
  // through to RunScripted.
  throw ProgramEnded{code};
}

}  // namespace host

bool ListSource::Next(ScriptCommand& command) {
  while (next_ < commands_.size()) {
    command = commands_[next_++];
    // Blank and comment lines are passed over here, so they never reach Execute.
    if (command.kind != ScriptCommand::None) return true;
  }
  return false;
}

int RunScripted(const ScriptRun& run, const std::function<void()>& program) {
  // Everything left by an earlier run is cleared except PollObserver, which stays until
  // SetPollObserver changes it.
  NowUs = DueUs = 0;
  Source = run.source;
  OutDir = run.out_dir;
  Exhausted = false;
  Replaying = run.replay;
  Quiet = run.quiet;
  DeadlineUs = 0;
  WaitToAcknowledge = 0;
  SpeakerLog.clear();
  HeldButtons = 0;
  ResetMachine(run.machine);
  try {
    program();
  } catch (const ProgramEnded& e) {
    return e.code;
  }
  return 0;  // a piece of the program that simply returned (tests)
}

void SetPollObserver(void (*observer)()) { PollObserver = observer; }

// Refers to the live log, which the next run clears; copy it to keep it.
const std::vector<SpeakerChange>& ScriptSpeakerLog() { return SpeakerLog; }
uint64_t ScriptNowUs() { return NowUs; }
bool ScriptRanOut() { return Exhausted && NowUs >= DeadlineUs; }

// Microseconds are split into whole milliseconds and a padded remainder: 1234567 prints as
// 1234.567.
std::string FormatSpeakerLog(const std::vector<SpeakerChange>& log) {
  std::string out;
  char line[64];
  for (const SpeakerChange& s : log) {
    if (s.beep)
      std::snprintf(line, sizeof line, "%llu.%03llu beep\n", (unsigned long long)(s.us / 1000),
                    (unsigned long long)(s.us % 1000));
    else if (s.on)
      std::snprintf(line, sizeof line, "%llu.%03llu on %u\n", (unsigned long long)(s.us / 1000),
                    (unsigned long long)(s.us % 1000), s.hz);
    else
      std::snprintf(line, sizeof line, "%llu.%03llu off\n", (unsigned long long)(s.us / 1000),
                    (unsigned long long)(s.us % 1000));
    out += line;
  }
  return out;
}

std::string TextScreenAsUtf8() {
  std::string out;
  for (int row = 0; row < kTextRows; ++row) {
    std::string bytes;
    for (int col = 0; col < kTextColumns; ++col) {
      uint8_t ch = TextChar(col, row);
      bytes += static_cast<char>(ch < 32 ? ' ' : ch);  // control bytes show as blanks
    }
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
    // Blanks are cut before the conversion, and an empty row still gives its newline, so the line
    // count is fixed.
    out += Cp866ToUtf8(bytes);
    out += '\n';
  }
  return out;
}

bool WriteShot(const std::string& dir, const std::string& name) {
  std::string base = dir + "/" + name;
  if (CurrentVideoMode == VideoMode::Text) {
    std::ofstream txt(base + ".txt", std::ios::binary);
    txt << TextScreenAsUtf8();
    if (!txt) return false;
  }
  // Drawn without the cursor, so its position does not change a shot.
  return WritePicturePng((base + ".png").c_str());
}

bool WriteDump(const std::string& dir, const std::string& name) {
  std::ofstream bin(dir + "/" + name + ".bin", std::ios::binary);
  bin.write(reinterpret_cast<const char*>(VideoMemory), kVideoBytes);
  return static_cast<bool>(bin);
}
