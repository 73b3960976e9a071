// SPDX-License-Identifier: GPL-2.0-or-later
// The SDL host's start and end, and the rest of host.h: the speaker.
#include "hosts/sdl/host_sdl.h"

#include <SDL.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "hall_client/desktop.h"
#include "platform/pc/host.h"
#include "platform/pc/outside.h"
#include "hosts/sdl/audio.h"
#include "hosts/sdl/gamepad.h"
#include "hosts/sdl/timing.h"
#include "hosts/sdl/trace.h"
#include "hosts/sdl/video.h"
#include "platform/pc/machine.h"
#include "platform/base/xdg.h"
#include "sound/sound.h"

namespace host_sdl {

int32_t LocalClockHundredths() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  auto since_second = now - std::chrono::system_clock::from_time_t(seconds);
  auto hundredths = std::chrono::duration_cast<std::chrono::milliseconds>(since_second).count() / 10;
  if (hundredths < 0) hundredths = 0;
  if (hundredths > 99) hundredths = 99;
  int32_t t = ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 100 +
              static_cast<int32_t>(hundredths);
  return t % 8640000;  // a leap second is the next day's first hundredth
}

namespace {
bool MessageBoxes = true;
std::string StateDir;
}  // namespace

void RememberWindowIn(const std::string& state_dir) { StateDir = state_dir; }

void SetMessageBoxes(bool boxes) { MessageBoxes = boxes; }

void ShowFailure(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  if (!MessageBoxes || isatty(STDERR_FILENO)) return;
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
  // The box's own title and line, without our "floksi: " in front.
  std::string text = line.rfind("floksi: ", 0) == 0 ? line.substr(8) : line;
  audio::Close();  // no tone goes on sounding while the box waits for the player
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "floksi", text.c_str(), video::TheWindow());
}

namespace {

// The signal handler only notes the signal and writes a byte into a pipe (both
// safe in a handler). A thread of ours waits on the pipe and puts a quit event
// into SDL's queue, which wakes the program from any wait of its own; the
// program also looks at the note each time it takes in its events, and Start
// when it is done, for a stop asked for before there was a queue.
std::atomic<int> Stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler must not wait for a lock");
int StopPipe[2] = {-1, -1};
std::mutex QueueLock;    // the queue is not closed while the thread puts an event into it
bool QueueOpen = false;  // between Start and Finish

void OnStopSignal(int signal_number) {
  int saved = errno;
  Stop = signal_number;
  char byte = 1;
  ssize_t written = ::write(StopPipe[1], &byte, 1);  // a full pipe has a wake-up in it already
  (void)written;
  errno = saved;
}

void WakeOnStop() {
  for (;;) {
    char byte;
    ssize_t got = ::read(StopPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    std::lock_guard<std::mutex> lock(QueueLock);
    if (!QueueOpen) continue;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  }
}

void SetQueueOpen(bool open) {
  std::lock_guard<std::mutex> lock(QueueLock);
  QueueOpen = open;
}

}  // namespace

void TakeStopSignals() {
  static bool taken = false;
  if (taken) return;
  taken = true;
  // SDL's own handlers would only note the signal for its next look at the
  // events, which a program waiting on them never takes.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (::pipe2(StopPipe, O_CLOEXEC) != 0) return;  // no pipe: the signals keep their default
  ::fcntl(StopPipe[1], F_SETFL, O_NONBLOCK);       // the handler never waits
  std::thread(WakeOnStop).detach();
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a record file being written is not cut short
  for (int signal_number : {SIGTERM, SIGINT}) {
    struct sigaction before {};
    // A signal ignored by whoever started us stays ignored: a shell script's
    // job in the background is kept from the Ctrl+C meant for the script.
    if (sigaction(signal_number, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    sigaction(signal_number, &action, nullptr);
  }
}

int StopSignal() { return Stop; }

bool Start(const HostSettings& settings, std::string& error) {
  TakeStopSignals();
  timing::StartClock();
  if (!settings.trace_path.empty() && !trace::Open(settings.trace_path.c_str()))
    std::fprintf(stderr, "floksi: cannot write the trace %s; going on without it\n",
                 settings.trace_path.c_str());
  if (!video::Open(settings, error)) {
    trace::Close();
    return false;
  }
  audio::Open();
  gamepad::Open(settings.pad);
  SetQueueOpen(true);
  if (int signal_number = StopSignal()) {  // it came before the window was up
    if (trace::On()) trace::Line("signal %d", signal_number);
    Finish(0, false);
  }
  return true;
}

void Finish(int code, bool farewell) {
  outside::ProgramEnds(code);  // a recording and a round's replay are kept even when the window is closed
  hall_client::AtProgramEnd();  // that replay into the outbox too; the sending stops at once
  if (trace::On()) trace::Line("end %d", code);
  SetQueueOpen(false);  // before SDL_Quit: the thread puts no more events into the queue
  int w = 0, h = 0, x = 0, y = 0;
  bool full = false;
  if (!StateDir.empty() && video::LeftAs(w, h, x, y, full) && MakeDirectories(StateDir, 0700))
    WriteWindowState(StateDir + "/window", w, h, x, y, full);
  gamepad::Close();
  audio::Close();
  video::Close();
  trace::Close();
  SDL_Quit();
  if (farewell) {
    std::string line = LastLineBeforeEnd();
    if (!line.empty()) std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace host_sdl

namespace host {

void SpeakerChanged(bool on, uint16_t hz) {
  uint64_t now = timing::NowUs();
  if (trace::On()) {
    if (on)
      trace::Line("speaker on %u", hz);
    else
      trace::Line("speaker off");
  }
  audio::SpeakerChanged(now, on, hz);
}

void KeyBufferFull() {
  if (trace::On()) trace::Line("keyboard buffer full%s", SoundOn ? ": beep" : "");
  if (SoundOn) audio::Beep(timing::NowUs());
}

// A keyboard is at hand: only the hall's asking (and the trace) cares which
// screen is in front.
void ScreenChanged(Screen screen) {
  hall_client::ScreenShown(screen == Screen::Title || screen == Screen::Menu);
  if (trace::On()) {
    static constexpr const char* kNames[] = {"title", "menu", "instructions", "round", "name", "boss"};
    const auto i = static_cast<std::size_t>(screen);
    if (screen == Screen::Name)
      trace::Line("screen name, %d keys of the round kept out", RoundKeysKeptOut());
    else
      trace::Line("screen %s", i < std::size(kNames) ? kNames[i] : "?");
    trace::Flush();  // a test that plays in the window waits for the screen it needs
  }
}

void Failure(const char* line) { host_sdl::ShowFailure(line); }

void End(int code) { host_sdl::Finish(code, true); }

}  // namespace host
