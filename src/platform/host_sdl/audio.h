// The speaker through the sound card. Without a sound card (or with
// SDL_AUDIODRIVER=dummy) the game plays silent, after one line on stderr.
#pragma once

#include <cstdint>

namespace audio {

// Opens the sound device; never fails the program.
void Open();
void Close();
// The speaker changed at host time at_us.
void SpeakerChanged(uint64_t at_us, bool on, uint16_t hz);

}  // namespace audio
