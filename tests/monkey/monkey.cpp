// SPDX-License-Identifier: GPL-2.0-or-later
#include "monkey/monkey.h"
#include "monkey/invariants.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

// The sanitizer's death callback exists only when the sanitizer is linked in;
// the header is there either way, so ask the compiler which build this is.
#if defined(__SANITIZE_ADDRESS__)
#define FLOKSI_MONKEY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLOKSI_MONKEY_SANITIZED 1
#endif
#endif
#if defined(FLOKSI_MONKEY_SANITIZED) && defined(__has_include)
#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define FLOKSI_MONKEY_HAS_SANITIZER_HEADER 1
#endif
#endif

#include "game/pieces.h"
#include "game/round.h"
#include "game/well.h"
#include "platform/graphics/graph.h"
#include "hosts/script/host_script.h"
#include "replay/recorder.h"
#include "replay/playback.h"
#include "hosts/script/verify.h"
#include "platform/pc/keys.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "game/records/records.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"

void MonkeyCounts::Add(const MonkeyCounts& o) {
  events += o.events;
  keys += o.keys;
  bytes += o.bytes;
  mouse += o.mouse;
  waits += o.waits;
  polls += o.polls;
  round_polls += o.round_polls;
  trial_moments += o.trial_moments;
  virtual_ms += o.virtual_ms;
  runs += o.runs;
  quits += o.quits;
  boss_exits += o.boss_exits;
  ran_out += o.ran_out;
  titles += o.titles;
  menus += o.menus;
  instructions += o.instructions;
  boss_screens += o.boss_screens;
  speed_rounds += o.speed_rounds;
  score_rounds += o.score_rounds;
  name_entries += o.name_entries;
  rounds_ended += o.rounds_ended;
  rows_cleared += o.rows_cleared;
  speed_wins += o.speed_wins;
  if (o.best_score > best_score) best_score = o.best_score;
  saves += o.saves;
  loads_of_saved += o.loads_of_saved;
}

std::string CountsLine(const MonkeyCounts& c) {
  char line[800];
  std::snprintf(line, sizeof line,
                "%llu events (%llu keys, %llu bytes, %llu mouse, %llu waits), %llu polls "
                "(%llu in rounds), %llu s virtual; %llu starts (%llu quit, %llu boss Esc, %llu ran "
                "out, %llu read a saved file); visits: %llu title, %llu menu, %llu instructions, "
                "%llu boss, %llu speed rounds, %llu score rounds, %llu name entry, %llu saves; "
                "%llu rounds ended, %llu rows cleared, %llu speed games won, best score %lld; "
                "%llu commands during a trial",
                (unsigned long long)c.events, (unsigned long long)c.keys,
                (unsigned long long)c.bytes, (unsigned long long)c.mouse,
                (unsigned long long)c.waits, (unsigned long long)c.polls,
                (unsigned long long)c.round_polls, (unsigned long long)(c.virtual_ms / 1000),
                (unsigned long long)c.runs, (unsigned long long)c.quits,
                (unsigned long long)c.boss_exits, (unsigned long long)c.ran_out,
                (unsigned long long)c.loads_of_saved, (unsigned long long)c.titles,
                (unsigned long long)c.menus, (unsigned long long)c.instructions,
                (unsigned long long)c.boss_screens, (unsigned long long)c.speed_rounds,
                (unsigned long long)c.score_rounds, (unsigned long long)c.name_entries,
                (unsigned long long)c.saves, (unsigned long long)c.rounds_ended,
                (unsigned long long)c.rows_cleared, (unsigned long long)c.speed_wins,
                (long long)c.best_score,
                (unsigned long long)c.trial_moments);
  return line;
}

