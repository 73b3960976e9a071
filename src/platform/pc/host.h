// SPDX-License-Identifier: GPL-2.0-or-later
// What the machine needs of the program's host: the window and sound card
// (floksi), the script and virtual time (floksi-script), or a web page.
// Each host implements these once; the choice is made at link time.
#pragma once

#include <cstdint>

#include "platform/pc/pc.h"  // Screen

namespace host {

// Microseconds since the program started; never goes back.
uint64_t NowUs();

// The program polled (keyboard, clock, mouse) and found nothing new. The host
// takes in its events, shows a changed picture, and may pause briefly: a game
// that polls must not burn a core.
void Idle();

// A wait of the program: return at NowUs() == until_us, taking in events meanwhile.
void SleepUntil(uint64_t until_us);

// ReadKeyByte found the keyboard buffer empty: block until a key is there.
void WaitForKey();

// The speaker changed at NowUs().
void SpeakerChanged(bool on, uint16_t hz);

// A key came while the keyboard buffer was full and was dropped. The BIOS
// answers with its own short beep (kBufferFullBeepHz for kBufferFullBeepUs,
// machine.h) beside whatever the program sounds; the hosts play it only while
// the game's sound is switched on, so that a player who silenced the game
// hears nothing from it.
void KeyBufferFull();

// The program shows another of its screens (pc.h's ShowingScreen).
void ScreenChanged(Screen screen);

// A failure that is about to end the program, in one line for the player:
// on stderr, and where the player may see no terminal, also in front of them.
void Failure(const char* line);

// The program ended with this exit code. Does not return.
[[noreturn]] void End(int code);

}  // namespace host
