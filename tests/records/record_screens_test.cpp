// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/records/record_screens.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "game/round.h"
#include "platform/graphics/graph.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "platform/pc/video.h"
#include "records/record_dir.h"
#include "game/records/records.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"
#include "support/scripted.h"

namespace {

using Table = OneBased<RecordEntry, 20>;

// The seed is fixed at 7, so whatever draws on the random generator goes the same way on every
// run.
MachineSetup QuietSeeded() {
  MachineSetup s = Quiet();
  s.seed_given = true;
  s.seed = 7;
  return s;
}

// The main screen as StartUp leaves it, then `then`, fed by `script`.
int OnMainScreen(const std::vector<const char*>& script, const std::function<void()>& then) {
  // Many tests in this process start the program up, so the graph library is reset first and no
  // font, colour or mode set by an earlier test carries over into this one.
  ResetGraphLibrary();
  return RunWithScript(
      script,
      [&] {
        StartUp();
        then();
      },
      QuietSeeded());
}

// The value counts hundredths of a second: 6754 is one minute (6000), 7 seconds (700) and 54
// hundredths. Minutes are padded to two places but not cut, so 6000000 gives a text ten characters
// long.
TEST(TimeText, MinutesPaddedWithASpaceSecondsAndHundredthsWithZeros) {
  struct Case {
    int32_t v;
    const char* text;
  } cases[] = {{6754, " 1:07.54"},    {5, " 0:00.05"},        {61234, "10:12.34"},
               {600000, "100:00.00"}, {0, " 0:00.00"},        {5999, " 0:59.99"},
               {6000, " 1:00.00"},    {59999, " 9:59.99"},    {6700, " 1:07.00"},
               {20699, " 3:26.99"},   {6000000, "1000:00.00"}};
  for (const Case& c : cases) EXPECT_EQ(TimeText(c.v).View(), c.text) << c.v;
}

// Six is the least width, not a limit: 1234567 comes out in full. INT32_MIN is among the cases
// because its negation does not fit in 32 bits, which breaks a conversion that first drops the
// sign.
TEST(ScoreText, RightAlignedInSixLongerInFullNegativeWithItsSign) {
  struct Case {
    int32_t v;
    const char* text;
  } cases[] = {{0, "     0"},        {501, "   501"}, {10500, " 10500"},         {123456, "123456"},
               {1234567, "1234567"}, {-5, "    -5"},  {INT32_MIN, "-2147483648"}};
  for (const Case& c : cases) EXPECT_EQ(ScoreText(c.v).View(), c.text) << c.v;
}

TEST(InsertRecord, ShiftsTheLowerEntriesDownAndLosesTheLast) {
  Table t;
  for (int i = 1; i <= 20; ++i) t[i] = {Text(std::to_string(i).c_str()), i * 10};
  // Entry 3, value 30, moves to place 4 and so on down to entry 19, value 190, which becomes the
  // 20th; the old 200 falls off the end. The new entry has its value but an empty name, to be
  // filled in by the caller.
  InsertRecord(t, 3, 25);
  EXPECT_EQ(t[2].Value, 20);
  EXPECT_EQ(t[3].Value, 25);
  EXPECT_EQ(t[3].Name.length, 0);
  EXPECT_EQ(t[4].Value, 30);
  EXPECT_EQ(t[4].Name.View(), "3");
  EXPECT_EQ(t[20].Value, 190);  // the old 20th is gone
  // At the last place nothing shifts and just entry 20 is replaced. A -1 below 180 also shows that
  // the place is taken as given: finding the right one is the caller's part.
  InsertRecord(t, 20, -1);
  EXPECT_EQ(t[19].Value, 180);
  EXPECT_EQ(t[20].Value, -1);
}

using RecordScreens = RecordDirTest;

// Both columns drawn by hand at the places the rules give, for comparison.
void DrawColumnsByHand() {
  // Everything is spelled out in plain numbers rather than taken from the code under test, so a
  // wrong position there cannot cancel out here. The columns span x 0 to 100 and 219 to 319.
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(1, 1, 1, 1);
  SetFillStyle(SolidFill, 2);
  Bar(0, 0, 100, 198);  // an OpenBox of odd height leaves its last row as it was
  Bar(219, 0, 319, 198);
  SetColor(0);
  OutTextXY(17, 0, "Рекордсмены"_cp866);
  OutTextXY(20, 8, "по времени"_cp866);
  OutTextXY(237, 0, "Рекордсмены"_cp866);
  OutTextXY(240, 8, "по очкам"_cp866);
  // Each entry takes nine pixel rows: the text of entry 1 starts at y 17, that of entry 20 at y
  // 188. Scores start further into their column than times (63 pixels against 54), being six
  // characters wide where a time has eight.
  for (int16_t n = 1; n <= 20; ++n) {
    OutTextXY(1, 9 * n + 8, TimeRecords[n].Name);
    OutTextXY(54, 9 * n + 8, TimeText(TimeRecords[n].Value));
    OutTextXY(220, 9 * n + 8, ScoreRecords[n].Name);
    OutTextXY(282, 9 * n + 8, ScoreText(ScoreRecords[n].Value));
  }
}

TEST_F(RecordScreens, TheColumnsHoldTheTablesAtTheirPlacesAndLeaveTheMenuAlone) {
  OnMainScreen({}, [] {
    for (int i = 1; i <= 20; ++i) {
      // Names alternate between wide Latin letters and Cyrillic, and in the score table between 14
      // characters, a full name, and none.
      TimeRecords[i] = {i % 2 ? Text("Mm Ww") : "Щукин"_cp866, 6000 * i + 99};
      ScoreRecords[i] = {i % 2 ? Text("wide name 14ch") : Text(""), 100000 - 1000 * i};
    }
    // Taken before either column is drawn, this copy is what the middle of the screen must still
    // look like afterwards.
    uint8_t menu[kVideoBytes];
    std::memcpy(menu, VideoMemory, sizeof menu);
    ShowTimeRecords();
    ShowScoreRecords();
    EXPECT_EQ(Graph.colour, 0);
    EXPECT_EQ(Graph.font, SmallFont);
    EXPECT_EQ(Graph.mx, 1);
    EXPECT_EQ(Graph.dx, 1);
    uint8_t shown[kVideoBytes];
    // The hand drawing goes onto the live screen over the columns, so what they showed has to be
    // copied first. From here on GetPixel reads the hand-drawn picture and `shown` the real one.
    std::memcpy(shown, VideoMemory, sizeof shown);
    DrawColumnsByHand();
    auto pixel = [](const uint8_t* v, int x, int y) {
      // A byte holds four pixels of two bits, the leftmost in the highest bits. For x = 5, x & 3
      // is 1, so the shift is 4 and bits 5 and 4 are taken.
      return (v[PixelOffset(x, y)] >> (6 - 2 * (x & 3))) & 3;
    };
    int differ = 0, menu_changed = 0;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 320; ++x) {
        if (x <= 100 || x >= 219) {
          differ += pixel(shown, x, y) != GetPixel(x, y);
          // The count is 1 at a differing pixel just once, at the first of them, since the next
          // one makes it 2. One message comes out instead of thousands.
          if (differ == 1 && pixel(shown, x, y) != GetPixel(x, y))
            ADD_FAILURE() << "first difference at " << x << "," << y << ": " << pixel(shown, x, y)
                          << " drawn, " << GetPixel(x, y) << " by hand";
        } else {
          menu_changed += pixel(shown, x, y) != pixel(menu, x, y);
        }
      }
    EXPECT_EQ(differ, 0);
    EXPECT_EQ(menu_changed, 0);
  });
}

