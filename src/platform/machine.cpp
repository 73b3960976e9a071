// SPDX-License-Identifier: GPL-2.0-or-later
// The PC model behind the services of pc.h. Hosts feed it (keys, mouse, time)
// through machine.h and host.h.
#include "platform/machine.h"

#include <cstring>
#include <memory>
#include <new>

#include <algorithm>

#include "platform/bytes.h"
#include "platform/graph.h"
#include "platform/host.h"
#include "platform/pc.h"
#include "platform/replay_log.h"
#include "platform/replay_player.h"
#include "platform/video.h"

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

// Replays: the program's calls so far, the logs that are being written, and
// what is called as the program ends.
uint64_t Calls = 0;
std::vector<replay::LogWriter*> Writers;
void (*EndHook)(int code) = nullptr;

void Count(replay::Call kind) {
  ++Calls;
  for (replay::LogWriter* w : Writers) w->OnCall(Calls, kind);
  if (replay::Player* p = replay::CurrentPlayer()) p->OnCall(Calls, kind);
}

// A poll of the program: the host takes its turn, or, in a replay, the player.
void Poll() {
  if (replay::Player* p = replay::CurrentPlayer())
    p->Poll();
  else
    host::Idle();
}

// In a replay that is paused or skipping ahead the host hears nothing.
bool HostHearsSpeaker() {
  replay::Player* p = replay::CurrentPlayer();
  return !p || !p->Silent();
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

uint32_t NextRandom() {
  // xorshift32: small, fast, and plenty for falling pieces.
  RandomState ^= RandomState << 13;
  RandomState ^= RandomState >> 17;
  RandomState ^= RandomState << 5;
  return RandomState;
}

// The time of day, in hundredths, at host time now_us.
int32_t ClockAt(uint64_t now_us) {
  uint64_t now = static_cast<uint64_t>(Setup.start_clock) + now_us / 10000;
  return static_cast<int32_t>(now % kHundredthsPerDay);
}

void SeedWith(uint32_t seed) {
  // Spread the seed so that neighbouring seeds give unrelated sequences; the
  // state of xorshift must not be 0.
  uint32_t z = seed + 0x9E3779B9u;
  z = (z ^ (z >> 16)) * 0x85EBCA6Bu;
  z = (z ^ (z >> 13)) * 0xC2B2AE35u;
  z ^= z >> 16;
  RandomState = z ? z : 1;
}

}  // namespace

// ---- machine.h ----

bool PressKey(uint8_t character, uint8_t scan) {
  if (replay::Player* p = replay::CurrentPlayer()) {
    p->ControlKey(character, scan);  // the player's keys steer the replay
    return true;
  }
  for (replay::LogWriter* w : Writers) w->Key(Calls, host::NowUs(), character, scan);
  return BufferKey(character, scan);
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
  if (replay::Player* p = replay::CurrentPlayer()) {
    p->ControlKey(27, 1);  // ends the replay, as Esc does
    return;
  }
  for (replay::LogWriter* w : Writers) w->Break(Calls, host::NowUs());
  BreakPending = true;
}
void PressCtrlBreakFromLog() { BreakPending = true; }
bool CtrlBreakPending() { return BreakPending; }

int KeysInBuffer() { return KeyCount + (ScanCodePending ? 1 : 0); }

void ClearKeyboard() {
  KeyHead = KeyCount = 0;
  ScanCodePending = false;
  BreakPending = false;
}

void MouseMoveBy(int dx, int dy) {
  if (replay::CurrentPlayer()) return;  // the replay has its own mouse
  MouseState.x += dx;
  MouseState.y += dy;
  ClampMouse();
}

void MouseSetButtons(uint16_t buttons) {
  if (replay::CurrentPlayer()) return;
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
  Calls = 0;
  Writers.clear();
  CurrentVideoMode = VideoMode::Text;
  ResetTextScreen();
  FarewellLine.clear();
}

const MachineSetup& CurrentMachineSetup() { return Setup; }

uint64_t ClockWatchedUs(uint64_t now_us) {
  if (!Watching || replay::CurrentPlayer()) return 0;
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
  Count(replay::Call::KeyWaiting);
  if (ScanCodePending || KeyCount > 0) return true;
  Poll();
  return ScanCodePending || KeyCount > 0;
}

