// SPDX-License-Identifier: GPL-2.0-or-later
// The browser host's start and end, and the rest of host.h: the speaker, the
// screen in front.
#include "hosts/web/host_web.h"

#include <emscripten.h>

#include <cstdio>
#include <string>

#include "platform/pc/host.h"
#include "hosts/web/input.h"
#include "hosts/web/timing.h"
#include "hosts/web/video.h"
#include "platform/pc/machine.h"
#include "hosts/kit/pad_layout.h"
#include "platform/pc/pc.h"
#include "sound/sound.h"

namespace {

// The JavaScript of these stays a line or two, mostly one call into
// runtime.js: clang-format and cppcheck read it as C++.
EM_JS(int, web_local_clock, (), {
  const d = new Date();
  return ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 100 +
         Math.floor(d.getMilliseconds() / 10);
});

// The page's address, or what the page made of it.
EM_JS(void, web_query, (char* buffer, int size), { stringToUTF8(Module.floksiQuery(), buffer, size); });

EM_JS(void, web_sound_wanted, (int wanted), { Module.floksiSoundWanted(!!wanted); });

EM_JS(void, web_speaker, (double t_ms, int on, int hz), { Module.floksiSpeaker(t_ms, on, hz); });

EM_JS(void, web_beep, (double t_ms, int hz, double length_ms),
      { Module.floksiBeep(t_ms, hz, length_ms); });

EM_JS(void, web_ended, (int code, const char* farewell),
      { Module.floksiEnded(code, UTF8ToString(farewell)); });

// The program has ended; the page stays as it is, with the last picture.
EM_ASYNC_JS(void, web_stay, (), { await Module.floksiStay(); });

EM_JS(void, web_watch_from, (double ms), { Module.floksiWatchFrom(ms); });

EM_JS(void, web_screen, (const char* name), { Module.floksiScreen(UTF8ToString(name)); });

// How long a key held on the page waits before it repeats, and then how
// often: as a held cross of a game pad, so that both keep one pace.
EM_JS(void, web_held_key_pace, (double delay_ms, double every_ms),
      { Module.floksiHeldKeyPace(delay_ms, every_ms); });

// The page knows the screens by these names (its keys on a touch screen, the
// pads it listens for): a screen pc.h gains is a warning here until it has one.
const char* ScreenName(Screen screen) {
  switch (screen) {
    case Screen::Title: return "title";
    case Screen::Menu: return "menu";
    case Screen::Instructions: return "instructions";
    case Screen::Round: return "round";
    case Screen::Name: return "name";
    case Screen::Boss: return "boss";
  }
  return "";
}

}  // namespace

namespace host_web {

int32_t LocalClockHundredths() {
  return web_local_clock() % 8640000;
}

std::string PageQuery() {
  char query[1024] = {};
  web_query(query, sizeof query);
  return query;
}

void Start(const WebSettings& settings) {
  web_sound_wanted(settings.sound ? 1 : 0);
  web_held_key_pace(kPadRepeatDelayUs / 1000.0, kPadRepeatEveryUs / 1000.0);
  web_screen(ScreenName(ScreenShown()));
  timing::StartClock();
  input::Start();
}

void WatchFrom(uint64_t to_us) {
  input::Stop();
  web_watch_from(static_cast<double>(to_us / 1000));
}

}  // namespace host_web

namespace host {

void SpeakerChanged(bool on, uint16_t hz) {
  web_speaker(static_cast<double>(timing::SoundTimeUs()) / 1000.0, on ? 1 : 0, hz);
}

void KeyBufferFull() {
  if (SoundOn)
    web_beep(static_cast<double>(timing::SoundTimeUs()) / 1000.0, kBufferFullBeepHz,
             kBufferFullBeepUs / 1000.0);
}

void ScreenChanged(Screen screen) {
  web_screen(ScreenName(screen));
}

// The page shows what goes to stderr beside the picture.
void Failure(const char* line) {
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

void End(int code) {
  input::Stop();
  web_speaker(static_cast<double>(timing::ClockUs()) / 1000.0, 0, 0);
  video::PresentLast();
  std::string line = LastLineBeforeEnd();
  if (!line.empty()) std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  std::fflush(stderr);
  web_ended(code, line.c_str());
  for (;;) web_stay();
}

}  // namespace host
