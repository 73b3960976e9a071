// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/workers.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace hall {
namespace {

std::string TextField(const nlohmann::ordered_json& facts, const char* name) {
  auto found = facts.find(name);
  return found != facts.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::int64_t NumberField(const nlohmann::ordered_json& facts, const char* name) {
  auto found = facts.find(name);
  return found != facts.end() && found->is_number_integer() ? found->get<std::int64_t>() : 0;
}

// How long a worker with nothing to do waits before it looks again.
constexpr auto kPollInterval = std::chrono::seconds(1);

}  // namespace

VerdictRecord RecordOfVerdict(const HallVerdict& v) {
  VerdictRecord r;
  r.state = VerdictStateName(v.state);
  r.reason = v.reason;
  r.trust = v.state == VerdictState::refused ? std::string() : v.trust;
  if (v.facts.is_object()) {
    r.facts = v.facts.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    r.game = TextField(v.facts, "game");
    r.result = NumberField(v.facts, r.game == "speed" ? "time" : "score");
    r.name = TextField(v.facts, "name");
    r.date = TextField(v.facts, "date");
    r.round = TextField(v.facts, "round");
  }
  if (v.state != VerdictState::refused) r.witness_reason = v.witness_reason;
  return r;
}

Workers::Workers(Store& store, VerifyFunction verify, int count, std::int64_t lease_ms)
    : store_(store), verify_(std::move(verify)), lease_ms_(lease_ms) {
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Run(); });
}

Workers::~Workers() { Stop(); }

void Workers::Wake() {
  {
    std::lock_guard lock(mutex_);
    ++wakes_;
  }
  wake_.notify_one();
}

void Workers::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void Workers::Run() {
  bool full = false;  // the last try found the disk full, and said so
  for (;;) {
    std::uint64_t seen = 0;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      seen = wakes_;
    }
    bool worked = false;
    try {
      worked = WorkOnce();
      full = false;
    } catch (const StoreFull& e) {
      // Said once, not at every look for work, until a try gets through:
      // the log is often on the disk that is full.
      if (!full) std::fprintf(stderr, "floksi-hall: a worker: %s; waiting for space\n", e.what());
      full = true;
    } catch (const std::exception& e) {
      // A database that failed for a moment: the job's lease runs out and
      // it is taken again; the worker tries again after a pause.
      std::fprintf(stderr, "floksi-hall: a worker: %s\n", e.what());
    }
    if (worked) continue;
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, kPollInterval, [&] { return stopping_ || wakes_ != seen; });
  }
}

bool Workers::WorkOnce() {
  std::optional<Job> job = store_.Claim(lease_ms_);
  if (!job) return false;
  std::optional<std::vector<std::uint8_t>> bytes = store_.Bytes().Get(job->replay_id);
  HallVerdict verdict;
  if (!bytes) {
    verdict.reason = "the hall lost the replay's bytes";
  } else {
    std::optional<Witness> witness;
    if (!job->challenge.empty()) {
      witness = Witness{job->challenge, job->received_ms,
                        job->challenge_used_by == job->replay_id ? std::string() : job->challenge_used_by};
      if (std::optional<MarkedEnd> end = store_.RoundEndOf(job->challenge))
        witness->end = RoundEndMark{end->at_ms, end->round};
    }
    try {
      verdict = verify_(*bytes, witness);
    } catch (...) {
      store_.HandBack(*job);
      throw;
    }
    if (verdict.no_verdict) {
      // Verified again, by whichever worker claims it next; this one waits
      // as if the queue were empty, so that a hall whose workers are being
      // killed, or cannot be started, does not spin.
      std::fprintf(stderr, "floksi-hall: a worker: %s; the job is queued again\n", verdict.reason.c_str());
      store_.HandBack(*job);
      return false;
    }
  }
  // False when the lease ran out meanwhile and another worker took the job:
  // its verdict, or the one stored already, is the replay's one verdict.
  store_.StoreVerdict(*job, RecordOfVerdict(verdict));
  return true;
}

}  // namespace hall
