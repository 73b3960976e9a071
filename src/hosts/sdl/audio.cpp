// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/audio.h"

#include <SDL.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "hosts/sdl/quiet_stderr.h"
#include "hosts/sdl/speaker_synth.h"
#include "hosts/sdl/timing.h"
#include "hosts/sdl/trace.h"
#include "platform/pc/machine.h"

namespace {

// Sound lags the speaker's changes by this much, always the same, so that a
// change is known before the samples around it are rendered and lands on its
// exact sample. It must exceed one device buffer plus the jitter of the
// callbacks; 25 ms is well below what a player notices.
constexpr uint64_t kLatencyUs = 25000;
constexpr int kBufferSamples = 512;  // ~10.7 ms at 48 kHz
// When the sound card's clock and ours drift apart by more than this, the
// rendering moves one sample a callback towards ours; past kSnapUs (a stall,
// a suspended machine) it jumps.
constexpr double kDriftUs = 2000;
constexpr double kSnapUs = 100000;

// The speaker quiet this long, the device is let go until the next key or
// sound: even paused, an open SDL device keeps its thread writing silence to
// the sound server, which then costs more than the whole waiting game.
constexpr uint64_t kRestAfterUs = 1000000;

// The device is opened and closed by a thread of its own: opening one takes
// milliseconds (a sound server's round trips), which the program must not
// wait for. The speaker's changes meanwhile go into the synth as always, with
// their times, and are played on time once the device runs: the sound's fixed
// lag covers the opening.
SDL_AudioDeviceID Device = 0;  // written by the opener only
bool Available = false;        // a device was opened at the start and not lost since
uint64_t LastChangeUs = 0;     // the speaker's last change (the program's thread)
SpeakerSynth Synth;
std::mutex SynthLock;  // the synth, between the program, the device's thread and the opener
double DriftUs = 0;    // smoothed difference between where rendering is and where it should be

std::mutex StateLock;
std::condition_variable StateChanged;
bool WantOpen = false;   // what the program's thread asks for
bool IsOpen = false;     // what the opener has done
bool Stopping = false;
std::thread* Opener = nullptr;
int Closers = 0;  // devices being closed by helpers of the opener, waited for at the end

double SamplesAt(uint64_t us) {
  return double(us) * SpeakerSynth::kSampleRateHz / 1e6;
}

int64_t WantedPosition() {
  uint64_t now = timing::NowUs();
  return static_cast<int64_t>(SamplesAt(now > kLatencyUs ? now - kLatencyUs : 0));
}

void Fill(void*, Uint8* stream, int bytes) {
  int n = bytes / static_cast<int>(sizeof(float));
  std::lock_guard<std::mutex> hold(SynthLock);
  double off_us = double(Synth.Position() - WantedPosition()) * 1e6 / SpeakerSynth::kSampleRateHz;
  if (std::fabs(off_us) > kSnapUs) {
    Synth.Seek(WantedPosition());
    DriftUs = 0;
  } else {
    // Callbacks come in bursts; only a lasting difference is drift.
    DriftUs = 0.95 * DriftUs + 0.05 * off_us;
    if (DriftUs > kDriftUs) Synth.Seek(Synth.Position() - 1);
    if (DriftUs < -kDriftUs) Synth.Seek(Synth.Position() + 1);
  }
  Synth.Render(reinterpret_cast<float*>(stream), n);
}

void Silent(const char* why) {
  std::fprintf(stderr, "floksi: no sound (%s); the game plays silent\n", why);
}

SDL_AudioDeviceID OpenDevice() {
  SDL_AudioSpec want{}, have{};
  want.freq = SpeakerSynth::kSampleRateHz;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = kBufferSamples;
  want.callback = Fill;
  // SDL converts to whatever the card takes; the synth always works at 48 kHz.
  return SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
}

// The device running, rendering a fixed latency behind the clock.
void Run(SDL_AudioDeviceID device) {
  {
    std::lock_guard<std::mutex> hold(SynthLock);
    Synth.Seek(WantedPosition());
    DriftUs = 0;
  }
  SDL_PauseAudioDevice(device, 0);
}

// The opener's thread: opens and closes the device as the program's thread asks.
void OpenAndClose() {
  std::unique_lock<std::mutex> state(StateLock);
  for (;;) {
    StateChanged.wait(state, [] { return Stopping || WantOpen != IsOpen; });
    if (Stopping) break;
    bool open = WantOpen;
    state.unlock();
    uint64_t start_us = timing::NowUs();
    bool lost = false;
    if (open) {
      // No QuietStderr here: it redirects the whole process's stderr, and the
      // program's thread may be writing to it meanwhile.
      SDL_AudioDeviceID device = OpenDevice();
      if (device)
        Run(device);
      else
        lost = true;
      Device = device;
    } else {
      // Closing can take from milliseconds to a second (a server playing out
      // what it holds): paused at once, it is closed by a helper, so that a
      // key meanwhile opens a new device without waiting for the old one.
      SDL_PauseAudioDevice(Device, 1);
      SDL_AudioDeviceID closing = Device;
      Device = 0;
      {
        std::lock_guard<std::mutex> hold(StateLock);
        ++Closers;
      }
      std::thread([closing] {
        SDL_CloseAudioDevice(closing);
        std::lock_guard<std::mutex> hold(StateLock);
        --Closers;
        StateChanged.notify_all();
      }).detach();
    }
    if (trace::On()) {
      if (lost)
        trace::Line("sound lost: %s", SDL_GetError());
      else
        trace::Line(open ? "sound wakes, in %llu us" : "sound rests, in %llu us",
                    static_cast<unsigned long long>(timing::NowUs() - start_us));
    }
    state.lock();
    IsOpen = open && !lost;
    // It was there a moment ago; without it the game goes on silent.
    if (lost) Available = WantOpen = false;
  }
  if (IsOpen) {
    state.unlock();
    SDL_CloseAudioDevice(Device);
    state.lock();
    Device = 0;
    IsOpen = false;
  }
}

void Want(bool open) {
  std::lock_guard<std::mutex> hold(StateLock);
  if (!Available || WantOpen == open) return;
  WantOpen = open;
  StateChanged.notify_all();
}

}  // namespace