uint8_t ReadKeyByte() {
  Count(replay::Call::ReadKey);
  FarewellLine.clear();
  TakeBreak();
  if (ScanCodePending) {
    ScanCodePending = false;
    return PendingScan;
  }
  while (KeyCount == 0) {
    if (replay::Player* p = replay::CurrentPlayer()) p->NoKeyToRead();
    host::WaitForKey();
    TakeBreak();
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
  Count(replay::Call::Wait);
  if (replay::Player* p = replay::CurrentPlayer())
    p->Wait(ms);
  else
    host::SleepUntil(host::NowUs() + uint64_t{ms} * 1000);
}

int32_t ClockHundredths() {
  Count(replay::Call::Clock);
  if (replay::Player* p = replay::CurrentPlayer()) {
    p->Poll();
    return p->Clock();
  }
  host::Idle();
  uint64_t now = host::NowUs();
  int32_t t = ClockAt(now);
  for (replay::LogWriter* w : Writers) w->Clock(Calls, now, t);
  return t;
}

void ShowingScreen(Screen screen) {
  if (screen == InFront) return;
  InFront = screen;
  host::ScreenChanged(static_cast<int>(screen));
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
  SeedWith(Setup.seed_given ? Setup.seed : static_cast<uint32_t>(ClockHundredths()));
}

void MouseCall(MouseRegisters& r) {
  Count(r.ax == 3 ? replay::Call::MouseRead : replay::Call::MouseSet);
  if (!MouseState.present) return;  // no driver: INT 33h changes nothing
  switch (r.ax) {
    case 0:  // reset: report a driver with three buttons
      r.ax = 0xFFFF;
      r.bx = 3;
      break;
    case 2:  // hide the pointer: it is never shown anyway
      break;
    case 3:
      if (replay::Player* p = replay::CurrentPlayer()) {
        p->Poll();
        r.bx = p->Mouse().bx;
        r.cx = p->Mouse().cx;
        r.dx = p->Mouse().dx;
        break;
      }
      host::Idle();
      r.bx = MouseState.buttons | MouseState.pressed_since_read;
      MouseState.pressed_since_read = 0;
      r.cx = static_cast<uint16_t>(MouseState.x);
      r.dx = static_cast<uint16_t>(MouseState.y);
      for (replay::LogWriter* w : Writers)
        if (w->MouseNews({r.bx, r.cx, r.dx})) w->Mouse(Calls, host::NowUs(), {r.bx, r.cx, r.dx});
      break;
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
  if (replay::Player* p = replay::CurrentPlayer()) p->ProgramEnded(code & 0xFF);
  CloseLogs(code);
  host::End(code);
}

void ReportFailure(const std::string& line) { host::Failure(line.c_str()); }

void ResetTextScreen() {
  ClearTextScreen(kStartAttribute);
  CursorCol = CursorRow = 1;
}

// ---- replays ----

uint64_t CallsSoFar() { return Calls; }

void AttachLogWriter(replay::LogWriter* writer) {
  writer->Start(Calls, host::NowUs());
  if (std::find(Writers.begin(), Writers.end(), writer) == Writers.end()) Writers.push_back(writer);
}

void DetachLogWriter(replay::LogWriter* writer) {
  Writers.erase(std::remove(Writers.begin(), Writers.end(), writer), Writers.end());
}

void SetEndHook(void (*hook)(int code)) { EndHook = hook; }

void CloseLogs(int code) {
  for (replay::LogWriter* w : Writers) w->End(Calls, code & 0xFF);
  if (EndHook) {
    auto hook = EndHook;
    EndHook = nullptr;  // once
    hook(code);
  }
}

void SpeakerToHost() { host::SpeakerChanged(SpeakerOn, SpeakerOn ? SpeakerPitch : 0); }

namespace {
constexpr uint8_t kStateVersion = 1;
}

std::vector<uint8_t> SaveMachineState() {
  ByteWriter w;
  w.U8(kStateVersion);
  w.U32(RandomState);
  w.U8(static_cast<uint8_t>(KeyCount));
  for (int i = 0; i < KeyCount; ++i) {
    const KeyPress& k = KeyBuffer[(KeyHead + i) % kKeyBufferPresses];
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