// The speaker's changes after position `from` of the log.
std::vector<SpeakerChange> ChangesSince(std::size_t from) {
  // A copy, not a view: the log goes on growing while the next column is drawn. `from` is a size
  // read earlier, so it cannot lie past the end.
  const auto& log = ScriptSpeakerLog();
  return {log.begin() + static_cast<long>(from), log.end()};
}

TEST_F(RecordScreens, EachRowTicksAtItsOwnPitchFromEntry20Up) {
  OnMainScreen({}, [] {
    SoundOn = 1;
    std::size_t from = ScriptSpeakerLog().size();
    ShowTimeRecords();
    std::vector<SpeakerChange> time = ChangesSince(from);
    from = ScriptSpeakerLog().size();
    ShowScoreRecords();
    std::vector<SpeakerChange> score = ChangesSince(from);
    // Twenty rows, each switching the speaker on and off, make 40 changes. More may come before
    // them, which is why the rows are counted back from the end.
    ASSERT_GE(time.size(), 40u);
    ASSERT_GE(score.size(), 40u);
    // The last 40 changes are the rows' ticks, entry 20 first; each lasts no time.
    for (int k = 0; k < 20; ++k) {
      // For k = 0 this is entry 20, at 1050 Hz in the time column and 1100 Hz in the score column;
      // k = 19 is entry 1, at 100 and 150 Hz.
      int n = 20 - k;
      const SpeakerChange* t = &time[time.size() - 40 + 2 * k];
      const SpeakerChange* s = &score[score.size() - 40 + 2 * k];
      EXPECT_TRUE(t[0].on);
      EXPECT_EQ(t[0].hz, 50 * n + 50);
      EXPECT_FALSE(t[1].on);
      EXPECT_EQ(t[1].us, t[0].us);
      EXPECT_TRUE(s[0].on);
      EXPECT_EQ(s[0].hz, 50 * n + 100);
      EXPECT_FALSE(s[1].on);
    }

    // With the sound off the log may still gain entries, but none that switches the speaker on.
    SoundOn = 0;
    from = ScriptSpeakerLog().size();
    ShowTimeRecords();
    ShowScoreRecords();
    for (const SpeakerChange& c : ChangesSince(from)) EXPECT_FALSE(c.on);
  });
}

