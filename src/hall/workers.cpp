// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/workers.h"

#include <chrono>
#include <exception>

#include "hall/log.h"
#include "hall/metrics.h"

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
    r.result = NumberField(v.facts, r.game == GameOf(Game::speed).name ? "time" : "score");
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
      if (!full) Log(LogLine(LogLevel::warning, "worker_waits_for_space").Add("error", e.what()));
      if (!full) CountStoreError(StoreError::full);
      full = true;
    } catch (const StoreUnavailable& e) {
      CountStoreError(StoreError::unavailable);
      Log(LogLine(LogLevel::error, "worker_failed").Add("error", e.what()));
    } catch (const std::exception& e) {
      // A database that failed for a moment: the job's lease runs out and
      // it is taken again; the worker tries again after a pause.
      CountStoreError(StoreError::failed);
      Log(LogLine(LogLevel::error, "worker_failed").Add("error", e.what()));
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
  std::chrono::steady_clock::duration took{};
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
    const auto started = std::chrono::steady_clock::now();
    try {
      verdict = verify_(*bytes, witness);
    } catch (...) {
      store_.HandBack(*job);
      throw;
    }
    took = std::chrono::steady_clock::now() - started;
    CountVerification(took);
    if (!verdict.killed_by.empty()) CountVerifierKilled(verdict.killed_by);
    if (verdict.no_verdict) {
      // Verified again, by whichever worker claims it next; this one waits
      // as if the queue were empty, so that a hall whose workers are being
      // killed, or cannot be started, does not spin.
      Log(LogLine(LogLevel::warning, "verification_requeued")
              .Add("replay", job->replay_id)
              .Add("reason", verdict.reason)
              .Seconds("duration", took));
      store_.HandBack(*job);
      return false;
    }
  }
  // False when the lease ran out meanwhile and another worker took the job:
  // its verdict, or the one stored already, is the replay's one verdict.
  const VerdictRecord record = RecordOfVerdict(verdict);
  const bool stored = store_.StoreVerdict(*job, record);
  if (stored) CountVerdict(record.state, record.trust);
  LogLine line(stored ? LogLevel::info : LogLevel::warning, stored ? "verdict" : "verdict_too_late");
  line.Add("replay", job->replay_id).Add("verdict", record.state);
  if (!record.trust.empty()) line.Add("trust", record.trust);
  if (!record.reason.empty()) line.Add("reason", record.reason);
  Log(line.Seconds("duration", took));
  return true;
}

}  // namespace hall
