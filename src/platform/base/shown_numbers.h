// SPDX-License-Identifier: GPL-2.0-or-later
// A round's time and a score as the record tables write them, for every
// place that shows them as the tables do (the hall's pages, the replays'
// descriptions): one way of writing them, so that none can drift.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace shown {

// Minutes, at least two places (a space before one digit), then seconds and
// hundredths of two: " 1:07.54", "10:12.34", "100:00.00". A negative part,
// which only a damaged file holds, keeps its sign: " 0:00.-5".
inline std::string Time(std::int64_t hundredths) {
  char s[48];
  const int n = std::snprintf(s, sizeof s, "%2lld:%02lld.%02lld", static_cast<long long>(hundredths / 6000),
                              static_cast<long long>(hundredths % 6000 / 100),
                              static_cast<long long>(hundredths % 100));
  return std::string(s, n < 0 ? 0 : static_cast<std::size_t>(n));
}

// At least six places, spaces before.
inline std::string Score(std::int64_t points) {
  char s[32];
  const int n = std::snprintf(s, sizeof s, "%6lld", static_cast<long long>(points));
  return std::string(s, n < 0 ? 0 : static_cast<std::size_t>(n));
}

}  // namespace shown
