#include "shell/main.h"

#include "platform/graph.h"
#include "platform/pc.h"
#include "shell/input.h"
#include "shell/shell_state.h"
#include "sound/sound.h"

void StartUp() {
  SeedRandom();
  VideoSave = GetMemoryBlock(kVideoSaveBytes);

  // The pointer is never shown; the ranges are those ReadInput's thresholds are made for.
  MouseRequest.ax = 2;
  MouseCall(MouseRequest);
  MouseRequest.ax = 8;
  MouseRequest.cx = 0;
  MouseRequest.dx = 349;
  MouseCall(MouseRequest);
  MouseRequest.ax = 7;
  MouseRequest.cx = 0;
  MouseRequest.dx = 639;
  MouseCall(MouseRequest);

  Rank = 1;
  Debut = 1;
  SelectedField = 1;
  FieldMax[1] = 12;
  FieldMax[2] = 12;

  if (RegisterBGIdriver(CgaDriverImage) < 0) EndProgram(0);
  if (RegisterBGIfont(SmallFontImage) < 0) EndProgram(0);

  DriverNumber = CGA;
  ModeNumber = CGAC0;
  InitGraph(DriverNumber, ModeNumber, "");

  // The title's text style: the small font at three times its size.
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(3, 1, 3, 1);

  // Any parameter on the command line means a quiet start without the title.
  SoundOn = 0;
  if (ParameterCount() < 1) SoundOn = 1;

  // Whatever key ended the title, the first ReadInput must not pause.
  LastKey = NoKey;
  ClearDevice();
}

void Main() {
  StartUp();
  for (;;) {
    ReadInput();
    // Plain keys and mouse buttons take no action in the menu: only an
    // extended key or a mouse movement goes on to the tests below.
    if (LastKey == 0 || MouseEventKind == 1) {
      if (MouseEventKind == 0) LastKey = ReadKeyByte();  // the extended key's scan code
      // Each of these tests looks at whatever LastKey holds by then.
      if (LastKey == 67) SoundOn = static_cast<int16_t>(1 - SoundOn);  // F9, silently
    }
    if (LastKey == QuitKey) break;
  }
  ExitProgram();
}

void ExitProgram() {
  RestoreCrtMode();
  TextWriteLine("Program terminate normally."_cp866);
  EndProgram(0);
}
