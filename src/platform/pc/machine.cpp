// SPDX-License-Identifier: GPL-2.0-or-later
// The PC model behind the services of pc.h. Hosts feed it (keys, mouse, time)
// through machine.h and host.h.
#include "platform/pc/machine.h"

#include <cstring>
#include <memory>
#include <new>

#include <algorithm>

#include "platform/base/bytes.h"
#include "platform/graphics/graph.h"
#include "platform/pc/host.h"
#include "platform/pc/outside.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"

namespace {

constexpr uint8_t kStartAttribute = 0x07;  // grey on black, as a DOS prompt leaves it
constexpr int kKeyBufferPresses = 15;

struct KeyPress {
  uint8_t character, scan;
};
KeyPress KeyBuffer[kKeyBufferPresses];
int KeyHead = 0, KeyCount = 0;
bool ScanCodePending = false;  // the 0 of an extended key was read; its scan code comes next
bool BreakPending = false;     // Ctrl+Break was pressed
// The keys pressed since a round's play ended (KeepRoundKeysOutOfNames),
// oldest first, not yet handed to the program.
bool KeepingOut = false;
bool PlayOver = false;
std::vector<KeyPress> HeldKeys;
int KeptOut = 0;

constexpr int16_t kBreakExitCode = 255;

void TakeBreak() {
  if (BreakPending) {
    BreakPending = false;
    EndProgram(kBreakExitCode);
  }
}
uint8_t PendingScan = 0;

MachineSetup Setup;
uint32_t RandomState = 1;
// Where the generator's state came from (CurrentRandomOrigin).
SeedSource RandomSource = SeedSource::Clock;
uint32_t RandomSeed = 0;
uint64_t RandomDraws = 0;
// A hall's seed for the next round (SetRoundSeed).
bool RoundSeedSet = false;
uint32_t RoundSeed = 0;
bool (*RoundSeedSource)(uint32_t& seed) = nullptr;

bool SpeakerOn = false;
uint16_t SpeakerPitch = 0;

// The screen in front (ShowingScreen).
Screen InFront = Screen::Title;

// The hundredth the program waits for, if any (WatchClockFor).
bool Watching = false;
int32_t WatchedHundredth = 0;
// A watch further ahead than this is no wait of a round's (those are below a
// second): it is not trusted.
constexpr int32_t kLongestWatch = 200;

struct Mouse {
  bool present = true;
  int x = 0, y = 0;
  int min_x = 0, max_x = 639, min_y = 0, max_y = 199;
  uint16_t buttons = 0;
  // Buttons pressed since the last read of the buttons: a click shorter than
  // the time between two reads still counts as a press at the next read.
  uint16_t pressed_since_read = 0;
} MouseState;

std::unique_ptr<uint8_t[]> TheBlock;

// The program's calls so far, who listens to the values from outside, what
// the game tells, and what is called as the program ends.
uint64_t Calls = 0;
std::vector<outside::Listener*> Listeners;
outside::GameNews News;
void (*EndHook)(int code) = nullptr;

// ---- the source of the values from outside ----
// Each question of the machine is answered here, live (the host, the
// player's hands, noted for whoever listens) or by a replay.

void Count(outside::Call kind) {
  ++Calls;
  for (outside::Listener* l : Listeners) l->OnCall(Calls, kind);
  if (replayed::On()) replayed::OnCall(Calls, kind);
}

// A poll of the program that found nothing new.
void Poll() {
  if (replayed::On())
    replayed::Poll();
  else
    host::Idle();
}

// In a replay that is paused or skipping ahead the host hears nothing.
bool HostHearsSpeaker() { return !replayed::On() || !replayed::Silent(); }

int32_t ClockAt(uint64_t now_us);

int32_t ClockValue() {
  Poll();
  if (replayed::On()) return replayed::Clock();
  uint64_t now = host::NowUs();
  int32_t t = ClockAt(now);
  for (outside::Listener* l : Listeners) l->Clock(Calls, now, t);
  return t;
}

void ProgramWaits(uint16_t ms) {
  if (replayed::On())
    replayed::Wait(ms);
  else
    host::SleepUntil(host::NowUs() + uint64_t{ms} * 1000);
}

void WaitForKeyPress() {
  if (replayed::On()) replayed::NoKeyToRead();
  host::WaitForKey();
}

// INT 33h function 3: the buttons (held, or pressed since the last read), x and y.
outside::MouseAnswer MouseValue() {
  Poll();
  if (replayed::On()) return replayed::Mouse();
  outside::MouseAnswer a{static_cast<uint16_t>(MouseState.buttons | MouseState.pressed_since_read),
                         static_cast<uint16_t>(MouseState.x), static_cast<uint16_t>(MouseState.y)};
  MouseState.pressed_since_read = 0;
  for (outside::Listener* l : Listeners)
    if (l->MouseNews(a)) l->Mouse(Calls, host::NowUs(), a);
  return a;
}

int CursorCol = 1, CursorRow = 1;
std::string FarewellLine;  // what TextWriteLine wrote last, until anything else happens

int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

void ClampMouse() {
  MouseState.x = Clamp(MouseState.x, MouseState.min_x, MouseState.max_x);
  MouseState.y = Clamp(MouseState.y, MouseState.min_y, MouseState.max_y);
}

void ScrollText() {
  std::memmove(&TextChar(0, 0), &TextChar(0, 1), (kTextRows - 1) * kTextColumns * 2);
  for (int col = 0; col < kTextColumns; ++col) {
    TextChar(col, kTextRows - 1) = ' ';
    TextAttr(col, kTextRows - 1) = kStartAttribute;
  }
}

void NewLine() {
  CursorCol = 1;
  if (CursorRow == kTextRows)
    ScrollText();
  else
    ++CursorRow;
}

void PutText(const PString& s) {
  for (int i = 0; i < s.length; ++i) {
    TextChar(CursorCol - 1, CursorRow - 1) = s[i];
    TextAttr(CursorCol - 1, CursorRow - 1) = kStartAttribute;
    if (++CursorCol > kTextColumns) NewLine();
  }
  VideoChanged = true;
}

uint32_t XorShift(uint32_t x) {
  // xorshift32: small, fast, and plenty for falling pieces.
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

uint32_t NextRandom() {
  ++RandomDraws;
  RandomState = XorShift(RandomState);
  return RandomState;
}

// xorshift32 is linear over the bits, so n steps of it are a 32x32 bit
// matrix: its powers by squaring jump any number of draws in a few thousand
// operations. A matrix is its 32 columns, column j the image of bit j.
struct BitMatrix {
  uint32_t column[32];
};

uint32_t Apply(const BitMatrix& m, uint32_t x) {
  uint32_t y = 0;
  for (int j = 0; j < 32; ++j)
    if (x >> j & 1) y ^= m.column[j];
  return y;
}

BitMatrix Times(const BitMatrix& a, const BitMatrix& b) {  // a after b
  BitMatrix c;
  for (int j = 0; j < 32; ++j) c.column[j] = Apply(a, b.column[j]);
  return c;
}

uint32_t SeededState(uint32_t seed);

// The time of day, in hundredths, at host time now_us.
int32_t ClockAt(uint64_t now_us) {
  uint64_t now = static_cast<uint64_t>(Setup.start_clock) + now_us / 10000;
  return static_cast<int32_t>(now % kHundredthsPerDay);
}

uint32_t SeededState(uint32_t seed) {
  // Spread the seed so that neighbouring seeds give unrelated sequences; the
  // state of xorshift must not be 0.
  uint32_t z = seed + 0x9E3779B9u;
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  z ^= z >> 16;
  return z ? z : 1;
}

void SeedWith(SeedSource source, uint32_t seed) {
  RandomSource = source;
  RandomSeed = seed;
  RandomDraws = 0;
  RandomState = SeededState(seed);
}

// A key goes into the BIOS's buffer, noted for whoever listens at the call
// the program is at: a replay puts it there at the same call.
bool HandKeyOver(uint8_t character, uint8_t scan) {
  for (outside::Listener* l : Listeners) l->Key(Calls, host::NowUs(), character, scan);
  return BufferKey(character, scan);
}

// The program looks at the keyboard: into an empty buffer comes the oldest
// key waiting behind it, as the BIOS would have had it there all along.
void TakeHeldKey() {
  if (KeyCount > 0 || ScanCodePending || HeldKeys.empty()) return;
  const KeyPress k = HeldKeys.front();
  HeldKeys.erase(HeldKeys.begin());
  HandKeyOver(k.character, k.scan);
}

// Keys of a viewer whose replay has not begun to answer yet.
bool ViewerComing = false;
std::vector<ViewerPress> EarlyViewerKeys;

}  // namespace

// ---- machine.h ----

void HoldViewerKeys() { ViewerComing = true; }

std::vector<ViewerPress> TakeViewerKeys() {
  ViewerComing = false;
  std::vector<ViewerPress> keys;
  keys.swap(EarlyViewerKeys);
  return keys;
}

bool PressKey(uint8_t character, uint8_t scan) {
  if (replayed::On()) {
    replayed::ViewerKey(character, scan);  // the player's keys steer the replay
    return true;
  }
  if (ViewerComing) {
    EarlyViewerKeys.push_back({character, scan});
    return true;
  }
  // Behind a held key every key waits its turn, whatever screen is in front.
  if (PlayOver || !HeldKeys.empty()) {
    if (KeyCount + static_cast<int>(HeldKeys.size()) >= kKeyBufferPresses) {
      host::KeyBufferFull();
      return false;
    }
    HeldKeys.push_back({character, scan});
    return true;
  }
  return HandKeyOver(character, scan);
}

bool BufferKey(uint8_t character, uint8_t scan) {
  if (KeyCount == kKeyBufferPresses) {
    host::KeyBufferFull();
    return false;
  }
  KeyBuffer[(KeyHead + KeyCount) % kKeyBufferPresses] = {character, scan};
  ++KeyCount;
  return true;
}

void PressCtrlBreak() {
  if (replayed::On()) {
    replayed::ViewerKey(27, 1);  // ends the replay, as Esc does
    return;
  }
  if (ViewerComing) {
    EarlyViewerKeys.push_back({27, 1});
    return;
  }
  for (outside::Listener* l : Listeners) l->Break(Calls, host::NowUs());
  BreakPending = true;
}
void PressCtrlBreakFromLog() { BreakPending = true; }
bool CtrlBreakPending() { return BreakPending; }

int KeysInBuffer() {
  return KeyCount + static_cast<int>(HeldKeys.size()) + (ScanCodePending ? 1 : 0);
}

void ClearKeyboard() {
  KeyHead = KeyCount = 0;
  ScanCodePending = false;
  BreakPending = false;
  PlayOver = false;
  HeldKeys.clear();
}

void KeepRoundKeysOutOfNames(bool keep) {
  KeepingOut = keep;
  PlayOver = false;
  HeldKeys.clear();
}
int RoundKeysKeptOut() { return KeptOut; }

void MouseMoveBy(int dx, int dy) {
  if (replayed::On()) return;  // the replay has its own mouse
  MouseState.x += dx;
  MouseState.y += dy;
  ClampMouse();
}

void MouseSetButtons(uint16_t buttons) {
  if (replayed::On()) return;
  MouseState.pressed_since_read |= buttons & ~MouseState.buttons;
  MouseState.buttons = buttons;
}
void SetMousePresent(bool present) { MouseState.present = present; }

void ResetMachine(const MachineSetup& setup) {
  Setup = setup;
  ClearKeyboard();
  MouseState = Mouse{};
  MouseState.present = setup.mouse;
  SpeakerOn = false;
  SpeakerPitch = 0;
  Watching = false;
  InFront = Screen::Title;
  RandomState = 1;
  RandomSource = SeedSource::Clock;
  RandomSeed = 0;
  RandomDraws = 0;
  RoundSeedSet = false;
  Calls = 0;
  Listeners.clear();
  CurrentVideoMode = VideoMode::Text;
  ResetTextScreen();
  FarewellLine.clear();
}

const MachineSetup& CurrentMachineSetup() { return Setup; }

uint64_t ClockWatchedUs(uint64_t now_us) {
  if (!Watching || replayed::On()) return 0;
  uint64_t hundredths = now_us / 10000;
  int32_t now = ClockAt(now_us);
  int32_t ahead = (WatchedHundredth - now + kHundredthsPerDay) % kHundredthsPerDay;
  if (ahead == 0 || ahead > kLongestWatch) {
    Watching = false;
    return 0;
  }
  return (hundredths + static_cast<uint64_t>(ahead)) * 10000;
}

bool SpeakerIsOn() { return SpeakerOn; }
uint16_t SpeakerHz() { return SpeakerPitch; }
std::string LastLineBeforeEnd() { return FarewellLine; }
int TextCursorColumn() { return CursorCol; }
int TextCursorRow() { return CursorRow; }

// ---- pc.h ----

bool KeyWaiting() {
  Count(outside::Call::KeyWaiting);
  TakeHeldKey();
  if (ScanCodePending || KeyCount > 0) return true;
  Poll();
  TakeHeldKey();
  return ScanCodePending || KeyCount > 0;
}

uint8_t ReadKeyByte() {
  Count(outside::Call::ReadKey);
  FarewellLine.clear();
  TakeBreak();
  if (ScanCodePending) {
    ScanCodePending = false;
    return PendingScan;
  }
  TakeHeldKey();
  while (KeyCount == 0) {
    WaitForKeyPress();
    TakeBreak();
    TakeHeldKey();
  }
  KeyPress k = KeyBuffer[KeyHead];
  KeyHead = (KeyHead + 1) % kKeyBufferPresses;
  --KeyCount;
  if (k.character == 0) {
    ScanCodePending = true;
    PendingScan = k.scan;
  }
  return k.character;
}

void ToneOn(uint16_t hz) {
  if (hz <= 18) return;  // the timer cannot make such a tone; the speaker stays as it was
  if (SpeakerOn && SpeakerPitch == hz) return;
  SpeakerOn = true;
  SpeakerPitch = hz;
  if (HostHearsSpeaker()) host::SpeakerChanged(true, hz);
}

void ToneOff() {
  if (!SpeakerOn) return;
  SpeakerOn = false;
  if (HostHearsSpeaker()) host::SpeakerChanged(false, 0);
}

void WaitMs(uint16_t ms) {
  if (ms == 0) return;
  Count(outside::Call::Wait);
  ProgramWaits(ms);
}

int32_t ClockHundredths() {
  Count(outside::Call::Clock);
  return ClockValue();
}

void ShowingScreen(Screen screen) {
  if (screen == InFront) return;
  InFront = screen;
  // What the round left unread was typed for the round, not for the name.
  if (PlayOver && screen == Screen::Name) {
    const int left = KeyCount + (ScanCodePending ? 1 : 0);  // in the buffer, and in a replay
    KeptOut = static_cast<int>(HeldKeys.size()) + left;
    HeldKeys.assign(static_cast<std::size_t>(left), KeyPress{8, 14});
  }
  PlayOver = false;
  host::ScreenChanged(screen);
}

Screen ScreenShown() { return InFront; }

void WatchClockFor(int32_t hundredth) {
  Watching = true;
  WatchedHundredth = ((hundredth % kHundredthsPerDay) + kHundredthsPerDay) % kHundredthsPerDay;
}

void ReadClock(uint16_t& hour, uint16_t& minute, uint16_t& second, uint16_t& hundredths) {
  int32_t t = ClockHundredths();
  hour = static_cast<uint16_t>(t / 360000);
  minute = static_cast<uint16_t>(t / 6000 % 60);
  second = static_cast<uint16_t>(t / 100 % 60);
  hundredths = static_cast<uint16_t>(t % 100);
}

uint16_t RandomBelow(uint16_t n) {
  // The top bits of r * n: even, and no division.
  const uint64_t wide = static_cast<uint64_t>(NextRandom()) * n;
  return static_cast<uint16_t>(wide >> 32);
}

void SeedRandom() {
  if (Setup.seed_given)
    SeedWith(SeedSource::Given, Setup.seed);
  else
    SeedWith(SeedSource::Clock, static_cast<uint32_t>(ClockHundredths()));
}

void RoundStarts() {
  // The round's pieces come from the hall's seed; the recorder, hearing the
  // news next, keeps that start. A replay brings its own start.
  if (!replayed::On()) {
    if (!RoundSeedSet && RoundSeedSource) RoundSeedSet = RoundSeedSource(RoundSeed);
    if (RoundSeedSet) SeedWith(SeedSource::Challenge, RoundSeed);
  }
  RoundSeedSet = false;
  if (News.round_starts) News.round_starts();
}
void RecordSaved(uint8_t table, uint8_t place) {
  if (News.record_saved) News.record_saved(table, place);
}
void RoundEnds() {
  PlayOver = false;
  if (News.round_ends) News.round_ends();
}
void PlayEnds() {
  PlayOver = KeepingOut && !replayed::On();
  if (News.play_ends) News.play_ends();
}

void MouseCall(MouseRegisters& r) {
  Count(r.ax == 3 ? outside::Call::MouseRead : outside::Call::MouseSet);
  if (!MouseState.present) return;  // no driver: INT 33h changes nothing
  switch (r.ax) {
    case 0:  // reset: report a driver with three buttons
      r.ax = 0xFFFF;
      r.bx = 3;
      break;
    case 2:  // hide the pointer: it is never shown anyway
      break;
    case 3: {
      outside::MouseAnswer a = MouseValue();
      r.bx = a.bx;
      r.cx = a.cx;
      r.dx = a.dx;
      break;
    }
    case 4:
      // The menu puts the pointer back before it reads: whatever the mouse
      // did before that is forgotten, clicks made during a round included.
      MouseState.pressed_since_read = 0;
      MouseState.x = static_cast<int16_t>(r.cx);
      MouseState.y = static_cast<int16_t>(r.dx);
      ClampMouse();
      break;
    case 7:
      MouseState.min_x = static_cast<int16_t>(r.cx);
      MouseState.max_x = static_cast<int16_t>(r.dx);
      ClampMouse();
      break;
    case 8:
      MouseState.min_y = static_cast<int16_t>(r.cx);
      MouseState.max_y = static_cast<int16_t>(r.dx);
      ClampMouse();
      break;
    default:
      break;
  }
}

int16_t ParameterCount() { return static_cast<int16_t>(Setup.parameters.size()); }

void TextGoto(int16_t col, int16_t row) {
  FarewellLine.clear();
  CursorCol = Clamp(col, 1, kTextColumns);
  CursorRow = Clamp(row, 1, kTextRows);
}

void TextWrite(const PString& s) {
  FarewellLine.clear();
  TakeBreak();
  PutText(s);
}

void TextWriteLine(const PString& s) {
  TakeBreak();
  PutText(s);
  NewLine();
  FarewellLine = Cp866ToUtf8(s.View());
}

void CopyFromVideo(uint8_t* block, uint16_t bytes) {
  std::memcpy(block, VideoMemory, bytes < kVideoBytes ? bytes : kVideoBytes);
}

void CopyToVideo(const uint8_t* block, uint16_t bytes) {
  std::memcpy(VideoMemory, block, bytes < kVideoBytes ? bytes : kVideoBytes);
  VideoChanged = true;
}

uint8_t* GetMemoryBlock(uint16_t bytes) {
  // The program asks for its one block once and keeps it to the end; the
  // machine owns it, so a test that starts the program again reuses nothing stale.
  TheBlock.reset(new (std::nothrow) uint8_t[bytes]);
  if (!TheBlock) EndProgram(203);  // the runtime's "out of memory"
  return TheBlock.get();
}

void EndProgram(int16_t code) {
  ToneOff();
  if (replayed::On()) replayed::ProgramEnded(code & 0xFF);
  outside::ProgramEnds(code);
  host::End(code);
}

void ReportFailure(const std::string& line) { host::Failure(line.c_str()); }

void ResetTextScreen() {
  ClearTextScreen(kStartAttribute);
  CursorCol = CursorRow = 1;
}

// ---- outside.h ----

namespace outside {

uint64_t CallsSoFar() { return Calls; }

void Listen(Listener* listener) {
  if (std::find(Listeners.begin(), Listeners.end(), listener) == Listeners.end())
    Listeners.push_back(listener);
}

void StopListening(Listener* listener) {
  Listeners.erase(std::remove(Listeners.begin(), Listeners.end(), listener), Listeners.end());
}

void HearGameNews(const GameNews& news) { News = news; }
GameNews GameNewsHeard() { return News; }

void SetEndHook(void (*hook)(int code)) { EndHook = hook; }

void ProgramEnds(int code) {
  for (Listener* l : Listeners) l->End(Calls, code & 0xFF);
  if (EndHook) {
    auto hook = EndHook;
    EndHook = nullptr;  // once
    hook(code);
  }
}

const char* CallName(Call kind) {
  switch (kind) {
    case Call::KeyWaiting: return "a look at the keyboard";
    case Call::ReadKey: return "a key";
    case Call::Clock: return "the clock";
    case Call::MouseRead: return "the mouse's state";
    case Call::MouseSet: return "a mouse setting";
    case Call::Wait: return "a wait";
  }
  return "an unknown call";
}

}  // namespace outside

// ---- replays ----

void SpeakerToHost() { host::SpeakerChanged(SpeakerOn, SpeakerOn ? SpeakerPitch : 0); }

namespace {
constexpr uint8_t kStateVersion = 1;
}

std::vector<uint8_t> SaveMachineState() {
  ByteWriter w;
  w.U8(kStateVersion);
  w.U32(RandomState);
  const std::vector<WaitingKey> keys = WaitingKeys();
  w.U8(static_cast<uint8_t>(keys.size()));
  for (const WaitingKey& k : keys) {
    w.U8(k.character);
    w.U8(k.scan);
  }
  w.U8(ScanCodePending);
  w.U8(PendingScan);
  w.U8(BreakPending);
  w.U8(MouseState.present);
  for (int v : {MouseState.x, MouseState.y, MouseState.min_x, MouseState.max_x, MouseState.min_y,
                MouseState.max_y})
    w.U16(static_cast<uint16_t>(v));
  w.U16(MouseState.buttons);
  w.U16(MouseState.pressed_since_read);
  w.U8(SpeakerOn);
  w.U16(SpeakerPitch);
  w.U8(CurrentVideoMode == VideoMode::Graphics);
  w.U8(static_cast<uint8_t>(CursorCol));
  w.U8(static_cast<uint8_t>(CursorRow));
  w.U8(Graph.initialised);
  w.U8(Graph.active);
  for (int16_t v : {Graph.colour, Graph.fill_pattern, Graph.fill_colour, Graph.font, Graph.mx,
                    Graph.dx, Graph.my, Graph.dy})
    w.U16(static_cast<uint16_t>(v));
  w.Packed(VideoMemory, kVideoBytes);
  return w.Bytes();
}

bool RestoreMachineState(const std::vector<uint8_t>& state) {
  ByteReader r(state);
  if (r.U8() != kStateVersion) return false;
  RandomState = r.U32();
  int keys = r.U8();
  if (keys > kKeyBufferPresses) return false;
  KeyHead = 0;
  KeyCount = keys;
  for (int i = 0; i < keys; ++i) {
    KeyBuffer[i].character = r.U8();
    KeyBuffer[i].scan = r.U8();
  }
  ScanCodePending = r.U8() != 0;
  PendingScan = r.U8();
  BreakPending = r.U8() != 0;
  MouseState.present = r.U8() != 0;
  for (int* v : {&MouseState.x, &MouseState.y, &MouseState.min_x, &MouseState.max_x,
                 &MouseState.min_y, &MouseState.max_y})
    *v = static_cast<int16_t>(r.U16());
  MouseState.buttons = r.U16();
  MouseState.pressed_since_read = r.U16();
  SpeakerOn = r.U8() != 0;
  SpeakerPitch = r.U16();
  CurrentVideoMode = r.U8() ? VideoMode::Graphics : VideoMode::Text;
  CursorCol = Clamp(r.U8(), 1, kTextColumns);
  CursorRow = Clamp(r.U8(), 1, kTextRows);
  GraphState g;
  g.initialised = r.U8() != 0;
  g.active = r.U8() != 0;
  for (int16_t* v : {&g.colour, &g.fill_pattern, &g.fill_colour, &g.font, &g.mx, &g.dx, &g.my,
                     &g.dy})
    *v = static_cast<int16_t>(r.U16());
  if (!r.Packed(VideoMemory, kVideoBytes) || !r.AtEnd()) return false;
  ResumeGraphLibrary(g);
  VideoChanged = true;
  return true;
}

RandomOrigin CurrentRandomOrigin() { return {RandomSource, RandomSeed, RandomDraws, RandomState}; }

uint32_t RandomStateAfter(uint32_t seed, uint64_t draws) {
  BitMatrix step;  // one draw
  for (int j = 0; j < 32; ++j) step.column[j] = XorShift(1u << j);
  uint32_t x = SeededState(seed);
  for (; draws; draws >>= 1) {
    if (draws & 1) x = Apply(step, x);
    step = Times(step, step);
  }
  return x;
}

void SetRandomOrigin(const RandomOrigin& origin) {
  RandomSource = origin.source;
  RandomSeed = origin.seed;
  RandomDraws = origin.draws;
  RandomState = origin.state;
}

void SetRoundSeed(uint32_t seed) {
  RoundSeedSet = true;
  RoundSeed = seed;
}
void ClearRoundSeed() { RoundSeedSet = false; }
bool RoundSeedIsSet() { return RoundSeedSet; }
void SetRoundSeedSource(bool (*take)(uint32_t& seed)) { RoundSeedSource = take; }

std::vector<WaitingKey> WaitingKeys() {
  std::vector<WaitingKey> keys;
  for (int i = 0; i < KeyCount; ++i) {
    const KeyPress& k = KeyBuffer[(KeyHead + i) % kKeyBufferPresses];
    keys.push_back({k.character, k.scan});
  }
  return keys;
}

bool ScanCodeIsPending() { return ScanCodePending; }
