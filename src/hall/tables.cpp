// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/tables.h"

#include <charconv>
#include <climits>
#include <cstdio>

namespace hall {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = HexDigit(text[i + 1]);
      int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::map<std::string, std::string>> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> parameters;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    auto name = Decode(pair.substr(0, eq));
    auto value = Decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!name || !value) return std::nullopt;
    parameters[*name] = *value;
  }
  return parameters;
}

// Each row stands at its enum's place, which PeriodOf and GameOf rely on.
static_assert([] {
  for (int i = 0; i < kPeriodCount; ++i)
    if (static_cast<int>(kPeriods[i].period) != i) return false;
  for (int i = 0; i < kGameCount; ++i)
    if (static_cast<int>(kGames[i].game) != i) return false;
  return true;
}());

std::optional<Game> GameNamed(std::string_view name) {
  for (const GameRow& row : kGames)
    if (name == row.name) return row.game;
  return std::nullopt;
}

std::optional<Period> PeriodNamed(std::string_view name) {
  for (const PeriodRow& row : kPeriods)
    if (name == row.name) return row.period;
  return std::nullopt;
}

const char* GameName(Game game) { return GameOf(game).name; }

const char* PeriodName(Period period) { return PeriodOf(period).name; }

std::optional<TableAsk> ParseTableAsk(std::string_view query, bool game_required, std::string& error) {
  // As ParseQuery reads it (the last of a name wins, a bad escape anywhere
  // refuses the whole), but with the names and values as they stand in the
  // query whenever they have nothing to decode: the tables are asked for
  // thousands of times a second, and the plain query of each needs no copy.
  std::string_view game, period, limit;
  bool has_game = false, has_period = false, has_limit = false;
  std::string decoded[3];
  std::string_view* const kept[] = {&game, &period, &limit};
  bool* const has[] = {&has_game, &has_period, &has_limit};
  auto plain = [](std::string_view text) { return text.find_first_of("%+") == std::string_view::npos; };
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view name = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::optional<std::string> name_decoded, value_decoded;
    if (!plain(name)) name_decoded = Decode(name);
    if (!plain(value)) value_decoded = Decode(value);
    if ((!plain(name) && !name_decoded) || (!plain(value) && !value_decoded)) {
      error = "the query string has a bad %-escape";
      return std::nullopt;
    }
    if (name_decoded) name = *name_decoded;
    const int slot = name == "game" ? 0 : name == "period" ? 1 : name == "limit" ? 2 : -1;
    if (slot < 0) continue;
    if (value_decoded) {
      decoded[slot] = std::move(*value_decoded);
      *kept[slot] = decoded[slot];
    } else {
      *kept[slot] = value;
    }
    *has[slot] = true;
  }
  TableAsk ask;
  if (has_game) {
    auto named = GameNamed(game);
    if (!named) {
      error = "game must be speed or score";
      return std::nullopt;
    }
    ask.game = *named;
  } else if (game_required) {
    error = "game must be given: speed or score";
    return std::nullopt;
  }
  if (has_period) {
    auto named = PeriodNamed(period);
    if (!named) {
      error = "period must be all, year, month or week";
      return std::nullopt;
    }
    ask.period = *named;
  }
  if (has_limit) {
    int value = 0;
    auto [end, ec] = std::from_chars(limit.data(), limit.data() + limit.size(), value);
    if (limit.empty() || ec != std::errc() || end != limit.data() + limit.size() || value < 1 ||
        value > kMostTableRows) {
      error = "limit must be a whole number from 1 to " + std::to_string(kMostTableRows);
      return std::nullopt;
    }
    ask.limit = value;
  }
  return ask;
}

std::int64_t PeriodStartMs(Period period, std::int64_t now_ms) {
  constexpr std::int64_t kDayMs = 24 * 60 * 60 * 1000;
  const int days = PeriodOf(period).days;
  return days == 0 ? INT64_MIN : now_ms - days * kDayMs;
}

}  // namespace hall
