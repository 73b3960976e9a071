// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/host_sdl/audio.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/host_sdl/quiet_stderr.h"
#include "platform/host_sdl/speaker_synth.h"
#include "platform/host_sdl/timing.h"
#include "platform/host_sdl/trace.h"
#include "platform/machine.h"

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

// The speaker quiet this long, the device is let go until the next key.
constexpr uint64_t kRestAfterUs = 1000000;

SDL_AudioDeviceID Device = 0;
bool Resting = false;          // let go after a silence; opened again on demand
uint64_t LastChangeUs = 0;     // the speaker's last change
SpeakerSynth Synth;
double DriftUs = 0;  // smoothed difference between where rendering is and where it should be

double SamplesAt(uint64_t us) {
  return double(us) * SpeakerSynth::kSampleRateHz / 1e6;
}

int64_t WantedPosition() {
  uint64_t now = timing::NowUs();
  return static_cast<int64_t>(SamplesAt(now > kLatencyUs ? now - kLatencyUs : 0));
}

void Fill(void*, Uint8* stream, int bytes) {
  int n = bytes / static_cast<int>(sizeof(float));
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

// A fresh synth, rendering a fixed latency behind the clock, and the device running.
void Start() {
  Synth = SpeakerSynth{};
  Synth.Seek(WantedPosition());
  DriftUs = 0;
  SDL_PauseAudioDevice(Device, 0);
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
  {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      failure = SDL_GetError();
    } else {
      Device = OpenDevice();
      if (Device == 0) {
        failure = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
      }
    }
  }
  if (Device == 0) {
    Silent(failure.empty() ? "no sound device" : failure.c_str());
    return;
  }
  Start();
  LastChangeUs = timing::NowUs();
}

void Rest(uint64_t now_us) {
  if (Device == 0 || Resting || SpeakerIsOn() || now_us - LastChangeUs < kRestAfterUs) return;
  SDL_CloseAudioDevice(Device);
  Resting = true;
  if (trace::On()) trace::Line("sound rests");
}

void Wake() {
  if (!Resting) return;
  uint64_t start_us = timing::NowUs();
  SDL_AudioDeviceID device;
  {
    QuietStderr quiet;
    device = OpenDevice();
  }
  Resting = false;
  if (device == 0) {
    // It was there a moment ago; without it the game goes on silent.
    Device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (trace::On()) trace::Line("sound lost: %s", SDL_GetError());
    return;
  }
  Device = device;
  Start();
  LastChangeUs = timing::NowUs();
  if (trace::On())
    trace::Line("sound wakes, in %llu us",
                static_cast<unsigned long long>(timing::NowUs() - start_us));
}

void Close() {
  if (Device == 0) return;
  if (!Resting) SDL_CloseAudioDevice(Device);
  Device = 0;
  Resting = false;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void SpeakerChanged(uint64_t at_us, bool on, uint16_t hz) {
  LastChangeUs = at_us;
  Wake();  // a sound that comes without a key first: late, but heard
  if (Device == 0) return;
  SDL_LockAudioDevice(Device);
  Synth.Change(SamplesAt(at_us), on, hz);
  SDL_UnlockAudioDevice(Device);
}

void Beep(uint64_t at_us) {
  LastChangeUs = at_us + kBufferFullBeepUs;
  Wake();
  if (Device == 0) return;
  SDL_LockAudioDevice(Device);
  Synth.Beep(SamplesAt(at_us), SamplesAt(kBufferFullBeepUs), kBufferFullBeepHz);
  SDL_UnlockAudioDevice(Device);
}

}  // namespace audio
