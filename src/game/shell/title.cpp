// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/title.h"

#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "texts/texts.h"


void ShowTitle() {
  ShowingScreen(Screen::Title);
  const OneBased<PString, 6>& TitleLines = texts::Shown().title.lines;
  for (int16_t k = 1; k <= 6; ++k) {
    // The maker and the game stand out in the highlight colours.
    bool highlight = k == 2 || k == 6;
    int16_t halo = highlight ? 3 : 1, ink = highlight ? 2 : 0;
    // Centred for letters of 16 pixels at this size.
    int16_t x = static_cast<int16_t>(160 - 8 * TitleLines[k].length);
    int16_t y = static_cast<int16_t>(30 * k - 25);
    SetColor(halo);
    for (int16_t i = -1; i <= 1; ++i)
      for (int16_t j = -1; j <= 1; ++j) OutTextXY(x + i, y + j, TitleLines[k]);
    SetColor(ink);
    OutTextXY(x, y, TitleLines[k]);
  }
  PlayFanfare(40);  // keys pressed meanwhile wait in the buffer
  LastKey = ReadKeyByte();
}
