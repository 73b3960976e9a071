// SPDX-License-Identifier: GPL-2.0-or-later
// The rules that hold a proven round for a moderator instead of listing
// it: inputs no hand produces. A replay proves that its inputs give its
// round, never that a person typed them; these rules look at how the
// inputs came (the facts of `--verify --json`). The figures they were
// chosen from are in README.md.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace hall {

// Two key presses closer than this came from no hand: a hand's two
// fingers, pressed "at once", still land milliseconds apart.
inline constexpr std::int64_t kFewestMsBetweenKeys = 3;
// More presses in any one second than a hand keeps up.
inline constexpr std::uint64_t kMostKeysPerSecond = 30;
// A key whose moment lies this far outside the clock's readings around it:
// the clock and the keys did not come from the same round as it was played.
inline constexpr std::uint64_t kMostClockSkewMs = 1000;

// Why a proven round is held (the rule and the figure that broke it), or
// empty when none of the rules fires. `facts` is the verifier's JSON line.
std::string HeldReason(const nlohmann::ordered_json& facts);

}  // namespace hall
