// SPDX-License-Identifier: GPL-2.0-or-later
#include "sound/sound.h"

#include "platform/pc/pc.h"

// Plays warbling notes through the speaker, with SoundOn as a factor instead of a branch: 0 turns
// pitches and waits to zero.
int16_t SoundOn = 0;

// Integer division shortens the steps: d = 320 gives 60 tones of 8 ms, 480 ms in all.
void Warble(int16_t f, int16_t d) {
  for (int cycle = 1; cycle <= 20; ++cycle) {
    ToneOn(static_cast<uint16_t>(f));
    WaitMs(static_cast<uint16_t>(d / 40));
    ToneOn(static_cast<uint16_t>(f * 105 / 100));
    WaitMs(static_cast<uint16_t>(d / 40));
    ToneOn(static_cast<uint16_t>(f * 103 / 100));
    WaitMs(static_cast<uint16_t>(d / 40));
  }
}

namespace {
struct Note {
  int16_t pitch_hz, length, rest;  // rest -1: the last note, no rest after it
};
constexpr Note kFanfare[11] = {{147, 8, 1}, {165, 4, 1}, {165, 4, 1}, {147, 8, 1},
                               {131, 2, 1}, {123, 8, 4}, {196, 8, 1}, {184, 4, 1},
                               {165, 4, 1}, {147, 8, 1}, {165, 8, -1}};
}  // namespace

void PlayFanfare(int16_t tempo) {
  int16_t s = SoundOn;
  for (const Note& n : kFanfare) {
    Warble(static_cast<int16_t>(s * n.pitch_hz), static_cast<int16_t>(s * tempo * n.length));
    ToneOff();
    // Without the test, the last rest of -1 at tempo 40 would become a 65496 ms wait.
    if (n.rest >= 0) WaitMs(static_cast<uint16_t>(s * tempo * n.rest));
  }
}