namespace {

// Thrown from the poll observer or the command source, through the game, when
// an invariant breaks; caught around RunScripted.
struct MonkeyFault {
  std::string what;
};

enum class Screen { Start, Title, Menu, Instructions, Boss, Round, NameEntry, Other };

constexpr unsigned kWatchdogSeconds = 60;

// The seed being played. The observer is a plain function, and the crash
// report must find the seed without help, so this is global.
struct Play {
  uint32_t seed = 0;
  uint64_t run = 0;
  uint64_t event = 0;
  MonkeyCounts* counts = nullptr;
  bool polled = false;        // the observer was called in this start
  uint64_t last_poll_us = 0;  // virtual time of the last poll
  bool in_round = false;      // a round's poll was seen since RoundOver was last seen set
  uint64_t saves_this_run = 0;
  // The well as last checked: unchanged, it needs no second look.
};
Play P;

char ReplayFormat[256] = "seed %u";

[[noreturn]] void Fail(const char* format, ...) {
  char what[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, format, args);
  va_end(args);
  char where[200];
  std::snprintf(where, sizeof where, "seed %u, start %llu, event %llu, at %.1f ms virtual: ",
                P.seed, (unsigned long long)P.run, (unsigned long long)P.event,
                ScriptNowUs() / 1000.0);
  throw MonkeyFault{std::string(where) + what};
}

void OnPoll() {
  ++P.counts->polls;
  P.polled = true;
  P.last_poll_us = ScriptNowUs();
  if (std::string broken = BrokenMenuRule(); !broken.empty()) Fail("%s", broken.c_str());
  if (RoundOver) {
    if (P.in_round) {
      ++P.counts->rounds_ended;
      P.counts->rows_cleared += static_cast<uint64_t>(Lines);
      if (GameMode == SpeedGame && Lines > 19) ++P.counts->speed_wins;
      if (Score > P.counts->best_score) P.counts->best_score = Score;
    }
    P.in_round = false;
    return;
  }
  if (!P.in_round) {
    P.in_round = true;
    if (GameMode == SpeedGame)
      ++P.counts->speed_rounds;
    else if (GameMode == ScoreGame)
      ++P.counts->score_rounds;
    else
      Fail("a round in game mode %d", GameMode);
  }
  ++P.counts->round_polls;
  if (std::string broken = BrokenRoundRule(); !broken.empty()) Fail("%s", broken.c_str());
}

void OnSaveStep(const char* step) {
  if (std::strcmp(step, "saved") == 0) {
    ++P.counts->saves;
    ++P.saves_this_run;
  }
}

// Every key the scripts can name, function and cursor keys with every modifier.
const std::vector<BiosKey>& NamedKeys() {
  static const std::vector<BiosKey> keys = [] {
    std::vector<std::string> names = {"Esc", "Enter", "Space", "Backspace", "Tab",
                                      "Home", "End", "PgUp", "PgDn", "Up",
                                      "Down", "Left", "Right", "Ins", "Del"};
    for (const char* m : {"", "Shift+", "Ctrl+", "Alt+"})
      for (int n = 1; n <= 12; ++n) names.push_back(std::string(m) + "F" + std::to_string(n));
    for (char ch = 'a'; ch <= 'z'; ++ch) {
      names.push_back(std::string("Alt+") + ch);
      names.push_back(std::string("Ctrl+") + ch);
    }
    for (char d = '0'; d <= '9'; ++d) names.push_back(std::string("Alt+") + d);
    std::vector<BiosKey> out;
    for (const std::string& n : names) {
      BiosKey k;
      if (!KeyByName(n, k)) throw MonkeyFault{"KeyByName does not know \"" + n + "\""};
      out.push_back(k);
    }
    return out;
  }();
  return keys;
}

BiosKey Named(const char* name) {
  BiosKey k;
  if (!KeyByName(name, k)) throw MonkeyFault{std::string("KeyByName does not know ") + name};
  return k;
}

// What a stream does next; each screen has its own mix of these.
enum Action {
  kHome, kPgUp, kUp, kDown, kLeft, kRight, kF1, kF2, kF3, kF9, kF10, kSpace, kEnter, kEsc,
  kBackspace, kAltD, kQuit, kLetter, kAnyByte, kAnyNamed, kAnyExtended, kMouseMove,
  kMouseButton, kTinyWait, kShortWait, kLongWait, kActionCount
};

struct Weight {
  Action action;
  unsigned weight;
};

// A round's noise besides the planned pieces: mostly the round's own keys,
// Space often; Esc rarely, as it leads to the boss screen, whose Esc ends all.
const std::vector<Weight> kRoundMix = {
    {kHome, 140}, {kPgUp, 140}, {kUp, 120},     {kF1, 60},       {kF2, 60},
    {kF10, 20},   {kF9, 10},    {kSpace, 90},   {kShortWait, 280}, {kLongWait, 30},
    {kAnyNamed, 20}, {kAnyByte, 20}, {kAnyExtended, 5}, {kMouseMove, 4}, {kMouseButton, 2},
    {kEsc, 1}};
// F1 and F2 often, so rounds come; the arrows move the fields (a higher rank
// makes rounds quicker); the quit keys rarely.
const std::vector<Weight> kMenuMix = {
    {kF1, 100},     {kF2, 120},       {kF3, 50},        {kUp, 50},         {kDown, 50},
    {kLeft, 40},    {kRight, 40},     {kMouseMove, 60}, {kMouseButton, 25}, {kShortWait, 150},
    {kLongWait, 20}, {kAnyNamed, 40}, {kAnyByte, 50},   {kAnyExtended, 10}, {kF9, 15},
    {kEnter, 10},   {kSpace, 10},     {kEsc, 15},       {kQuit, 25}};
// Mostly Enter, back to where the boss came; Esc here ends the program.
const std::vector<Weight> kBossMix = {{kEnter, 550},   {kEsc, 60},     {kLetter, 150},
                                      {kAnyByte, 100}, {kAnyNamed, 80}, {kShortWait, 80}};
const std::vector<Weight> kInstructionsMix = {
    {kSpace, 200},   {kLetter, 200},  {kAnyNamed, 150},   {kAnyByte, 150}, {kEsc, 15},
    {kEnter, 60},    {kAltD, 20},     {kF9, 30},          {kShortWait, 100}, {kAnyExtended, 30},
    {kMouseMove, 10}, {kMouseButton, 5}};
const std::vector<Weight> kNameMix = {{kLetter, 400},  {kBackspace, 100}, {kEnter, 100},
                                      {kAnyByte, 100}, {kAnyNamed, 80},   {kEsc, 8},
                                      {kShortWait, 60}, {kAnyExtended, 20}, {kMouseButton, 5}};
const std::vector<Weight> kTitleMix = {{kLetter, 300}, {kAnyNamed, 300}, {kAnyByte, 200},
                                       {kShortWait, 200}, {kMouseMove, 20}};
// Moments the screen cannot be told (a pause inside a screen): anything
// but the quit keys, so the quits stay as rare as the menu makes them.
const std::vector<Weight> kOtherMix = {
    {kF1, 50},       {kF2, 50},        {kF3, 30},        {kUp, 40},       {kDown, 40},
    {kLeft, 30},     {kRight, 30},     {kSpace, 50},     {kEnter, 50},    {kLetter, 100},
    {kAnyByte, 60},  {kAnyNamed, 60},  {kMouseMove, 30}, {kMouseButton, 10}, {kShortWait, 200},
    {kLongWait, 20}, {kEsc, 3}};

class MonkeySource : public CommandSource {
 public:
  MonkeySource(std::mt19937& rng, uint64_t events) : rng_(rng), left_(events) {}