namespace audio {

void Open() {
  const char* driver = SDL_getenv("SDL_AUDIODRIVER");
  if (driver && SDL_strcasecmp(driver, "dummy") == 0) {
    Silent("SDL_AUDIODRIVER=dummy");
    return;
  }
  std::string failure;
  SDL_AudioDeviceID device = 0;
  {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      failure = SDL_GetError();
    } else {
      device = OpenDevice();
      if (device == 0) {
        failure = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
      }
    }
  }
  if (device == 0) {
    Silent(failure.empty() ? "no sound device" : failure.c_str());
    return;
  }
  Synth = SpeakerSynth{};
  Device = device;
  Run(device);
  Available = WantOpen = IsOpen = true;
  Stopping = false;
  LastChangeUs = timing::NowUs();
  Opener = new std::thread(OpenAndClose);
}

void Rest(uint64_t now_us) {
  if (SpeakerIsOn() || now_us - LastChangeUs < kRestAfterUs) return;
  Want(false);
}

void Wake() {
  // A key: the program may answer with a sound within the next second.
  LastChangeUs = timing::NowUs();
  Want(true);
}

void Close() {
  if (!Opener) return;
  {
    std::lock_guard<std::mutex> hold(StateLock);
    Stopping = true;
    Available = false;
    StateChanged.notify_all();
  }
  Opener->join();
  delete Opener;
  Opener = nullptr;
  {
    std::unique_lock<std::mutex> state(StateLock);
    StateChanged.wait(state, [] { return Closers == 0; });
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SpeakerChanged(uint64_t at_us, bool on, uint16_t hz) {
  Want(true);
  LastChangeUs = at_us;  // a sound that comes without a key first: the lag covers the opening
  std::lock_guard<std::mutex> hold(SynthLock);
  Synth.Change(SamplesAt(at_us), on, hz);
}

void Beep(uint64_t at_us) {
  Want(true);
  LastChangeUs = at_us + kBufferFullBeepUs;
  std::lock_guard<std::mutex> hold(SynthLock);
  Synth.Beep(SamplesAt(at_us), SamplesAt(kBufferFullBeepUs), kBufferFullBeepHz);
}

}  // namespace audio
