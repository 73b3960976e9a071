// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/verifying/verifying.h"

#include <signal.h>

#include <algorithm>
#include <cstring>

#include "hall/verifying/challenge.h"
#include "hall/verifying/child.h"
#include "hall/verifying/plausibility.h"
#include "hall/verifying/worker_protocol.h"
#include "replay/file.h"

namespace hall {
namespace {

HallVerdict Refused(std::string reason, nlohmann::ordered_json facts = nlohmann::ordered_json()) {
  HallVerdict v;
  v.state = VerdictState::refused;
  v.reason = std::move(reason);
  v.facts = std::move(facts);
  return v;
}

std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

// A child that ended without a verdict of the verifier: the reason names
// the limit that ended it where one did.
// The hall's own failure, not the replay's.
HallVerdict NoVerdict(std::string reason) {
  HallVerdict v = Refused(std::move(reason));
  v.no_verdict = true;
  return v;
}

HallVerdict Killed(HallVerdict v, const char* by) {
  v.killed_by = by;
  return v;
}

HallVerdict Died(const ChildResult& child, const VerifyLimits& limits) {
  switch (child.end) {
    case ChildEnd::not_started:
      return NoVerdict("the verifier could not be started: " + child.failure);
    case ChildEnd::wall_time:
      return Killed(Refused("took longer than a round's verification may (" + std::to_string(limits.wall_ms) +
                            " ms)"),
                    "wall");
    case ChildEnd::too_much_output:
      return Killed(Refused("the verifier's answer was longer than any verdict"), "output");
    case ChildEnd::signalled: {
      // The kernel sends SIGXCPU at the soft limit of CPU time and SIGKILL
      // at the hard one, a second later.
      const bool cpu = child.signal == SIGXCPU ||
                       (child.signal == SIGKILL &&
                        child.cpu_us >= static_cast<std::uint64_t>(std::max(1, limits.cpu_seconds)) * 1000000u);
      if (cpu)
        return Killed(Refused("used more CPU time than a round's verification may (" +
                              std::to_string(limits.cpu_seconds) + " s)"),
                      "cpu");
      if (child.signal == SIGXFSZ) return Killed(Refused("tried to write a file, which a verification may not"), "file");
      // Nothing a replay does sends these: the hall kills with SIGKILL only
      // at the wall limit (seen above as wall_time) and the kernel at the CPU
      // limit; the rest come from outside and say nothing of the replay.
      if (child.signal == SIGKILL || child.signal == SIGTERM || child.signal == SIGINT ||
          child.signal == SIGHUP) {
        return Killed(NoVerdict("the verifier was killed by " + SignalName(child.signal) + " from outside"),
                      "outside");
      }
      return Refused("the verifier died of " + SignalName(child.signal));
    }
    case ChildEnd::exited:
      break;
  }
  if (child.exit_code == kWorkerOutOfMemoryExit)
    return Killed(Refused("used more memory than a round's verification may (" +
                          std::to_string(limits.memory_bytes >> 20) + " MiB)"),
                  "memory");
  // The exec after the fork failed (no such file, not allowed).
  if (child.exit_code == 127) return NoVerdict("the verifier could not be started");
  return Refused("the verifier ended with exit code " + std::to_string(child.exit_code) + " and no verdict");
}

bool IsRoundDigest(const nlohmann::ordered_json& round) {
  if (!round.is_string()) return false;
  const std::string& text = round.get_ref<const std::string&>();
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The verifier's answer is one line of JSON, an object, whose trust agrees
// with its exit code; anything else is no verdict at all.
bool ReadVerdictLine(const std::string& out, int exit_code, nlohmann::ordered_json& facts) {
  if (out.empty() || out.back() != '\n' || out.find('\n') != out.size() - 1) return false;
  facts = nlohmann::ordered_json::parse(out.substr(0, out.size() - 1), nullptr, false);
  if (facts.is_discarded() || !facts.is_object()) return false;
  auto trust = facts.find("trust");
  if (trust == facts.end() || !trust->is_string()) return false;
  const bool proven = *trust == "proven";
  if ((exit_code == 0) != proven) return false;
  if (exit_code == 0) {
    for (const char* name : {"game", "seed_source", "rules"})
      if (!facts.contains(name)) return false;
    for (const char* name : {"seed", "length_clock_ms", "rules"})
      if (!facts[name].is_number_unsigned()) return false;
  }
  // The round's digest, when the verifier gives one, is the hall's key of
  // the round: anything but 64 hex digits is no verdict.
  auto round = facts.find("round");
  if (round != facts.end() && !IsRoundDigest(*round)) return false;
  return true;
}

// A witness makes a proven round "witnessed" when the hall chose its pieces
// and saw its time pass: the token is this hall's, still valid and not used
// by another round; the game seeded the round from it at its start and drew
// nothing before the first piece; and the wall time from the challenge's
// issue to the round's end as the hall saw it is the round's length on its
// clock, give or take the little a player needs to ask for the challenge and
// the outbox to send. The round's end is the replay's arrival, or the mark
// of the well's end sent with the token when that mark is of this very round
// (its digest is the verifier's), came before the replay and not too long
// before: the name typed after the well then costs the round nothing. A mark
// only moves the wall's end back to the well's end; the rules stay the same.
// Gives why not, or empty when it is witnessed. Once the timing is judged,
// its figures go into `timing` (the wall's end, the wall and the clock), so
// that the hall can show how much of the slack honest rounds use.
std::string WitnessFailure(const nlohmann::ordered_json& facts, const Witness& witness, std::string_view secret,
                           nlohmann::ordered_json& timing) {
  std::optional<Challenge> challenge = ReadChallenge(secret, witness.token);
  if (!challenge) return "its challenge is not this hall's";
  if (!witness.used_by.empty()) return "its challenge was used by " + witness.used_by;
  if (witness.received_ms > challenge->expires_ms) return "its challenge had expired";
  if (facts.value("seed_source", "") != "challenge") return "its round was not seeded from the challenge at its start";
  if (facts.at("seed").get<std::uint64_t>() != challenge->seed)
    return "its round was not played from the challenge's seed";
  auto draws = facts.find("draws");
  if (draws == facts.end() || !draws->is_number_unsigned() || draws->get<std::uint64_t>() != 0)
    return "its round drew from the challenge's seed before its first piece";
  std::int64_t end_ms = witness.received_ms;
  std::string until = "its arrival";
  std::string note;  // why a mark that came did not count
  bool marked = false;
  if (witness.end) {
    auto round = facts.find("round");
    const bool same = round != facts.end() && round->is_string() && *round == witness.end->round;
    if (!same)
      note = " (the mark of its well's end was of another round)";
    else if (witness.end->at_ms > witness.received_ms)
      note = " (the mark of its well's end came after it)";
    else if (witness.received_ms - witness.end->at_ms > kMarkToArrivalMs)
      note = " (it came more than " + std::to_string(kMarkToArrivalMs) + " ms after the mark of its well's end)";
    else {
      end_ms = witness.end->at_ms;
      until = "the end of its well";
      marked = true;
    }
  }
  const std::int64_t wall_ms = end_ms - challenge->issued_ms;
  const std::uint64_t clock_ms = facts.at("length_clock_ms").get<std::uint64_t>();
  timing = {{"until", marked ? "mark" : "arrival"},
            {"wall_ms", wall_ms},
            {"clock_ms", clock_ms}};
  if (wall_ms < 0 || clock_ms > static_cast<std::uint64_t>(wall_ms + kClockAheadToleranceMs))
    return "its round lasted longer on its clock (" + std::to_string(clock_ms) +
           " ms) than the wall time from its challenge to " + until + " (" + std::to_string(wall_ms) + " ms)" + note;
  if (static_cast<std::uint64_t>(wall_ms) > clock_ms + static_cast<std::uint64_t>(kWitnessSlackMs))
    return "from its challenge to " + until + " " + std::to_string(static_cast<std::uint64_t>(wall_ms) - clock_ms) +
           " ms more passed than its round lasted (at most " + std::to_string(kWitnessSlackMs) + " ms)" + note;
  return std::string();
}

HallVerdict Verify(const std::string& worker_path, std::span<const std::uint8_t> bytes,
                   const VerifyLimits& limits, const std::optional<Witness>& witness,
                   std::string_view secret) {
  ChildLimits child_limits;
  child_limits.cpu_seconds = limits.cpu_seconds;
  child_limits.memory_bytes = limits.memory_bytes;
  child_limits.wall_ms = limits.wall_ms;
  // The worker refuses a replay over the hall's size on the one byte past
  // it; the rest need not be sent.
  bytes = bytes.first(std::min(bytes.size(), kLargestSubmission + 1));
  ChildResult child = RunChild(worker_path, bytes, child_limits);
  if (child.end != ChildEnd::exited || child.exit_code < 0 || child.exit_code > 3)
    return Died(child, limits);
  if (child.out.empty()) return Died(child, limits);
  nlohmann::ordered_json facts;
  if (!ReadVerdictLine(child.out, child.exit_code, facts))
    return Refused("the verifier's answer was no verdict");
  if (child.exit_code == 3) return Refused("its start cannot be proven: format 1", std::move(facts));
  if (child.exit_code != 0) {
    auto reason = facts.find("reason");
    std::string why = reason != facts.end() && reason->is_string() ? reason->get<std::string>()
                                                                   : std::string("the verifier refused it");
    return Refused(std::move(why), std::move(facts));
  }
  // The verifier refuses other rules itself; the hall says so again in its
  // own words, since it is the hall that does not play them.
  const std::uint64_t rules = facts.at("rules").get<std::uint64_t>();
  if (rules != kRules)
    return Refused("it was made under the game's rules " + std::to_string(rules) +
                       ", which this hall does not play (it plays rules " + std::to_string(kRules) + ")",
                   std::move(facts));

  HallVerdict v;
  // A witness that does not hold up refuses nothing: the replay still
  // proves its round, only not that it was played from this hall's seed.
  if (witness) {
    nlohmann::ordered_json timing;
    v.witness_reason = WitnessFailure(facts, *witness, secret, timing);
    if (!timing.is_null()) facts["witness"] = std::move(timing);
  }
  v.trust = witness && v.witness_reason.empty() ? "witnessed" : "verified";
  std::string held = HeldReason(facts);
  v.state = held.empty() ? VerdictState::listed : VerdictState::held;
  v.reason = held.empty() ? std::string() : "held for review: " + held;
  v.facts = std::move(facts);
  return v;
}

}  // namespace

HallVerdict VerifyInChild(const std::string& worker_path, std::span<const std::uint8_t> bytes,
                          const VerifyLimits& limits, const std::optional<Witness>& witness,
                          std::string_view secret) {
  try {
    return Verify(worker_path, bytes, limits, witness, secret);
  } catch (const std::exception& e) {
    return Refused(std::string("the verification failed: ") + e.what());
  } catch (...) {
    return Refused("the verification failed");
  }
}

std::string VerdictStateName(VerdictState state) {
  switch (state) {
    case VerdictState::listed: return "listed";
    case VerdictState::held: return "held";
    case VerdictState::refused: return "refused";
  }
  return "refused";
}

}  // namespace hall
