// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/round_screen.h"

#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "game/shell/menu.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "texts/texts.h"

int16_t PanelX = 219;

int16_t HintCol() {
  return static_cast<int16_t>(PanelX / 8 - 5);
}

namespace {

// Appends a number in decimal with leading zeros up to `digits`; a longer one in full.
void AppendDigits(PString& text, int32_t value, int digits) {
  char reversed[12];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n < digits) reversed[n++] = '0';
  while (n > 0) text.Append(static_cast<uint8_t>(reversed[--n]));
}

PString Digits(int32_t value, int digits) {
  PString text;
  AppendDigits(text, value, digits);
  return text;
}

}  // namespace

void DrawRoundScreen(int16_t mode, int16_t level) {
  // The well's frame: a green border, open at the top, round a black pit.
  OpenBox(1, 102, 0, 217, 199);
  OpenBox(0, 105, 0, 214, 195);

  // The panel covers the other game's record column, so the table of the
  // game being played stays in view beside the well.
  PanelX = mode == ScoreGame ? 0 : 219;
  OpenBox(7, PanelX, 0, PanelX + 100, 199);

  SetUserCharSize(1, 1, 3, 2);
  const texts::RoundScreen& panel = texts::Shown().round;
  auto write = [](int16_t halo, int16_t ink, const texts::Placed& l) {
    OutlinedText(halo, ink, static_cast<int16_t>(PanelX + l.x), l.y, l.text);
  };
  write(0, 2, panel.time);
  write(0, 2, panel.score);
  write(0, 2, panel.lines);
  write(0, 3, panel.hint);
  write(0, 3, panel.you);
  ShowRankBanner(level);
  OpenBox(0, PanelX + 24, 126, PanelX + 80, 174);
  // The clock, score and lines fields stay as the panel until their first update.
}

void ShowRankBanner(int16_t level) {
  // The tune first; the new name appears when it has ended.
  PlayFanfare(20);
  SetFillStyle(SolidFill, 1);
  Bar(PanelX + 18, 80, PanelX + 96, 100);
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(1, 1, 3, 2);
  OutlinedText(2, 3, PanelX + 21, 80, NameTable()[level]);
  // The fields are written in the 8x8 font for the rest of the round.
  SetTextStyle(DefaultFont, HorizDir, 1);
}

void ShowClock(int32_t elapsed) {
  SetFillStyle(SolidFill, 0);
  SetColor(3);
  PString text = Digits(elapsed / 6000, 2);
  text.Append(':');
  AppendDigits(text, elapsed % 6000 / 100, 2);  // the whole seconds
  Bar(PanelX + 40, 10, PanelX + 90, 27);
  OutTextXY(PanelX + 44, 15, text);
}

void ShowScoreAndLines(int32_t score, int16_t lines) {
  SetFillStyle(SolidFill, 1);
  SetColor(0);
  Bar(PanelX + 40, 36, PanelX + 92, 51);
  OutTextXY(PanelX + 43, 40, Digits(score, 6));
  Bar(PanelX + 40, 56, PanelX + 92, 71);
  OutTextXY(PanelX + 59, 60, Digits(lines, 4));
}
