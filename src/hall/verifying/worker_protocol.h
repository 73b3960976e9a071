// SPDX-License-Identifier: GPL-2.0-or-later
// What the hall and its worker (floksi-hall-verify) agree on beyond the
// verifier's own exit codes (0 proven, 3 unproven, 1 refused, 2 unreadable).
#pragma once

#include <cstddef>

namespace hall {

// The largest replay the hall takes: a round's replay is some tens of KB.
inline constexpr std::size_t kLargestSubmission = 1u << 20;
// The worker ran out of the memory it was allowed.
inline constexpr int kWorkerOutOfMemoryExit = 5;
// The worker could not write its verdict.
inline constexpr int kWorkerOutputFailedExit = 6;

}  // namespace hall