// Name entry on the main screen, `count` times in turn, in row `row` of the
// table at `column`. One start-up a test: the script's keys come after it.
std::vector<std::string> Entered(const std::vector<const char*>& script, int count = 1,
                                 int* keys_left = nullptr, int16_t row = 3, int16_t column = 0) {
  std::vector<std::string> names;
  std::vector<const char*> lines = {"wait 2000"};
  lines.insert(lines.end(), script.begin(), script.end());
  OnMainScreen(lines, [&] {
    for (int k = 0; k < count; ++k) {
      // The name is copied into a string of its own within this statement, because the PString
      // that EnterName returns is gone at its end.
      names.emplace_back(EnterName(row, column).View());
      EXPECT_EQ(LastKey, 13);
    }
    WaitMs(500);  // the rest of the script arrives
    if (keys_left) *keys_left = KeysInBuffer();
  });
  return names;
}

using Names = std::vector<std::string>;

TEST_F(RecordScreens, EnterNameTakesNineCharactersAndEndsOnEnter) {
  int left = -1;
  // The Cyrillic name is compared in code page 866, where each letter is one byte, so it counts as
  // six characters. The waits let each entry use up its keys before the next ones arrive.
  EXPECT_EQ(Entered({"key Enter", "wait 10", "type Ann", "key Enter", "wait 10", "type ABCDEFGHIJ",
                     "key Enter", "wait 10", "type Щука Ё", "key Enter", "wait 10", "type ab",
                     "key Enter", "type cd"},
                    5, &left),
            (Names{"", "Ann", "ABCDEFGHI", Utf8ToCp866("Щука Ё"), "ab"}));  // the tenth is ignored
  EXPECT_EQ(left, 2);  // what comes after Enter is not read
}

TEST_F(RecordScreens, EnterNameBackspaceRemovesTheLastAndDoesNothingOnEmpty) {
  // Both ways to an empty field are tried: two Backspaces before anything is typed, and four after
  // three letters. The "z" that follows shows that the length did not go below zero.
  EXPECT_EQ(
      Entered({"key Backspace", "key Backspace", "type ab", "key Backspace", "key Enter", "wait 10",
               "type abc", "key Backspace x3", "key Backspace", "type z", "key Enter"},
              2),
      (Names{"a", "z"}));
}

TEST_F(RecordScreens, EnterNameTakesAnExtendedKeysScanCodeAsACharacter) {
  // Up, F9 and Left have the scan codes 0x48, 0x43 and 0x4B, which are the letters H, C and K; F1
  // has 0x3B, the semicolon.
  EXPECT_EQ(Entered({"key Up", "key F9", "key Left", "key Enter", "key F1", "key Enter"}, 2),
            (Names{"HCK", ";"}));
}

TEST_F(RecordScreens, EnterNameLeavesOutBytesBelow32AndAbove250) {
  std::vector<const char*> script = {"type a"};
  // The script holds bare pointers into these strings, so they must stay in place for the whole
  // run. Pointers are taken only once the list is complete, as a growing vector would move the
  // strings. The clearing serves a repeated run of the test.
  static std::vector<std::string> lines;
  lines.clear();
  // Backspace (8), Enter (13) and Esc (27) are left out because they act on the entry instead of
  // being ignored.
  for (int b = 0; b <= 31; ++b)
    if (b != 8 && b != 13 && b != 27) lines.push_back("byte " + std::to_string(b));
  for (int b = 251; b <= 255; ++b) lines.push_back("byte " + std::to_string(b));
  lines.push_back("byte 32");
  lines.push_back("byte 250");
  for (std::size_t k = 0; k < lines.size(); ++k) {
    script.push_back(lines[k].c_str());
    if (k % 10 == 9) script.push_back("wait 10");  // the buffer holds 15 presses
  }
  script.push_back("wait 10");
  script.push_back("key Enter");
  // Of all these bytes just the two at the bounds, 32 and 250, join the "a".
  EXPECT_EQ(Entered(script), Names{"a \xFA"});
}

