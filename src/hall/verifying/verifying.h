// SPDX-License-Identifier: GPL-2.0-or-later
// Verifying a stranger's replay in a process of its own, under limits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hall {

struct VerifyLimits { int cpu_seconds = 20; std::size_t memory_bytes = 128u << 20; int wall_ms = 60000; };
enum class VerdictState { listed, held, refused };
struct HallVerdict {
  VerdictState state = VerdictState::refused;
  std::string reason;       // refused: the verifier's reason or "…limit"; held: which rule fired
  nlohmann::ordered_json facts;  // the verifier's --json line as it printed it (empty if it died)
  std::string trust;        // "verified" or "witnessed" (empty when refused)
  // Why a round sent with a challenge is only "verified" (empty when it is
  // witnessed, or came with no challenge).
  std::string witness_reason;
  // No verdict at all: the worker could not be started (a hall installed
  // wrongly, short of processes or memory), or it was killed from outside
  // (an operator, the kernel short of memory, a service manager stopping
  // everything). Neither says anything of the replay: the job goes back to
  // the queue.
  bool no_verdict = false;
};
// The challenge sent beside the replay, when the hall accepted it (its own
// clock), and the replay that used the challenge first when that is another.
struct Witness { std::string token; std::int64_t received_ms; std::string used_by; };
// How far the round's clock may run ahead of the wall between the
// challenge and the replay's arrival, and how much longer that wall time
// may be than the round (README.md says why these).
inline constexpr std::int64_t kClockAheadToleranceMs = 250;
inline constexpr std::int64_t kWitnessSlackMs = 10000;
// Plays the bytes in a child process of its own (floksi-hall-verify found at worker_path),
// under the limits; never throws for hostile bytes; the secret checks a witness's token.
HallVerdict VerifyInChild(const std::string& worker_path, std::span<const std::uint8_t> bytes,
                          const VerifyLimits& limits, const std::optional<Witness>& witness,
                          std::string_view secret);
std::string VerdictStateName(VerdictState);  // "listed" | "held" | "refused"

}  // namespace hall
