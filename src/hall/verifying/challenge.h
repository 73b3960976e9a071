// SPDX-License-Identifier: GPL-2.0-or-later
// The hall's challenges: a seed it hands out, signed, so that a round
// played from it can be shown to have started after it was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hall {

// How long a challenge's seed may be played from: a whole evening, since a
// player may start the game once and set records in it for hours.
inline constexpr std::int64_t kChallengeLifetimeMs = 12ll * 60 * 60 * 1000;

// The token is "v1.<seed>.<issued_ms>.<expires_ms>.<hex HMAC-SHA256 of the
// text before its last dot, keyed by the hall's secret>".
struct Challenge { std::string token; std::uint32_t seed; std::int64_t issued_ms; std::int64_t expires_ms; };
Challenge IssueChallenge(std::string_view secret, std::int64_t now_ms);   // random seed, lifetime kChallengeLifetimeMs
std::optional<Challenge> ReadChallenge(std::string_view secret, std::string_view token); // signature checked in constant time
std::string NewSecret();   // 32 random bytes, hex
// `bytes` random bytes in hex: claims, a hall's name among halls, temporary
// file names. Throws std::runtime_error when the system has none to give.
std::string RandomHex(std::size_t bytes);

}  // namespace hall