  bool Exhausted() const { return left_ == 0; }

  // Called at the start of every run of the program.
  void NewRun() {
    last_ = Screen::Start;
    plan_.clear();
    held_ = 0;
  }

  bool Next(ScriptCommand& c) override {
    if (left_ == 0) return false;
    --left_;
    ++P.event;
    ++P.counts->events;
    if ((P.event & 1023) == 0) alarm(kWatchdogSeconds);

    // Commands given at the same moment, with no poll between, find the
    // program where the first found it: it has not run since.
    Screen s = last_;
    if (ScriptNowUs() != last_us_ || P.counts->polls != last_polls_ || s == Screen::Start) {
      s = Classify();
      last_us_ = ScriptNowUs();
      last_polls_ = P.counts->polls;
    }
    if (s != last_) {
      CountVisit(s);
      last_ = s;
      plan_.clear();
    }
    // A command taken while a turn or swap is on trial: such moments exist,
    // and no poll may ever see one.
    if (!RoundOver && PieceOnTrial()) ++P.counts->trial_moments;

    c = ScriptCommand{};
    c.line = static_cast<int>(P.event % INT_MAX);
    // Presses into a nearly full buffer are mostly lost; let the program catch up.
    if (KeysInBuffer() >= 12 && Below(5) != 0) {
      Wait(c, 1 + Below(40));
      return true;
    }
    // A held button is let go soon: the boss screen and the menu take a held one again and again.
    if (held_ && Below(3) == 0) {
      ReleaseOne(c);
      return true;
    }
    if (s == Screen::Round) {
      // Once for each piece (the score grows as each one lands): mostly a
      // good place for it, at times just anything; then mostly a wait until
      // it has landed, as keys pressed meanwhile would act on the next one.
      uint64_t round = P.counts->speed_rounds + P.counts->score_rounds;
      if (round != planned_round_ || Score != planned_score_) {
        // The score grows before the landed piece is locked (it is in the
        // well then) and the next one enters; the plan waits for that one,
        // and for the keys still in the buffer to have acted on it.
        if (KeysInBuffer() != 0 || !FitsAt(CurrentShape(), PieceCol, PieceRow)) {
          Wait(c, 5 + Below(25));
          return true;
        }
        planned_round_ = round;
        planned_score_ = Score;
        uint32_t k = Below(20);
        if (k < 18)
          PlanBestPlace();
        else if (k < 19)
          PlanPiece();
        else
          plan_.clear();
      } else if (plan_.empty()) {
        // Waiting for the piece to land, a hand strays over the keyboard:
        // plain bytes do nothing in a round (but for 0, Esc and Space).
        uint32_t k = Below(20);
        if (k < 15) {
          Wait(c, 10 + Below(90));
          return true;
        }
        if (k < 19) {
          Byte(c, static_cast<uint8_t>(Below(256)));
          return true;
        }
      }
    }
    if (!plan_.empty()) {
      Action a = plan_.back();
      plan_.pop_back();
      Act(c, a);
      return true;
    }
    Act(c, Pick(MixFor(s)));
    return true;
  }

