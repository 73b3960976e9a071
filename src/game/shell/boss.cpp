// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/boss.h"

#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "game/shell/shell_state.h"
#include "texts/texts.h"

void BossScreen(int16_t resume_style) {
  const Screen was = ScreenShown();
  ShowingScreen(Screen::Boss);
  CopyFromVideo(VideoSave, kVideoSaveBytes);
  RestoreCrtMode();
  // A prompt after a mistyped command, with the cursor waiting after it.
  TextGoto(1, 2);
  const texts::BossScreen& prompt = texts::Shown().boss;
  for (const PString& line : prompt.lines) TextWriteLine(line);
  TextWrite(prompt.prompt);

  do {
    LastKey = ReadKeyByte();
  } while (LastKey != 13 && LastKey != 27);
  if (LastKey == 27) EndProgram(0);

  SetGraphMode(ModeNumber);
  CopyToVideo(VideoSave, kVideoSaveBytes);
  ShowingScreen(was);
  switch (resume_style) {
    case 0:  // the menu and the instructions
      SetTextStyle(SmallFont, HorizDir, 1);
      SetUserCharSize(2, 3, 1, 1);
      break;
    case 1:  // a round
      SetTextStyle(DefaultFont, HorizDir, 1);
      break;
    case 2:  // name entry
      SetTextStyle(SmallFont, HorizDir, 1);
      SetUserCharSize(1, 1, 1, 1);
      break;
    default:
      break;
  }
}
