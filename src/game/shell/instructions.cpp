// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/instructions.h"

#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "game/shell/boss.h"
#include "game/shell/menu.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "texts/texts.h"


void ShowInstructions() {
  ShowingScreen(Screen::Instructions);
  OpenBox(1, 102, 0, 217, 199);
  OpenBox(0, 105, 0, 214, 195);
  SetUserCharSize(2, 3, 1, 1);
  SetColor(7);  // shows as colour 3
  for (const texts::Placed& l : texts::Shown().instructions.lines) OutTextXY(l.x, l.y, l.text);
  do {
    LastKey = ReadKeyByte();
    if (LastKey == 27) BossScreen(0);
    if (LastKey == 0) {
      LastKey = ReadKeyByte();
      if (LastKey == 67) SoundOn = static_cast<int16_t>(1 - SoundOn);
    }
    // An extended key whose scan code is 32 (Alt+D) ends the screen as Space does.
  } while (LastKey != 32);
  DrawMenu();
}