 private:
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  // Any way with a piece: a few turns, maybe a mirror or a swap, some steps
  // sideways, mostly a drop, with short pauses between the keys. Kept in
  // reverse, the next step last.
  void PlanPiece() {
    std::vector<Action> steps;
    for (uint32_t n = Below(4); n > 0; --n) steps.push_back(kUp);
    if (Below(5) == 0) steps.push_back(kF1);
    if (Below(10) == 0) steps.push_back(kF2);
    int shift = static_cast<int>(Below(13)) - 6;
    for (int n = shift < 0 ? -shift : shift; n > 0; --n) steps.push_back(shift < 0 ? kHome : kPgUp);
    if (Below(5) != 0) steps.push_back(kSpace);
    SetPlan(steps);
  }

  // The best place for the falling piece as a simple player sees it: with
  // and without a mirror, every number of turns and every column it can
  // reach from where it is, dropped, weighed by PlaceValue. Random play
  // hardly ever fills a row; this clears rows, so the flash, the rows above
  // moving down and the ranks get played, and speed games can reach their
  // twenty rows.
  struct Shape {
    int x[5], y[5];
  };
  static bool FitsAt(const Shape& p, int col, int row) {
    for (int i = 0; i < 5; ++i) {
      int c = col + p.x[i], r = row + p.y[i];
      if (c < 0 || c >= kWellColumns || r < 0 || r >= kWellRows || Well[c][r] != CellEmpty)
        return false;
    }
    return true;
  }
  // How good a place is: low, rows cleared, few holes, and a surface
  // without many steps or deep narrow gaps.
  static long PlaceValue(const Shape& p, int col, int row) {
    constexpr int kTop = 5, kBottom = 29, kLeft = 2, kRight = 14;
    bool filled[kWellColumns][kWellRows] = {};
    for (int c = kLeft; c <= kRight; ++c)
      for (int r = kTop; r <= kBottom; ++r) filled[c][r] = Well[c][r] != CellEmpty;
    long rows = 0;
    for (int i = 0; i < 5; ++i) {
      filled[col + p.x[i]][row + p.y[i]] = true;
      rows += row + p.y[i];
    }
    // The full rows go, the rows above move down.
    int cleared = 0;
    for (int r = kBottom; r >= kTop;) {
      bool full = true;
      for (int c = kLeft; c <= kRight; ++c) full = full && filled[c][r];
      if (!full) {
        --r;
        continue;
      }
      ++cleared;
      for (int k = r; k > kTop; --k)
        for (int c = kLeft; c <= kRight; ++c) filled[c][k] = filled[c][k - 1];
      for (int c = kLeft; c <= kRight; ++c) filled[c][kTop] = false;
    }
    auto at = [&](int c, int r) { return c < kLeft || c > kRight || r > kBottom || filled[c][r]; };
    long row_steps = 0, column_steps = 0, holes = 0, wells = 0;
    for (int r = kTop; r <= kBottom; ++r)
      for (int c = kLeft; c <= kRight + 1; ++c) row_steps += at(c - 1, r) != at(c, r);
    for (int c = kLeft; c <= kRight; ++c) {
      bool roof = false;
      for (int r = kTop; r <= kBottom; ++r) {
        if (r > kTop && at(c, r) != at(c, r - 1)) ++column_steps;
        if (filled[c][r])
          roof = true;
        else if (roof)
          ++holes;
      }
      if (!at(c, kBottom)) ++column_steps;  // an empty cell on the floor is a step too
      int depth = 0;
      for (int r = kTop; r <= kBottom; ++r) {
        if (!filled[c][r] && at(c - 1, r) && at(c + 1, r))
          wells += ++depth;
        else
          depth = 0;
      }
    }
    // The landing height in fifths of a row; the weights were found by trying.
    long height = 5 * (kBottom + 1) - rows;
    return -9 * height + 34 * cleared - 32 * row_steps - 93 * column_steps - 79 * holes -
           34 * wells;
  }
  static Shape CurrentShape() {
    Shape shape;
    for (int i = 0; i < 5; ++i) {
      shape.x[i] = CurrentPiece.cells.x[i + 1];
      shape.y[i] = CurrentPiece.cells.y[i + 1];
    }
    return shape;
  }
  void PlanBestPlace() {
    long best = LONG_MIN;
    bool best_mirror = false;
    int best_turns = 0, best_shift = 0;
    for (bool mirror : {false, true}) {
      // A mirror takes (x, y) to (-x, y); one that does not fit is refused.
      Shape shape = CurrentShape();
      if (mirror) {
        for (int i = 0; i < 5; ++i) shape.x[i] = -shape.x[i];
        if (!FitsAt(shape, PieceCol, PieceRow)) break;
      }
      for (int turns = 0; turns < 4; ++turns) {
        if (turns > 0) {
          // A turn takes (x, y) to (y, -x), and is refused the same way.
          Shape turned;
          for (int i = 0; i < 5; ++i) turned.x[i] = shape.y[i], turned.y[i] = -shape.x[i];
          shape = turned;
          if (!FitsAt(shape, PieceCol, PieceRow)) break;
        }
        for (int dir : {-1, 1}) {
          for (int step = dir < 0 ? 0 : 1; step <= 12; ++step) {
            int col = PieceCol + dir * step;
            if (!FitsAt(shape, col, PieceRow)) break;
            int row = PieceRow;
            while (FitsAt(shape, col, row + 1)) ++row;
            long v = PlaceValue(shape, col, row);
            if (v > best) best = v, best_mirror = mirror, best_turns = turns, best_shift = dir * step;
          }
        }
      }
    }
    std::vector<Action> steps;
    if (best_mirror) steps.push_back(kF1);
    for (int n = 0; n < best_turns; ++n) steps.push_back(kUp);
    for (int n = best_shift < 0 ? -best_shift : best_shift; n > 0; --n)
      steps.push_back(best_shift < 0 ? kHome : kPgUp);
    steps.push_back(kSpace);
    SetPlan(steps);
  }
  void SetPlan(const std::vector<Action>& steps) {
    plan_.clear();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      plan_.push_back(kTinyWait);
      plan_.push_back(*it);
    }
  }