TEST_F(RecordScreens, EscOpensTheBossScreenAndEnterThereEndsTheEntryAtOnce) {
  int left = -1;
  Names names = Entered(
      {"type Bo", "key Esc", "wait 10", "type xy", "key Enter", "wait 10", "type z", "key Enter"},
      1, &left, 5, 219);
  // The keys typed at the prompt do not reach the name; Enter there ends the entry.
  EXPECT_EQ(names, Names{"Bo"});
  // The "z" and the Enter after it are still unread.
  EXPECT_EQ(left, 2);
  EXPECT_EQ(CurrentVideoMode, VideoMode::Graphics);
}

TEST_F(RecordScreens, EscThenEscEndsTheProgramFromNameEntry) {
  ResetGraphLibrary();
  int code = RunWithScript(
      {"wait 10", "type Bo", "key Esc", "wait 10", "key Esc"},
      [] {
        StartUp();
        EnterName(1, 0);
        // The second Esc has to end the run inside EnterName, so this line is reached only when it
        // does not.
        ADD_FAILURE() << "name entry returned";
      },
      QuietSeeded());
  EXPECT_EQ(code, 0);
}

TEST_F(RecordScreens, TheFieldShowsOnlyTheTextInColour2OnColour3) {
  OnMainScreen({"wait 2000", "type abc", "key Backspace", "key Enter", "wait 10", "type abc",
                "key Backspace", "key Enter"},
               [&] {
                 for (int16_t column : {0, 219}) {
                   const int16_t row = 7;
                   PString name = EnterName(row, column);
                   EXPECT_EQ(name.View(), "ab");
                   uint8_t shown[kVideoBytes];
                   std::memcpy(shown, VideoMemory, sizeof shown);
                   // The field as it should be: drawn again after Backspace, no trace of the "c".
                   SetFillStyle(SolidFill, 3);
                   // For row 7 the field covers y 73 to 81, while its text is placed at y 71,
                   // where the rows of the table put theirs.
                   Bar(column + 1, 9 * row + 10, column + 55, 9 * row + 18);
                   SetColor(2);
                   OutTextXY(column + 2, 9 * row + 8, Text("ab"));
                   EXPECT_EQ(std::memcmp(shown, VideoMemory, sizeof shown), 0) << column;
                   // A blank field would pass the colour check below, so some pixels of the text
                   // itself are asked for too.
                   int ink = 0;
                   for (int y = 9 * row + 10; y <= 9 * row + 18; ++y)
                     for (int x = column + 1; x <= column + 55; ++x) {
                       int p = GetPixel(x, y);
                       EXPECT_TRUE(p == 2 || p == 3) << x << "," << y;
                       ink += p == 2;
                     }
                   EXPECT_GT(ink, 5);
                 }
               });
}

// The tables before each qualification case: times 1000 i, scores 2100 - 100 i
// with entries 2, 3 and 4 all at 1900.
void SetTables() {
  for (int i = 1; i <= 20; ++i) {
    // Each name carries its old place, so that after an insertion a test can tell which entry
    // moved where.
    TimeRecords[i] = {Text(std::string("t").append(std::to_string(i)).c_str()), 1000 * i};
    ScoreRecords[i] = {Text(std::string("s").append(std::to_string(i)).c_str()),
                       i >= 2 && i <= 4 ? 1900 : 2100 - 100 * i};
  }
}

struct Round {
  int16_t mode;
  int16_t lines;
  int32_t score;
  // Clock times in hundredths of a second; `end` is the smaller one when the round ran past
  // midnight.
  int32_t start, end;
};

// Plays the end of a round: the results set as the round leaves them, then OfferRecord.
int Offer(const Round& r, const std::vector<const char*>& script, int* keys_left = nullptr) {
  // Returns the exit code of the run. The tables and results are set after StartUp, so nothing it
  // does to them matters. If the program ends during the name entry, `keys_left` keeps the value
  // it had.
  return OnMainScreen(script, [&] {
    SetTables();
    GameMode = r.mode;
    Lines = r.lines;
    Score = r.score;
    StartTime = r.start;
    ClockNow = r.end;
    // Cleared, so that a 13 found here later must come from the name entry.
    LastKey = NoKey;
    OfferRecord();
    WaitMs(500);  // the rest of the script arrives
    if (keys_left) *keys_left = KeysInBuffer();
  });
}

