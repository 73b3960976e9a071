// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/tables.h"

#include <charconv>
#include <climits>
#include <cstdio>
#include <ctime>

namespace hall {
namespace {

// Turns the text of a query string into a checked request for a table, and results back into
// fixed-width text. ParseTableAsk drives the reading: ParseQuery splits and decodes the
// parameters, the name lookups turn words into enum values, and the first bad one ends the parse
// with nullopt and a message. PeriodStartMs then gives the earliest moment for a period, counted
// back from the time passed in. Nothing here keeps state between calls.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each name=value pair of a query string as it stands, undecoded, in turn
// (empty pairs passed over, a pair without = a name with an empty value);
// stops at the first `each` that returns false, and says whether none did.
template <typename Each>
bool ForEachPair(std::string_view query, Each each) {
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    if (!each(pair.substr(0, eq), eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1)))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> Decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: for "%4" i + 2 equals the size, so it is refused
      // before anything past the end is read.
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
  const bool read = ForEachPair(query, [&](std::string_view raw_name, std::string_view raw_value) {
    auto name = Decode(raw_name);
    auto value = Decode(raw_value);
    if (!name || !value) return false;
    parameters[*name] = *value;
    return true;
  });
  if (!read) return std::nullopt;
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
  const bool read = ForEachPair(query, [&](std::string_view name, std::string_view value) {
    std::optional<std::string> name_decoded, value_decoded;
    if (!plain(name)) name_decoded = Decode(name);
    if (!plain(value)) value_decoded = Decode(value);
    if ((!plain(name) && !name_decoded) || (!plain(value) && !value_decoded)) return false;
    if (name_decoded) name = *name_decoded;
    const int slot = name == "game" ? 0 : name == "period" ? 1 : name == "limit" ? 2 : -1;
    if (slot < 0) return true;
    if (value_decoded) {
      decoded[slot] = std::move(*value_decoded);
      *kept[slot] = decoded[slot];
    } else {
      *kept[slot] = value;
    }
    *has[slot] = true;
    return true;
  });
  if (!read) {
    error = "the query string has a bad %-escape";
    return std::nullopt;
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

std::string UtcText(std::int64_t ms, const char* format) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, format, &tm);
  return std::string(text, n);
}

}  // namespace hall
