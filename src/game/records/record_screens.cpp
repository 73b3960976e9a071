// SPDX-License-Identifier: GPL-2.0-or-later
// The record columns at both sides of the menu, the test whether a round's
// result enters its table, and the entry of the new holder's name.
#include "game/records/record_screens.h"

#include <string>

#include "game/round.h"
#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/base/shown_numbers.h"
#include "platform/pc/pc.h"
#include "game/records/records.h"
#include "game/shell/boss.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "texts/texts.h"

namespace {

PString Ascii(const std::string& s) { return PString(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

void TableTextStyle() {
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(1, 1, 1, 1);
}

// The tick of a row being written: sounds only as long as these three calls.
void Tick(int hz) {
  ToneOn(static_cast<uint16_t>(SoundOn * hz));
  WaitMs(0);
  ToneOff();
}

int16_t RowY(int16_t n) {
  return static_cast<int16_t>(9 * n + 8);
}

}  // namespace

PString TimeText(int32_t v) {
  return Ascii(shown::Time(v));
}

PString ScoreText(int32_t points) {
  return Ascii(shown::Score(points));
}

void ShowTimeRecords() {
  TableTextStyle();
  OpenBox(2, 0, 0, 100, 199);
  SetColor(0);
  for (const texts::Placed& l : texts::Shown().records.times) OutTextXY(l.x, l.y, l.text);
  for (int16_t n = 20; n >= 1; --n) {
    PString time = TimeText(TimeRecords[n].Value);
    OutTextXY(1, RowY(n), TimeRecords[n].Name);
    Tick(50 * n + 50);
    OutTextXY(54, RowY(n), time);
  }
}

void ShowScoreRecords() {
  TableTextStyle();
  OpenBox(2, 219, 0, 319, 199);
  SetColor(0);
  for (const texts::Placed& l : texts::Shown().records.scores) OutTextXY(l.x, l.y, l.text);
  for (int16_t n = 20; n >= 1; --n) {
    OutTextXY(220, RowY(n), ScoreRecords[n].Name);
    Tick(50 * n + 100);
    OutTextXY(282, RowY(n), ScoreText(ScoreRecords[n].Value));
  }
}

void InsertRecord(OneBased<RecordEntry, 20>& table, int16_t p, int32_t value) {
  for (int16_t i = 20; i >= p + 1; --i) table[i] = table[i - 1];  // the old entry 20 is lost
  table[p].Value = value;
  table[p].Name = PString();
}

namespace {

// The holder's name is at most 14 characters; the typed one never reaches that.
PString First14(const PString& s) {
  return PString(s.bytes, s.length > 14 ? 14 : s.length);
}

// The two tables, by their numbers in pc.h's RecordSaved.
enum class Table : uint8_t { Times = 1, Scores = 2 };

// A result offered to its table goes below every row it does not beat (a
// shorter time beats a longer one, more points fewer), an equal one
// included: the older holder keeps the higher place. Below the 20th it
// enters nothing.
void Offer(Table table, int32_t value) {
  const bool times = table == Table::Times;
  OneBased<RecordEntry, 20>& rows = times ? TimeRecords : ScoreRecords;
  int16_t j = 20;
  while (j > 0 && (times ? rows[j].Value > value : rows[j].Value < value)) --j;
  if (j == 20) return;
  int16_t p = static_cast<int16_t>(j + 1);
  InsertRecord(rows, p, value);
  // Called by name, not through a pointer: drawing a table waits (its
  // ticks), and the page's build lets no call through a pointer lead to a wait.
  if (times)
    ShowTimeRecords();
  else
    ShowScoreRecords();
  PlayFanfare(30);
  rows[p].Name = First14(EnterName(p, times ? 0 : 219));
  SaveRecords();
  RecordSaved(static_cast<uint8_t>(table), static_cast<uint8_t>(p));
}

}  // namespace

void OfferRecord() {
  // Over midnight the clock starts again from 0; the difference is taken
  // across it, so such a round gets its true time and not a negative one.
  if (GameMode == SpeedGame && Lines > 19) Offer(Table::Times, ClockDifference(ClockNow, StartTime));
  if (GameMode == ScoreGame) Offer(Table::Scores, Score);
}

PString EnterName(int16_t row, int16_t column) {
  SetFillStyle(SolidFill, 3);
  SetColor(2);
  int16_t x1 = static_cast<int16_t>(column + 1), x2 = static_cast<int16_t>(column + 55);
  int16_t y1 = static_cast<int16_t>(9 * row + 10), y2 = static_cast<int16_t>(9 * row + 18);
  Bar(x1, y1, x2, y2);
  PString text;
  ShowingScreen(Screen::Name);
  do {
    LastKey = ReadKeyByte();           // keys only: the mouse is not read here
    if (LastKey == 27) BossScreen(2);  // comes back only with Enter, which ends the entry
    if (LastKey >= 32 && LastKey <= 250 && text.length < 9) text.Append(LastKey);
    if (LastKey == 8 && text.length > 0) text.bytes[--text.length] = 0;
    // Every key draws the field again, even one that changed nothing.
    Bar(x1, y1, x2, y2);
    OutTextXY(static_cast<int16_t>(column + 2), RowY(row), text);
  } while (LastKey != 13);
  return text;
}