// Four key presses: 4 left over means that none was read, 0 that the entry took them all.
const std::vector<const char*> kAnn = {"wait 100", "type Ann", "key Enter"};

std::string Name(const RecordEntry& e) {
  return std::string(e.Name.View());
}

TEST_F(RecordScreens, ATimeEqualToThe20thDoesNotEnter) {
  int left = -1;
  // 120000 - 100000 is 20000, the very value of entry 20; a time has to be lower to get in.
  EXPECT_EQ(Offer({SpeedGame, 20, 0, 100000, 120000}, kAnn, &left), 0);
  EXPECT_EQ(left, 4);  // no name was asked for
  EXPECT_EQ(TimeRecords[20].Value, 20000);
  EXPECT_EQ(Name(TimeRecords[20]), "t20");
  EXPECT_TRUE(Files().empty());  // nor anything saved
}

TEST_F(RecordScreens, ATimeOneHundredthBetterThanThe20thTakesItsPlace) {
  int left = -1;
  EXPECT_EQ(Offer({SpeedGame, 20, 0, 100000, 119999}, kAnn, &left), 0);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(TimeRecords[19].Value, 19000);
  EXPECT_EQ(TimeRecords[20].Value, 19999);
  EXPECT_EQ(Name(TimeRecords[20]), "Ann");
  EXPECT_EQ(LastKey, 13);
  // Twenty pairs of a time and a score entry, 19 bytes each: a length byte, 14 bytes of name and a
  // 4-byte value.
  EXPECT_EQ(ReadBytes().size(), 760u);
}

TEST_F(RecordScreens, ATimeBetterThanEntry1ShiftsAllAndEntry20DropsOut) {
  EXPECT_EQ(Offer({SpeedGame, 23, 0, 5000, 5500}, kAnn), 0);
  EXPECT_EQ(TimeRecords[1].Value, 500);
  EXPECT_EQ(Name(TimeRecords[1]), "Ann");
  for (int i = 2; i <= 20; ++i) {
    EXPECT_EQ(TimeRecords[i].Value, 1000 * (i - 1));
    EXPECT_EQ(Name(TimeRecords[i]), std::string("t").append(std::to_string(i - 1)));
  }
  // Saved: the file holds the new table, and the score table as it was.
  Table time = TimeRecords, score = ScoreRecords;
  // Both tables are copied before this, since LoadRecords overwrites them with what the file
  // holds.
  ASSERT_EQ(ReadBytes().size(), 760u);
  RunWithScript({}, [] { LoadRecords(); });
  ExpectSameTables(TimeRecords, time);
  ExpectSameTables(ScoreRecords, score);
}

TEST_F(RecordScreens, ATimeEqualToAnEntryGoesBelowIt) {
  // The time is 3000, as in entry 3. Whoever was there first stays ahead, so the new one becomes
  // the fourth.
  EXPECT_EQ(Offer({SpeedGame, 20, 0, 0, 3000}, kAnn), 0);
  EXPECT_EQ(Name(TimeRecords[3]), "t3");
  EXPECT_EQ(TimeRecords[4].Value, 3000);
  EXPECT_EQ(Name(TimeRecords[4]), "Ann");
}

TEST_F(RecordScreens, ASpeedRoundWithFewerThan20RowsIsNeverOffered) {
  int left = -1;
  // A time of one hundredth and a score of 99999 would each come first in their table, so the 19
  // rows alone keep the round out.
  EXPECT_EQ(Offer({SpeedGame, 19, 99999, 0, 1}, kAnn, &left), 0);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(TimeRecords[1].Value, 1000);
  EXPECT_TRUE(Files().empty());
}

TEST_F(RecordScreens, ASpeedRoundAcrossMidnightGetsItsTrueTime) {
  // Started at 23:59:50.00, ended at 00:00:05.00: 15 seconds.
  EXPECT_EQ(Offer({SpeedGame, 20, 0, kHundredthsPerDay - 1000, 500}, kAnn), 0);
  EXPECT_EQ(TimeRecords[1].Value, 1000);
  EXPECT_EQ(TimeRecords[2].Value, 1500);
  EXPECT_EQ(Name(TimeRecords[2]), "Ann");
}

