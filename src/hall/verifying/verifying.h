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
  // What ended the verifier, when it did not end by itself: a limit
  // ("cpu", "memory", "wall", "output", "file") or "outside".
  std::string killed_by;
};
// The first mark of its round's end the hall was sent with a token (POST
// /api/challenge/end, at the moment the well filled): when the hall took it
// in (its own clock), and the digest of the round it commits to.
struct RoundEndMark { std::int64_t at_ms; std::string round; };
// The challenge sent beside the replay, when the hall accepted it (its own
// clock), the replay that used the challenge first when that is another, and
// the mark of the round's end sent with the challenge, when one was.
struct Witness {
  std::string token;
  std::int64_t received_ms;
  std::string used_by;
  std::optional<RoundEndMark> end = std::nullopt;
};
// How far the round's clock may run ahead of the wall between the
// challenge and the replay's arrival, and how much longer that wall time
// may be than the round (README.md says why these).
inline constexpr std::int64_t kClockAheadToleranceMs = 250;
inline constexpr std::int64_t kWitnessSlackMs = 10000;
// A mark of the round's end stands for the replay's arrival only when the
// replay came within this long after it: time enough to type a name and for
// an outbox to send, and no longer, so that a mark is not a token's
// witness for hours.
inline constexpr std::int64_t kMarkToArrivalMs = 10 * 60 * 1000;
// Plays the bytes in a child process of its own (floksi-hall-verify found at worker_path),
// under the limits; never throws for hostile bytes; the secret checks a witness's token.
HallVerdict VerifyInChild(const std::string& worker_path, std::span<const std::uint8_t> bytes,
                          const VerifyLimits& limits, const std::optional<Witness>& witness,
                          std::string_view secret);
std::string VerdictStateName(VerdictState);  // "listed" | "held" | "refused"

}  // namespace hall