  static Screen Classify() {
    if (!Graph.initialised) return Screen::Start;
    if (CurrentVideoMode == VideoMode::Text) return Screen::Boss;
    if (!RoundOver) return Screen::Round;
    // Inside a poll: the menu is the one screen besides a round that polls.
    if (P.polled && ScriptNowUs() == P.last_poll_us) return Screen::Menu;
    // The other screens wait for a key with the buffer empty, each in its own
    // drawing state; a pause in the middle of some drawing is none of them.
    if (KeysInBuffer() != 0) return Screen::Other;
    if (Graph.colour == 7) return Screen::Instructions;
    if (Graph.colour == 2 && Graph.font == SmallFont && Graph.mx == 1 && Graph.dx == 1 &&
        Graph.my == 1 && Graph.dy == 1)
      return Screen::NameEntry;
    if (Graph.mx == 3 && Graph.my == 3) return Screen::Title;
    return Screen::Other;
  }

  static void CountVisit(Screen s) {
    MonkeyCounts& n = *P.counts;
    switch (s) {
      case Screen::Title: ++n.titles; break;
      case Screen::Menu: ++n.menus; break;
      case Screen::Instructions: ++n.instructions; break;
      case Screen::Boss: ++n.boss_screens; break;
      case Screen::NameEntry: ++n.name_entries; break;
      default: break;  // rounds are counted at their first poll
    }
  }

