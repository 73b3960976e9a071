// SPDX-License-Identifier: GPL-2.0-or-later
// The workers: threads that take the oldest job from the store, have it
// verified in a process of its own, and store the verdict while their claim
// holds. They wake when a replay comes, and look at the queue every second
// besides (a lease that ran out, a job another hall put there).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "hall/store.h"
#include "hall/verifying/verifying.h"

namespace hall {

// Verifies one replay's bytes (VerifyInChild, or a stand-in in tests).
using VerifyFunction =
    std::function<HallVerdict(std::span<const std::uint8_t> bytes, const std::optional<Witness>& witness)>;

// The columns the store keeps of a verdict, taken from the verifier's facts.
VerdictRecord RecordOfVerdict(const HallVerdict& verdict);

class Workers {
 public:
  // `lease_ms`: how long a claim holds; longer than a verification may take.
  Workers(Store& store, VerifyFunction verify, int count, std::int64_t lease_ms);
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  void Wake();
  // No job is taken any more; a job being verified is finished. Returns when
  // every worker has stopped.
  void Stop();

 private:
  void Run();
  // Verifies one job if there is one; false when the queue was empty.
  bool WorkOnce();

  Store& store_;
  VerifyFunction verify_;
  std::int64_t lease_ms_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t wakes_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace hall
