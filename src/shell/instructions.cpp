// SPDX-License-Identifier: GPL-2.0-or-later
#include "shell/instructions.h"

#include "drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "shell/boss.h"
#include "shell/menu.h"
#include "shell/shell_state.h"
#include "sound/sound.h"

namespace {
struct Line {
  int16_t x, y;
  PString text;
};
// The lines break where the column ends, hyphens and blanks as they stand.
const Line kInstructions[] = {
    {115, 20, "Вашему вниманию предла-"_cp866},
    {115, 30, "гается игра ФЛОКСИ фир-"_cp866},
    {115, 40, "мы KORVELUX от 1.6.1990."_cp866},
    {115, 50, "Вы можете сыграть в иг-"_cp866},
    {115, 60, "ру,кто быстрее съест 20"_cp866},
    {115, 70, "линий или в игру , кто"_cp866},
    {115, 80, "больше наберет очков."_cp866},
    {115, 90, "Клавиши для игры:"_cp866},
    {120, 100, "c7: движение влево"_cp866},
    {120, 110, "c8: вращение "_cp866},
    {120, 120, "c9: движение вправо"_cp866},
    {120, 130, "F1: разворот около оси"_cp866},
    {120, 140, "F2: обмен с подсказкой"_cp866},
    {120, 150, "F9: вкл/выкл звук"_cp866},
    {120, 160, "F0: вкл/выкл подсказку"_cp866},
    {120, 170, "Пробел - сбросить"_cp866},
    {120, 180, "ESC - Босс пришел!!!"_cp866},
};
}  // namespace

void ShowInstructions() {
  ShowingScreen(Screen::Instructions);
  OpenBox(1, 102, 0, 217, 199);
  OpenBox(0, 105, 0, 214, 195);
  SetUserCharSize(2, 3, 1, 1);
  SetColor(7);  // shows as colour 3
  for (const Line& l : kInstructions) OutTextXY(l.x, l.y, l.text);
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