TEST_F(RecordScreens, AnEqualScoreGoesBelowAllItsEquals) {
  // Entries 2 to 4 hold 1900, so the new one lands in place 5, and "s5" with its 1600 moves to 6.
  EXPECT_EQ(Offer({ScoreGame, 3, 1900, 0, 0}, kAnn), 0);
  for (int i = 2; i <= 4; ++i) EXPECT_EQ(Name(ScoreRecords[i]), "s" + std::to_string(i));
  EXPECT_EQ(ScoreRecords[5].Value, 1900);
  EXPECT_EQ(Name(ScoreRecords[5]), "Ann");
  EXPECT_EQ(Name(ScoreRecords[6]), "s5");
  EXPECT_EQ(Name(ScoreRecords[20]), "s19");
  EXPECT_EQ(TimeRecords[1].Value, 1000);  // the other table is untouched
}

TEST_F(RecordScreens, AScoreEqualToThe20thDoesNotEnter) {
  int left = -1;
  EXPECT_EQ(Offer({ScoreGame, 0, 100, 0, 0}, kAnn, &left), 0);
  EXPECT_EQ(left, 4);
  EXPECT_EQ(ScoreRecords[20].Value, 100);
  EXPECT_EQ(Name(ScoreRecords[20]), "s20");
  EXPECT_TRUE(Files().empty());
}

TEST_F(RecordScreens, AScoreOneAboveThe20thTakesItsPlace) {
  // No row was cleared here: the 20 rows asked of a speed round do not apply to a score round.
  EXPECT_EQ(Offer({ScoreGame, 0, 101, 0, 0}, kAnn), 0);
  EXPECT_EQ(ScoreRecords[19].Value, 200);
  EXPECT_EQ(ScoreRecords[20].Value, 101);
  EXPECT_EQ(Name(ScoreRecords[20]), "Ann");
}

TEST_F(RecordScreens, EnterAtOnceSavesTheNewEntryWithAnEmptyName) {
  EXPECT_EQ(Offer({ScoreGame, 0, 5000, 0, 0}, {"wait 100", "key Enter"}), 0);
  EXPECT_EQ(ScoreRecords[1].Value, 5000);
  EXPECT_EQ(Name(ScoreRecords[1]), "");
  EXPECT_EQ(Name(ScoreRecords[2]), "s1");
  std::vector<uint8_t> f = ReadBytes();
  ASSERT_EQ(f.size(), 760u);
  // The first time entry takes bytes 0 to 18, so byte 19 is the name length of the first score.
  // Its value starts 15 bytes on, lowest byte first: 5000 is 0x88, then 0x13.
  EXPECT_EQ(f[19], 0);
  EXPECT_EQ(f[19 + 15] | f[19 + 16] << 8, 5000);
}

TEST_F(RecordScreens, EndingTheProgramDuringNameEntryLosesTheEntry) {
  EXPECT_EQ(
      Offer({ScoreGame, 0, 5000, 0, 0}, {"wait 100", "type Bo", "key Esc", "wait 10", "key Esc"}),
      0);
  // The file is written after the name is complete, so a program ended at the second Esc leaves
  // none behind.
  EXPECT_TRUE(Files().empty());
}

TEST_F(RecordScreens, EscDuringEntryThenEnterSavesWhatWasTyped) {
  EXPECT_EQ(
      Offer({ScoreGame, 0, 5000, 0, 0}, {"wait 100", "type Bo", "key Esc", "wait 10", "key Enter"}),
      0);
  EXPECT_EQ(Name(ScoreRecords[1]), "Bo");
  std::vector<uint8_t> f = ReadBytes();
  ASSERT_EQ(f.size(), 760u);
  EXPECT_EQ(f[19], 2);
  EXPECT_EQ(f[20], 'B');
  EXPECT_EQ(f[21], 'o');
}

TEST_F(RecordScreens, AFailedSaveAfterTheEntryEndsWithCode1) {
  // A directory under the file's name makes the save fail even for root, whom file permissions
  // would not stop.
  ASSERT_EQ(mkdir(kRecordFileName, 0755), 0);
  testing::internal::CaptureStderr();
  int code = Offer({ScoreGame, 0, 5000, 0, 0}, kAnn);
  std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  // Searching backwards from position 0 can match at the very start alone, so this asks that the
  // message begin with the text.
  EXPECT_EQ(error.rfind("floksi: the new record is not saved in " + dir_ + "/cgaflk.hit: a directory stands in its place", 0), 0u)
      << error;
}

}  // namespace
