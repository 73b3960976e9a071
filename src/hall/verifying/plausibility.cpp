// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/verifying/plausibility.h"

namespace hall {
namespace {

// A figure of the facts, or -1 when it is missing or not a number (a round
// of fewer than two keys has no gap between them).
std::int64_t Figure(const nlohmann::ordered_json& facts, const char* name) {
  auto it = facts.find(name);
  if (it == facts.end() || !it->is_number_integer()) return -1;
  return it->get<std::int64_t>();
}

}  // namespace

std::string HeldReason(const nlohmann::ordered_json& facts) {
  const std::int64_t gap_ms = Figure(facts, "min_press_gap_ms");
  if (gap_ms >= 0 && gap_ms < kFewestMsBetweenKeys)
    return "two of its keys came " + std::to_string(gap_ms) + " ms apart, closer than a hand presses them (min_press_gap_ms under " +
           std::to_string(kFewestMsBetweenKeys) + ")";
  const std::int64_t per_second = Figure(facts, "max_keys_per_second");
  if (per_second > static_cast<std::int64_t>(kMostKeysPerSecond))
    return std::to_string(per_second) + " keys in one second, more than a hand keeps up (max_keys_per_second over " +
           std::to_string(kMostKeysPerSecond) + ")";
  const std::int64_t skew_ms = Figure(facts, "max_clock_skew_ms");
  if (skew_ms > static_cast<std::int64_t>(kMostClockSkewMs))
    return "a key's moment lies " + std::to_string(skew_ms) +
           " ms outside the clock's readings around it (max_clock_skew_ms over " + std::to_string(kMostClockSkewMs) + ")";
  return std::string();
}

}  // namespace hall
