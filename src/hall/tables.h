// SPDX-License-Identifier: GPL-2.0-or-later
// The hall's tables as asked for: which game, which period, how many rows;
// and their results written as the game writes them.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "hall/store.h"
#include "platform/base/shown_numbers.h"

namespace hall {

enum class Period { all, year, month, week };

// Every period of the tables, once, in the order the pages show them: its
// name in a query, its title on the pages, and the days it reaches back (0:
// all of time). A new period is a row here and nowhere else.
struct PeriodRow {
  Period period;
  const char* name;
  const char* title;
  int days;
};
inline constexpr PeriodRow kPeriods[] = {
    {Period::all, "all", "Все время", 0},
    {Period::year, "year", "Год", 365},
    {Period::month, "month", "Месяц", 30},
    {Period::week, "week", "Неделя", 7},
};
inline constexpr int kPeriodCount = static_cast<int>(std::size(kPeriods));
// The row of a period (each stands at its own place in kPeriods).
constexpr const PeriodRow& PeriodOf(Period period) { return kPeriods[static_cast<int>(period)]; }

struct TableAsk {
  Game game = Game::speed;
  Period period = Period::all;
  int limit = 20;
};

constexpr int kDefaultTableRows = 20;  // as many as the game's own tables hold
constexpr int kMostTableRows = 100;

// A query string's parameters, percent-decoded (`+` is a blank). nullopt
// when it is not one (a bad escape).
std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query);
// One name or value of a query string or a form, percent-decoded (`+` is a
// blank); nullopt for a bad escape.
std::optional<std::string> Decode(std::string_view text);

std::optional<Game> GameNamed(std::string_view name);
std::optional<Period> PeriodNamed(std::string_view name);
const char* GameName(Game);
const char* PeriodName(Period);

// game=, period=, limit= of a query; `error` says what is wrong. `game_required`:
// the API asks for a game, the page shows both.
std::optional<TableAsk> ParseTableAsk(std::string_view query, bool game_required, std::string& error);

// Periods are rolling windows ending now: the tables of a period hold what
// the hall received in its last 365, 30 or 7 days. The first moment in it.
std::int64_t PeriodStartMs(Period period, std::int64_t now_ms);

// A time in hundredths of a second as the game's tables write it: " 1:05.32".
inline std::string TimeText(std::int64_t hundredths) { return shown::Time(hundredths); }
// Points as the game's tables write them, six wide.
inline std::string ScoreText(std::int64_t points) { return shown::Score(points); }

// A moment (ms since 1970) in UTC, as strftime's `format` writes it.
std::string UtcText(std::int64_t ms, const char* format);

// The name an anonymised entry is shown under.
inline constexpr const char* kAnonymousName = "Аноним";

}  // namespace hall
