// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/menu.h"

#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "texts/texts.h"

// Draws two columns of twelve labels and moves the choice in each. DrawMenu repaints the whole
// column from Rank and Debut, which are the two items of FieldValue; HandleMenuKey then redraws
// only the labels a key changes, so it relies on that picture still being there.
const OneBased<PString, 24>& NameTable() { return texts::Shown().menu.names; }

namespace {
struct LabelColours {
  int16_t bar, text;
};
// 0: not chosen; 1: chosen, with the focus; 2: chosen, without it.
constexpr LabelColours kLabelState[3] = {{3, 0}, {2, 3}, {1, 2}};
}  // namespace

void DrawSelectorLabel(int16_t value, int16_t field, int16_t state) {
  const LabelColours& c = kLabelState[state];
  int16_t x = field == 1 ? 103 : 160;
  // The debut names follow the twelve rank names: debut 3 reads entry 15.
  const PString& name = NameTable()[field == 1 ? value : value + 12];
  SetFillStyle(SolidFill, c.bar);
  Bar(x, 11 * value + 53, x + 54, 11 * value + 63);
  SetColor(c.text);
  OutTextXY(x + 1, 11 * value + 52, name);
}

void DrawMenu() {
  OpenBox(1, 102, 0, 217, 199);
  OpenBox(0, 105, 0, 214, 195);
  // The small font is already selected on every way here.
  SetUserCharSize(2, 3, 1, 1);
  SetColor(3);
  for (const texts::Placed& l : texts::Shown().menu.heading) OutTextXY(l.x, l.y, l.text);
  for (int16_t v = 12; v >= 1; --v) DrawSelectorLabel(v, 2, 0);
  // Both choices are drawn without the focus, whatever SelectedField holds; the focus colours
  // appear with the first arrow key.
  DrawSelectorLabel(Debut, 2, 2);
  for (int16_t v = 12; v >= 1; --v) DrawSelectorLabel(v, 1, 0);
  DrawSelectorLabel(Rank, 1, 2);
}

void HandleMenuKey() {
  int16_t f = SelectedField;
  if (LastKey == 72 || LastKey == 80) {
    // The click lasts exactly as long as the old label takes to draw.
    ToneOn(static_cast<uint16_t>((FieldValue[f] * 35 + 50) * SoundOn));
    DrawSelectorLabel(FieldValue[f], f, 0);
    ToneOff();
    FieldValue[f] = static_cast<int16_t>(FieldValue[f] + (LastKey == 72 ? -1 : 1));
    // The choice wraps round: with a maximum of 12, a step down from 12 gives 13 and then 1, a
    // step up from 1 gives 0 and then 12.
    if (FieldValue[f] > FieldMax[f]) FieldValue[f] = 1;
    if (FieldValue[f] < 1) FieldValue[f] = FieldMax[f];
    DrawSelectorLabel(FieldValue[f], f, 1);
  } else if (LastKey == 75 || LastKey == 77) {
    DrawSelectorLabel(FieldValue[f], f, 2);
    // Swaps 1 and 2.
    SelectedField = static_cast<int16_t>(3 - SelectedField);
    DrawSelectorLabel(FieldValue[SelectedField], SelectedField, 1);
  }
}
