// SPDX-License-Identifier: GPL-2.0-or-later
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
// The BIOS's beep for a full keyboard buffer, from host time at_us.
void Beep(uint64_t at_us);

// The sound device's thread wakes ~94 times a second even in silence (paused
// too), which costs more than all the rest of a waiting game. After a second
// of silence the device is let go (Rest, called where the host is about to
// wait) and taken up again at the next key or button (Wake), or at the next
// sound; a thread of its own opens and closes it, so the program never waits
// for that, and the sound's fixed lag covers the opening.
void Rest(uint64_t now_us);
void Wake();

}  // namespace audio