  static const std::vector<Weight>& MixFor(Screen s) {
    switch (s) {
      case Screen::Round: return kRoundMix;
      case Screen::Menu: return kMenuMix;
      case Screen::Boss: return kBossMix;
      case Screen::Instructions: return kInstructionsMix;
      case Screen::NameEntry: return kNameMix;
      case Screen::Start:
      case Screen::Title: return kTitleMix;
      default: return kOtherMix;
    }
  }

  Action Pick(const std::vector<Weight>& mix) {
    unsigned total = 0;
    for (const Weight& w : mix) total += w.weight;
    unsigned x = Below(total);
    for (const Weight& w : mix) {
      if (x < w.weight) return w.action;
      x -= w.weight;
    }
    return mix.back().action;
  }

  void Press(ScriptCommand& c, BiosKey k) {
    c.kind = ScriptCommand::Key;
    c.keys = {k};
    ++P.counts->keys;
  }
  void Key(ScriptCommand& c, const char* name) { Press(c, Named(name)); }

  // A byte as "type" gives it (a letter's scan code with it) or as "byte" does (none).
  void Byte(ScriptCommand& c, uint8_t b) {
    if (Below(2) == 0) {
      c.kind = ScriptCommand::Type;
      c.keys = {{b, b < 128 ? LetterScan(static_cast<char>(b)) : uint8_t{0}}};
    } else {
      c.kind = ScriptCommand::Byte;
      c.keys = {{b, 0}};
    }
    ++P.counts->bytes;
  }

  void Wait(ScriptCommand& c, uint32_t ms) {
    c.kind = ScriptCommand::Wait;
    c.wait_ms = static_cast<int>(ms);
    ++P.counts->waits;
  }

  void ReleaseOne(ScriptCommand& c) {
    uint16_t b = (held_ & 1) ? 1 : (held_ & 2) ? 2 : 4;
    held_ = static_cast<uint16_t>(held_ & ~b);
    c.kind = ScriptCommand::MouseRelease;
    c.button = b;
    ++P.counts->mouse;
  }

