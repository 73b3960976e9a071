// SPDX-License-Identifier: GPL-2.0-or-later
// The model of the PC that the hosts drive: keyboard buffer, mouse, clock,
// random numbers, command line. The game never includes this; hosts and tests do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Puts a key press into the keyboard buffer as the BIOS would: a character
// (0 for keys without one) and a scan code. The buffer holds 15 presses; a
// press into a full buffer is dropped (false), and the BIOS beeps
// (host::KeyBufferFull).
bool PressKey(uint8_t character, uint8_t scan);
// The BIOS's beep for a full buffer: it toggles the speaker itself for about
// an eighth of a second, near 1.5 kHz.
constexpr uint16_t kBufferFullBeepHz = 1536;
constexpr uint32_t kBufferFullBeepUs = 125000;
// Ctrl+Break: the program ends with exit code 255 at its next key read or
// text write, without going back to the text mode, as under DOS.
void PressCtrlBreak();
bool CtrlBreakPending();

// Key presses waiting in the buffer, without the program polling (those
// waiting behind it, below, included).
int KeysInBuffer();
// Empties the buffer (tests).
void ClearKeyboard();

// The keys of a round kept out of its record's name (a host for players asks
// for it; the scripted host keeps the BIOS's buffer as it was, and so do
// replays). A player who drops each piece as it comes has Spaces typed ahead
// as the well fills, and the BIOS would type them into the name. So once the
// round's play is over (PlayEnds) a key pressed waits here, not in the
// BIOS's buffer, and when a record's name entry begins those waiting are
// dropped: the program never reads them, and no replay holds them. Those the
// round left unread in the BIOS's buffer were handed to the program as they
// came, and a replay holds them there; a Backspace after each (a key like
// any other, handed to the program and noted in the replay) takes them out
// of the name again. Without a name entry the keys waiting here go to the
// program one by one as it looks for them, each noted then, as the BIOS's
// would. The machine keeps the choice across ResetMachine.
void KeepRoundKeysOutOfNames(bool keep);
// How many keys the last name entry's start kept out so (dropped, or
// undone by a Backspace).
int RoundKeysKeptOut();

// A replay about to be watched: from now until its player answers, the
// viewer's keys (and Ctrl+Break, as Esc) wait here instead of going into the
// buffer, which the replay's start empties. A viewer who presses Esc as the
// window opens has still asked to stop. TakeViewerKeys hands them over and
// ends the waiting; ResetMachine keeps them. The host calls HoldViewerKeys
// before its window can take a key, the replay's player takes them when it
// begins.
void HoldViewerKeys();
struct ViewerPress {
  uint8_t character, scan;
};
std::vector<ViewerPress> TakeViewerKeys();

// The mouse: moves of the virtual position in driver units, the button bits
// (1 left, 2 right, 4 middle), and whether a driver is present at all.
void MouseMoveBy(int dx, int dy);
void MouseSetButtons(uint16_t buttons);
void SetMousePresent(bool present);

// Starts the machine: the time of day at the host's start (hundredths), the
// random seed (used by SeedRandom when given), and the command-line parameters.
struct MachineSetup {
  int32_t start_clock = 12 * 360000;
  bool seed_given = false;
  uint32_t seed = 0;
  std::vector<std::string> parameters;
  bool mouse = true;
};
void ResetMachine(const MachineSetup& setup);
const MachineSetup& CurrentMachineSetup();

// The host time (host::NowUs) at which the hundredth that the program watches
// for (WatchClockFor) begins; 0 when it watches none, or that time has come.
uint64_t ClockWatchedUs(uint64_t now_us);

// ---- replays ----
// For a replay's player: a logged key or Ctrl+Break into the machine, and the
// speaker handed to the host again after a silent stretch.
bool BufferKey(uint8_t character, uint8_t scan);
void PressCtrlBreakFromLog();
void SpeakerToHost();
// The machine as it is (random generator, keyboard buffer, mouse, speaker,
// video memory, the graphics library's state), and back: the start of a
// round in the replays of the first format. False for bytes that are no such state.
std::vector<uint8_t> SaveMachineState();
bool RestoreMachineState(const std::vector<uint8_t>& state);

// How the random generator got where it is: seeded once from the clock at
// the program's start or from a seed given to it, or seeded again at a
// round's start from a hall's challenge (so that the hall chose the round's
// pieces), then drawn from `draws` times. Its state follows from those
// alone, so a stranger can tell that a round's pieces were not picked by
// hand.
enum class SeedSource : uint8_t { Clock = 0, Given = 1, Challenge = 2 };
struct RandomOrigin {
  SeedSource source = SeedSource::Clock;
  uint32_t seed = 0;
  uint64_t draws = 0;
  uint32_t state = 0;  // the generator's state after those draws
};
RandomOrigin CurrentRandomOrigin();
// The state the generator has after `draws` draws from `seed` (a jump: cheap
// for any number of draws).
uint32_t RandomStateAfter(uint32_t seed, uint64_t draws);
// Puts the generator where `origin` says (its state must follow from it).
// A challenge's origin is its seed's state after its draws, like any other.
void SetRandomOrigin(const RandomOrigin& origin);
// A hall's challenge for the next round: as that round starts (RoundStarts,
// before it draws its first piece) the generator is seeded again from it
// (SeedSource::Challenge, no draws), and the seed is forgotten, so that it
// serves one round only. Without one the game draws on from its one seed of
// the program, as the original did. Only a host with a hall sets one; a
// replay being played never takes it. ResetMachine forgets it too.
void SetRoundSeed(uint32_t seed);
void ClearRoundSeed();
bool RoundSeedIsSet();
// Or asked for as each round starts, when none was set: `take` gives the seed
// and true, or false for a round without one. It may not wait. The machine
// keeps it across ResetMachine; nullptr asks no more.
void SetRoundSeedSource(bool (*take)(uint32_t& seed));
// The keys waiting in the buffer, oldest first (character, scan code), and
// whether an extended key's scan code or a Ctrl+Break is pending. Keys
// waiting behind it (KeepRoundKeysOutOfNames) are not in the buffer yet.
struct WaitingKey {
  uint8_t character, scan;
};
std::vector<WaitingKey> WaitingKeys();
bool ScanCodeIsPending();

// Speaker state, for hosts and tests.
bool SpeakerIsOn();
uint16_t SpeakerHz();

// The line a program wrote with TextWriteLine just before it ended (a farewell
// or an error), which the hosts also print to standard output; empty if the
// last thing written was something else.
std::string LastLineBeforeEnd();

// The text screen's cursor (from 1), for hosts that draw it.
int TextCursorColumn();
int TextCursorRow();
