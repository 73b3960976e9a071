// SPDX-License-Identifier: GPL-2.0-or-later
// The values that come into the program from outside (keys, the clock, the
// mouse driver's answers) and the two sources they come from: live (the host
// and the player's hands) or replayed (a replay's log). The machine asks here
// for every such value and does not care which source answers. Whoever
// records a replay listens here too. Nothing in here knows replay files.
#pragma once

#include <cstdint>

namespace outside {

// The calls of the program that are counted. Their order is part of a
// replay: a program that asks for something else at some call than it did
// when the replay was made has gone out of sync.
enum class Call : uint8_t {
  KeyWaiting = 1,
  ReadKey = 2,
  Clock = 3,
  MouseRead = 4,  // INT 33h function 3: the only answer that comes from outside
  MouseSet = 5,   // every other mouse function
  Wait = 6,
};
const char* CallName(Call kind);

struct MouseAnswer {
  uint16_t bx = 0, cx = 0, dx = 0;
  bool operator==(const MouseAnswer&) const = default;
};

// Hears every value that comes in live, with the call it came at and the
// host's time. Its functions never wait (they are called through a pointer,
// which a wait in the page may not pass).
class Listener {
 public:
  virtual void OnCall(uint64_t call, Call kind) = 0;
  virtual void Key(uint64_t call, uint64_t now_us, uint8_t character, uint8_t scan) = 0;
  virtual void Break(uint64_t call, uint64_t now_us) = 0;
  virtual void Clock(uint64_t call, uint64_t now_us, int32_t value) = 0;
  // Whether Mouse would note this answer (the host's time is read only then:
  // a program that only polls the mouse must not look as if it read the clock).
  virtual bool MouseNews(const MouseAnswer& answer) const = 0;
  virtual void Mouse(uint64_t call, uint64_t now_us, const MouseAnswer& answer) = 0;
  // The program ended with `code`, or the listening was ended (0).
  virtual void End(uint64_t call, int code) = 0;

 protected:
  ~Listener() = default;
};

// The calls the program has made so far.
uint64_t CallsSoFar();
// A listener attached hears every value from now on.
void Listen(Listener* listener);
void StopListening(Listener* listener);

// What the game tells whoever listens (a recorder of replays): pc.h's
// RoundStarts, PlayEnds, RecordSaved and RoundEnds. None of these may wait.
struct GameNews {
  void (*round_starts)() = nullptr;
  void (*play_ends)() = nullptr;
  void (*record_saved)(uint8_t table, uint8_t place) = nullptr;
  void (*round_ends)() = nullptr;
};
void HearGameNews(const GameNews& news);
GameNews GameNewsHeard();

// Called as the program ends, before the host ends it: listeners hear their
// end, then `hook` runs once (a recording is closed there).
void SetEndHook(void (*hook)(int code));
// The program ends with `code` (EndProgram, or a host that closes it).
void ProgramEnds(int code);

}  // namespace outside

// The replayed source. The machine calls these directly, not through a
// pointer: in the page a wait may not unwind through a call by pointer, and a
// replay waits for its moments. replay/player.cpp answers them.
namespace replayed {

// A replay is answering (all the rest is asked only then).
bool On();
void OnCall(uint64_t call, outside::Call kind);
// A poll that found nothing new: the replay's tempo, the viewer's keys.
void Poll();
int32_t Clock();
outside::MouseAnswer Mouse();
void Wait(uint16_t ms);
// ReadKeyByte found no key, where the replay must have put one.
[[noreturn]] void NoKeyToRead();
// Paused or playing fast: the host hears no speaker.
bool Silent();
// A key of the viewer's: it steers the replay instead of reaching the program.
void ViewerKey(uint8_t character, uint8_t scan);
void ProgramEnded(int code);

}  // namespace replayed