  void Act(ScriptCommand& c, Action a) {
    switch (a) {
      case kHome: Key(c, "Home"); break;
      case kPgUp: Key(c, "PgUp"); break;
      case kUp: Key(c, "Up"); break;
      case kDown: Key(c, "Down"); break;
      case kLeft: Key(c, "Left"); break;
      case kRight: Key(c, "Right"); break;
      case kF1: Key(c, "F1"); break;
      case kF2: Key(c, "F2"); break;
      case kF3: Key(c, "F3"); break;
      case kF9: Key(c, "F9"); break;
      case kF10: Key(c, "F10"); break;
      case kSpace: Key(c, "Space"); break;
      case kEnter: Key(c, "Enter"); break;
      case kEsc: Key(c, "Esc"); break;
      case kBackspace: Key(c, "Backspace"); break;
      case kAltD: Key(c, "Alt+d"); break;
      case kQuit:
        // The capital "Й" typed, or an extended key with its code as scan code.
        if (Below(2) == 0)
          Byte(c, QuitKey);
        else
          Key(c, "Ctrl+F11");
        break;
      case kLetter: {
        // Mostly what a name is made of: Latin and Cyrillic letters, digits, blanks.
        static const char kLatin[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .-";
        uint32_t k = Below(3);
        if (k == 0)
          Byte(c, static_cast<uint8_t>(kLatin[Below(sizeof kLatin - 1)]));
        else if (k == 1)
          Byte(c, static_cast<uint8_t>(128 + Below(48)));  // А..п
        else
          Byte(c, static_cast<uint8_t>(32 + Below(224)));
        break;
      }
      case kAnyByte: Byte(c, static_cast<uint8_t>(Below(256))); break;
      case kAnyNamed: {
        const std::vector<BiosKey>& keys = NamedKeys();
        Press(c, keys[Below(static_cast<uint32_t>(keys.size()))]);
        break;
      }
      case kAnyExtended: Press(c, {0, static_cast<uint8_t>(Below(256))}); break;
      case kMouseMove: {
        // Far enough, most of the time, to pass the menu's thresholds.
        int range = Below(4) == 0 ? 60 : 400;
        c.kind = ScriptCommand::MouseMove;
        c.dx = static_cast<int>(Below(2 * range + 1)) - range;
        c.dy = static_cast<int>(Below(2 * range + 1)) - range;
        ++P.counts->mouse;
        break;
      }
      case kMouseButton: {
        uint16_t b = static_cast<uint16_t>(1u << Below(3));
        if (held_ & b) {
          held_ = static_cast<uint16_t>(held_ & ~b);
          c.kind = ScriptCommand::MouseRelease;
        } else {
          held_ = static_cast<uint16_t>(held_ | b);
          c.kind = ScriptCommand::MousePress;
        }
        c.button = b;
        ++P.counts->mouse;
        break;
      }
      case kTinyWait: Wait(c, 5 + Below(25)); break;
      case kShortWait: Wait(c, 1 + Below(60)); break;
      case kLongWait: Wait(c, 100 + Below(1400)); break;
      case kActionCount: break;
    }
  }

  std::mt19937& rng_;
  uint64_t left_;
  Screen last_ = Screen::Start;
  uint64_t last_us_ = 0, last_polls_ = 0;
  uint64_t planned_round_ = 0;
  int32_t planned_score_ = -1;
  std::vector<Action> plan_;
  uint16_t held_ = 0;
};

MachineSetup RandomSetup(std::mt19937& rng) {
  MachineSetup s;
  s.seed_given = true;
  s.seed = rng();
  // One start in five shortly before midnight, so rounds run across it.
  constexpr uint32_t kDay = 24 * 360000;
  s.start_clock = static_cast<int32_t>(rng() % 5 == 0 ? kDay - 1 - rng() % 12000 : rng() % kDay);
  // Without a parameter the title plays, with the sound on.
  if (rng() % 10 >= 3) s.parameters = {"x"};
  s.mouse = rng() % 10 != 0;
  return s;
}

std::string TextRow(int row) {
  std::string s;
  for (int c = 0; c < kTextColumns; ++c) s += static_cast<char>(TextChar(c, row));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// How a start ended must be one of the program's own ways out.
void CheckExit(int code, MonkeySource& source, MonkeyCounts& n) {
  if (code == 0) {
    if (LastLineBeforeEnd() == "Program terminate normally.") {
      ++n.quits;
      return;
    }
    if (CurrentVideoMode == VideoMode::Text && LastLineBeforeEnd().empty() &&
        TextRow(1) == "C:\\TP\\TPROF>ddir") {
      ++n.boss_exits;
      return;
    }
    Fail("ended with 0, but neither by the quit key nor on the boss screen (last line \"%s\")",
         LastLineBeforeEnd().c_str());
  }
  if (code == 124) {
    if (!source.Exhausted() || !ScriptRanOut()) Fail("ended with 124 while the stream went on");
    ++n.ran_out;
    return;
  }
  if (code == 1) Fail("ended with 1, a record file failure, in a clean directory");
  Fail("ended with exit code %d", code);
}

// Every replay a record left behind plays back to the record it states.
void CheckReplays() {
  static std::set<std::string> verified;
  for (const auto& e : std::filesystem::directory_iterator(kReplayFolder)) {
    std::string path = std::filesystem::absolute(e.path()).string();
    if (!verified.insert(path).second) continue;
    std::string report;
    if (VerifyReplay(path, report) != 0) Fail("a replay does not verify: %s", report.c_str());
  }
}

// After a start the directory holds the record file and the replays'
// folder, or nothing: no half-made file.
void CheckDirectory() {
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    std::string name = e.path().filename().string();
    if (name == kReplayFolder && e.is_directory()) {
      CheckReplays();
      continue;
    }
    if (name != kRecordFileName) Fail("a stray file \"%s\" is left in the directory", name.c_str());
    if (!e.is_regular_file()) Fail("%s is not a regular file", kRecordFileName);
    if (e.file_size() != static_cast<uintmax_t>(kRecordFileBytes))
      Fail("%s has %ju bytes", kRecordFileName, static_cast<uintmax_t>(e.file_size()));
  }
  if (P.saves_this_run > 0 && !std::filesystem::exists(kRecordFileName))
    Fail("a record was saved, but there is no %s", kRecordFileName);
}

void PrintReplay(int fd) {
  char line[512];
  char replay[300];
  std::snprintf(replay, sizeof replay, ReplayFormat, P.seed);
  int n = std::snprintf(line, sizeof line,
                        "\nmonkey: died in seed %u (start %llu, event %llu); replay: %s\n", P.seed,
                        (unsigned long long)P.run, (unsigned long long)P.event, replay);
  if (n > 0) {
    ssize_t ignored = ::write(fd, line, static_cast<std::size_t>(n < (int)sizeof line ? n : (int)sizeof line - 1));
    (void)ignored;
  }
}

// Only while a seed plays: the handlers stay for the rest of the process.
bool Playing = false;

[[maybe_unused]] void OnDeath() {
  if (Playing) PrintReplay(2);
}

// A failed assert in the game aborts; the seed is said first. (snprintf in a
// signal handler is no model of care, but the process is going down anyway.)
void OnAbort(int) {
  if (Playing) PrintReplay(2);
  ::signal(SIGABRT, SIG_DFL);
  ::raise(SIGABRT);
}

void OnAlarm(int) {
  const char msg[] = "\nmonkey: the program took no command for a minute of real time\n";
  ssize_t ignored = ::write(2, msg, sizeof msg - 1);
  (void)ignored;
  OnAbort(0);
}

}  // namespace

