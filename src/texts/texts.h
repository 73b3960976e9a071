// SPDX-License-Identifier: GPL-2.0-or-later
// What the game's screens say, screen by screen, with where each text goes:
// one table per screen, so that the words can be read, checked and put in
// another language in one place while the code that draws them stays as it
// is. The texts are code page 866 bytes, as the screens draw them.
#pragma once

#include <cstdint>

#include "platform/base/one_based.h"
#include "platform/base/pstring.h"

namespace texts {

// A text and the point OutTextXY writes it at.
struct Placed {
  int16_t x, y;
  PString text;
};

// Six large lines, each centred by the title's own rule.
struct TitleScreen {
  OneBased<PString, 6> lines;
};

struct MenuScreen {
  // The middle column above the two selectors.
  Placed heading[7];
  // The names the two selectors show: the ranks 1..12, then the debuts as
  // 13..24 (a debut's value + 12).
  OneBased<PString, 24> names;
};

struct InstructionsScreen {
  // The lines break where the column ends, hyphens and blanks as they stand.
  Placed lines[17];
};

// The round's panel: x counts from the panel's left edge, which moves to
// whichever side the game being played leaves free.
struct RoundScreen {
  Placed time, score, lines, hint, you;
};

// The two tables' headings, two lines each.
struct RecordScreens {
  Placed times[2], scores[2];
};

// The text screen Esc shows: a prompt after a mistyped command, its lines
// written from the top, the last one waiting for more.
struct BossScreen {
  PString lines[3];
  PString prompt;
};

struct Farewell {
  PString line;  // written on the text screen as the program ends
};

// Everything the screens say.
struct Face {
  TitleScreen title;
  MenuScreen menu;
  InstructionsScreen instructions;
  RoundScreen round;
  RecordScreens records;
  BossScreen boss;
  Farewell farewell;
};

// The face the screens draw: the game's own words.
const Face& Shown();

}  // namespace texts
