// SPDX-License-Identifier: GPL-2.0-or-later
// The SDL host's start and end, and the rest of host.h: the speaker.
#include "platform/host_sdl/host_sdl.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <unistd.h>

#include "platform/host.h"
#include "platform/outside.h"
#include "platform/host_sdl/audio.h"
#include "platform/host_sdl/gamepad.h"
#include "platform/host_sdl/timing.h"
#include "platform/host_sdl/trace.h"
#include "platform/host_sdl/video.h"
#include "platform/machine.h"
#include "platform/xdg.h"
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

bool Start(const HostSettings& settings, std::string& error) {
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
  return true;
}

void Finish(int code, bool farewell) {
  outside::ProgramEnds(code);  // a recording and a round's replay are kept even when the window is closed
  if (trace::On()) trace::Line("end %d", code);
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

void ScreenChanged(int) {}  // a keyboard is at hand

void Failure(const char* line) { host_sdl::ShowFailure(line); }

void End(int code) { host_sdl::Finish(code, true); }

}  // namespace host