void InstallMonkeyCrashReport(const char* replay_format) {
  std::snprintf(ReplayFormat, sizeof ReplayFormat, "%s", replay_format);
#ifdef FLOKSI_MONKEY_HAS_SANITIZER_HEADER
  __sanitizer_set_death_callback(OnDeath);
#endif
  ::signal(SIGABRT, OnAbort);
  ::signal(SIGALRM, OnAlarm);
}

MonkeyResult PlayMonkeySeed(uint32_t seed, uint64_t events) {
  MonkeyResult result;
  P = Play{};
  P.seed = seed;
  P.counts = &result.counts;

  char here[PATH_MAX];
  if (!getcwd(here, sizeof here)) {
    result.fault = "getcwd failed";
    return result;
  }
  char dir[] = "/tmp/floksi-monkey-XXXXXX";
  if (!mkdtemp(dir) || chdir(dir) != 0) {
    result.fault = "no temporary directory";
    return result;
  }

  std::mt19937 rng(seed);
  MonkeySource source(rng, events);
  RecordSaveStepFunction saved_step = RecordSaveStep;
  RecordSaveStep = OnSaveStep;
  SetPollObserver(OnPoll);
  alarm(kWatchdogSeconds);
  Playing = true;

  try {
    while (!source.Exhausted()) {
      ++P.run;
      ++result.counts.runs;
      ScriptRun run;
      run.machine = RandomSetup(rng);
      run.source = &source;
      source.NewRun();
      if (std::filesystem::exists(kRecordFileName)) ++result.counts.loads_of_saved;
      P.polled = false;
      P.in_round = false;
      P.saves_this_run = 0;
      // Rounds are told by RoundOver clear; it is left as a former start or test left it.
      RoundOver = true;
      ResetGraphLibrary();
      int code = RunScripted(run, [] { Main(); });
      result.counts.virtual_ms += ScriptNowUs() / 1000;
      CheckExit(code, source, result.counts);
      CheckDirectory();
    }
  } catch (const MonkeyFault& f) {
    result.fault = f.what;
  } catch (const std::exception& e) {
    char where[160];
    std::snprintf(where, sizeof where, "seed %u, start %llu, event %llu: ", seed,
                  (unsigned long long)P.run, (unsigned long long)P.event);
    result.fault = std::string(where) + "exception: " + e.what();
  }

  alarm(0);
  Playing = false;
  SetPollObserver(nullptr);
  RecordSaveStep = saved_step;
  if (chdir(here) != 0 && result.fault.empty()) result.fault = "cannot go back to the directory";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (!result.fault.empty()) {
    char replay[300];
    std::snprintf(replay, sizeof replay, ReplayFormat, seed);
    result.fault += "\n  replay: ";
    result.fault += replay;
  }
  return result;
}
