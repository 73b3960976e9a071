// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/main.h"

#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "game/round.h"
#include "game/records/record_screens.h"
#include "game/records/records.h"
#include "game/shell/boss.h"
#include "game/shell/input.h"
#include "game/shell/instructions.h"
#include "game/shell/menu.h"
#include "game/shell/shell_state.h"
#include "game/shell/title.h"
#include "sound/sound.h"
#include "texts/texts.h"

void StartUp() {
  SeedRandom();
  SetUpMachine();
  Rank = 1;
  Debut = 1;
  SelectedField = 1;

  // The title's text style: the small font at three times its size.
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(3, 1, 3, 1);

  // Any parameter on the command line means a quiet start without the title.
  SoundOn = 0;
  if (ParameterCount() < 1) {
    SoundOn = 1;
    ShowTitle();
  }

  // Whatever key ended the title, the first ReadInput must not pause.
  LastKey = NoKey;
  ClearDevice();
  LoadRecords();
  DrawMainScreen();
}

void SetUpMachine() {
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

  FieldMax[1] = 12;
  FieldMax[2] = 12;

  if (RegisterBGIdriver(CgaDriverImage) < 0) EndProgram(0);
  if (RegisterBGIfont(SmallFontImage) < 0) EndProgram(0);

  DriverNumber = CGA;
  ModeNumber = CGAC0;
  InitGraph(DriverNumber, ModeNumber, "");
}

void DrawMainScreen() {
  ShowTimeRecords();
  ShowScoreRecords();
  DrawMenu();
}

void Main() {
  StartUp();
  for (;;) {
    ShowingScreen(Screen::Menu);
    ReadInput();
    if (LastKey == 27) BossScreen(0);
    // Plain keys and mouse buttons take no action in the menu: only an
    // extended key or a mouse movement goes on to the tests below.
    if (LastKey == 0 || MouseEventKind == 1) {
      if (MouseEventKind == 0) LastKey = ReadKeyByte();  // the extended key's scan code
      // Separate tests, one after another, each on whatever LastKey holds by
      // then; the screens that take over leave a byte none of the later tests match.
      if (LastKey == 59) {
        GameMode = SpeedGame;
        PlayRound();
      }
      if (LastKey == 60) {
        GameMode = ScoreGame;
        PlayRound();
      }
      if (LastKey == 61) ShowInstructions();
      if (LastKey == 67) SoundOn = static_cast<int16_t>(1 - SoundOn);  // silently
      if (LastKey == 72 || LastKey == 80 || LastKey == 75 || LastKey == 77) HandleMenuKey();
    }
    if (LastKey == QuitKey) break;
  }
  ExitProgram();
}

void ExitProgram() {
  RestoreCrtMode();
  TextWriteLine(texts::Shown().farewell.line);
  EndProgram(0);
}
