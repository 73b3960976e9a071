// SPDX-License-Identifier: GPL-2.0-or-later
// Small programs on the SDL host, for bench/run: the kinds of loops the game
// runs, each measuring what it costs or how late it is.
//
//   floksi_bench_host poll SECONDS     a round's loop: keyboard and clock, no key
//   floksi_bench_host menu SECONDS     the menu's loop: mouse and keyboard, no key
//   floksi_bench_host waitms COUNT     WaitMs(1), COUNT times: how late each one is
//   floksi_bench_host clock93 COUNT    93 hundredths by the clock, against a real clock
//   floksi_bench_host present FRAMES   the whole picture changed FRAMES times
//   floksi_bench_host synth SECONDS    the speaker's sound for SECONDS, no window
//
// Each prints "name value" lines on stdout; the window opens as floksi's does
// (same settings).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pc/host.h"
#include "hosts/sdl/host_sdl.h"
#include "hosts/sdl/speaker_synth.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);  // all threads, the sound's too
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double WallSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A block of the picture in another colour: what a piece moving looks like.
void ToggleBlock(int n) {
  int x0 = (n * 8) % 300, y0 = 90;
  for (int y = y0; y < y0 + 8; ++y)
    for (int x = x0; x < x0 + 8; ++x) PutPixel(x, y, (GetPixel(x, y) + 1) & 3);
  VideoChanged = true;
}

void GraphicsScreen() {
  CurrentVideoMode = VideoMode::Graphics;
  std::memset(VideoMemory, 0x1B, kVideoBytes);
  VideoChanged = true;
}

void PrintCpu(double cpu0, double wall0) {
  double cpu = CpuSeconds() - cpu0, wall = WallSeconds() - wall0;
  std::printf("cpu_percent %.3f\nwall_seconds %.3f\n", 100 * cpu / wall, wall);
}

// The round: it reads the keyboard and the clock, and moves a piece each
// 30 hundredths.
void Poll(double seconds) {
  GraphicsScreen();
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  int32_t step_at = ClockHundredths() + 30;
  int steps = 0;
  while (WallSeconds() - wall0 < seconds) {
    if (KeyWaiting()) ReadKeyByte();
    if (ClockHundredths() >= step_at) {
      ToggleBlock(++steps);
      step_at += 30;
    }
  }
  PrintCpu(cpu0, wall0);
  std::printf("steps %d\n", steps);
}

// The menu: the mouse and the keyboard, back to back.
void Menu(double seconds) {
  GraphicsScreen();
  MouseRegisters r;
  r.ax = 0;
  MouseCall(r);
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  while (WallSeconds() - wall0 < seconds) {
    r.ax = 3;
    MouseCall(r);
    if (KeyWaiting()) ReadKeyByte();
  }
  PrintCpu(cpu0, wall0);
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
}

void WaitMsLateness(int count) {
  GraphicsScreen();
  std::vector<double> late_us;
  for (int i = 0; i < count; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    WaitMs(1);
    double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    late_us.push_back(took - 1000);
  }
  std::printf("waitms_late_median_us %.1f\nwaitms_late_p95_us %.1f\nwaitms_late_max_us %.1f\n",
              Percentile(late_us, 0.5), Percentile(late_us, 0.95), Percentile(late_us, 1.0));
}

void Clock93(int count) {
  GraphicsScreen();
  std::vector<double> measured;
  for (int i = 0; i < count; ++i) {
    int32_t start = ClockHundredths();
    while (ClockHundredths() == start) {
    }
    start = ClockHundredths();
    double t0 = WallSeconds();
    while (ClockHundredths() - start < 93) {
    }
    measured.push_back((WallSeconds() - t0) * 100);
  }
  std::sort(measured.begin(), measured.end());
  std::printf("clock93_min_hundredths %.2f\nclock93_max_hundredths %.2f\n", measured.front(),
              measured.back());
}

// The worst case for the window: every pixel changes, as fast as the display takes it.
void Present(int frames) {
  GraphicsScreen();
  double cpu0 = CpuSeconds(), wall0 = WallSeconds();
  for (int f = 0; f < frames; ++f) {
    for (int i = 0; i < kVideoBytes; ++i) VideoMemory[i] = static_cast<uint8_t>(VideoMemory[i] + 0x55);
    VideoChanged = true;
    while (VideoChanged) host::Idle();
  }
  double wall = WallSeconds() - wall0;
  std::printf("present_fps %.1f\npresent_cpu_ms_per_frame %.3f\n", frames / wall,
              1000 * (CpuSeconds() - cpu0) / frames);
}

// What the sound thread costs: a warble of the game's kind (a new pitch every
// 8 ms, with gaps), rendered in the sound card's blocks.
void Synth(double seconds) {
  SpeakerSynth synth;
  const int total = static_cast<int>(seconds * SpeakerSynth::kSampleRateHz);
  const double per_ms = SpeakerSynth::kSampleRateHz / 1000.0;
  for (int ms = 0; ms < seconds * 1000; ms += 8) {
    bool gap = (ms / 400) % 4 == 3;
    synth.Change(ms * per_ms + 0.37, !gap, static_cast<uint16_t>(147 + (ms / 8) % 3 * 4));
  }
  std::vector<float> block(512);
  double cpu0 = CpuSeconds();
  for (int done = 0; done < total; done += 512) synth.Render(block.data(), 512);
  std::printf("synth_cpu_percent %.4f\n", 100 * (CpuSeconds() - cpu0) / seconds);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: floksi_bench_host poll|menu|waitms|clock93|present [N]\n");
    return 2;
  }
  std::string mode = argv[1];
  double n = argc > 2 ? std::atof(argv[2]) : 10;
  if (mode == "synth") {
    Synth(n);
    return 0;
  }
  std::vector<std::string> warnings;
  HostSettings settings = ReadSettings([](const char* name) { return std::getenv(name); }, warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "floksi_bench_host: %s\n", w.c_str());
  MachineSetup setup;
  setup.start_clock = host_sdl::LocalClockHundredths();
  setup.mouse = settings.mouse;
  std::string error;
  if (!host_sdl::Start(settings, error)) {
    std::fprintf(stderr, "floksi_bench_host: cannot open a window: %s\n", error.c_str());
    return 1;
  }
  ResetMachine(setup);
  if (mode == "poll") Poll(n);
  else if (mode == "menu") Menu(n);
  else if (mode == "waitms") WaitMsLateness(static_cast<int>(n));
  else if (mode == "clock93") Clock93(static_cast<int>(n));
  else if (mode == "present") Present(static_cast<int>(n));
  else {
    std::fprintf(stderr, "floksi_bench_host: unknown mode %s\n", mode.c_str());
    host_sdl::Finish(2, false);
  }
  std::fflush(stdout);
  host_sdl::Finish(0, false);
}
