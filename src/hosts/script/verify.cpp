// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/script/verify.h"

#include <openssl/evp.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "hosts/script/host_script.h"
#include "platform/base/pstring.h"
#include "replay/playback.h"
#include "replay/round_identity.h"

namespace {

// The round's first clock reading may come a little before the one its time
// is counted from.
constexpr uint64_t kTimeSlack = 2;

// A date DOS keeps (1980..2107) that is on the calendar.
bool IsDate(const RoundOutcome& o) {
  // The month is checked before it is used below as an index, which keeps that index within 0 to
  // 11.
  if (o.year < 1980 || o.year > 2107 || o.month < 1 || o.month > 12 || o.day < 1) return false;
  static const uint8_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Within the allowed years, 2000 is a leap year and 2100 is not. So 2024-02-29 passes with 28 +
  // 1 days, and 2023-02-29 fails.
  bool leap = (o.year % 4 == 0 && o.year % 100 != 0) || o.year % 400 == 0;
  int days = kDays[o.month - 1] + (o.month == 2 && leap ? 1 : 0);
  return o.day <= days;
}

std::string DateText(const RoundOutcome& o) {
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", o.year, o.month, o.day);
  return text;
}

}  // namespace

// A reason holds words of the file (its version, a name), and a message its
// path: their control bytes would break the one line a verdict is said in.
std::string OneLine(const std::string& text) {
  std::string line;
  // Unsigned matters: where char is signed, bytes from 128 up would be negative and count as
  // control bytes. As it is, UTF-8 text passes unchanged.
  for (unsigned char c : text) {
    if (c < 32 || c == 127) {
      char escaped[8];
      // A newline becomes \x0a. A backslash is not escaped, so text that went through once is not
      // changed by a second pass.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      line += escaped;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

namespace {

std::string HexOf(const unsigned char* digest, unsigned int length) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xa5 gives "a5".
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// Works on a copy and keeps what was found so far, such as the hash and the decoded file, so the
// JSON of a refusal can still show them. The caller must return the result, since its own verdict
// stays unchanged.
Verdict Refuse(Verdict v, const std::string& reason) {
  v.trust = Trust::Refused;
  v.reason = OneLine(reason);
  return v;
}

}  // namespace

std::string Sha256Hex(const uint8_t* bytes, std::size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest gives an empty string, and VerdictJson then leaves the hash out.
  if (EVP_Digest(bytes, size, digest, &length, EVP_sha256(), nullptr) != 1) return std::string();
  return HexOf(digest, length);
}

std::string RoundDigest(const ReplayFile& file, uint64_t play_end_call) {
  if (file.kind != ReplayKind::Round) return std::string();
  RoundStart s;
  // From format 2 on the file states its start; for format 1 it has to be worked out, and if that
  // fails there is no digest.
  if (file.format >= 2)
    s = file.start;
  else if (!StartOfFirstFormat(file, s))
    return std::string();
  std::vector<uint8_t> identity;
  if (!RoundIdentity(s, file.log, play_end_call, identity)) return std::string();
  return Sha256Hex(identity.data(), identity.size());
}

int VerdictExitCode(const Verdict& v) {
  // Without a default, a compiler can warn when a trust value is added and has no code here.
  switch (v.trust) {
    case Trust::Proven: return 0;
    case Trust::Unproven: return 3;
    case Trust::Refused: return 1;
    case Trust::Unreadable: return 2;
  }
  return 2;
}

Verdict VerifyReplayFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (ReadReplayBytes(path, bytes, why, kLargestRoundReplay) != ReplayRead::Ok) {
    // A new verdict starts as Unreadable, so only the reason has to be filled in.
    Verdict v;
    v.reason = OneLine(why);
    return v;
  }
  return VerifyReplayBytes(bytes);
}

Verdict VerifyReplayBytes(const std::vector<uint8_t>& bytes) {
  Verdict v;
  std::string why;
  // Checked here again because bytes can also come from memory, without passing VerifyReplayFile.
  if (bytes.size() > kLargestRoundReplay) {
    v.reason = "it has " + std::to_string(bytes.size()) + " bytes, more than a replay may have";
    return v;
  }
  // Hashed before decoding, so that an unreadable or altered file can still be named by its hash.
  v.sha256 = Sha256Hex(bytes.data(), bytes.size());
  switch (DecodeReplay(bytes, v.file, why)) {
    case ReplayRead::Unreadable:
      v.reason = OneLine(why);
      return v;
    case ReplayRead::Altered:
      return Refuse(v, why);
    case ReplayRead::Ok:
      break;
  }
  // Set only after a full decode; until then VerdictJson shows none of the file's fields.
  v.decoded = true;
  const ReplayFile& file = v.file;
  // From here to the date, the checks need no playing, so a file that fails one is refused before
  // the costly run.
  if (file.kind == ReplayKind::Run)
    return Refuse(v, "it is a whole run (floksi --record), which proves no record; --replay plays it");
  // Format 1 is let through, and VerdictJson reports it under kRules.
  if (file.format >= 2 && file.rules != kRules)
    return Refuse(v, "it was made under the game's rules " + std::to_string(file.rules) +
                         ", and this verifier plays rules " + std::to_string(kRules));
  std::string unreached = StartNotReached(file);
  if (!unreached.empty()) return Refuse(v, "its start is none the game reaches: " + unreached);
  // Checked before the run because playing cannot confirm it: the date is later copied from the
  // file, so the comparison of outcomes would not catch a bad one.
  if (!IsDate(file.outcome)) return Refuse(v, "the date it states is no date");

  // Headless, in virtual time; the round's saves stay in memory (playback.h).
  ScriptRun run;
  run.machine = file.setup;
  run.replay = true;
  run.quiet = true;
  PlayOptions options;
  options.limit_work = true;
  int code = RunScripted(run, [&file, &options] { PlayReplay(file, options); });

  std::string note = VersionNote(file);
  if (!note.empty()) note = " (" + note + ")";
  // Asked before the exit code, because the replay's own failure says more than a bare number.
  if (!ReplayFailure().empty()) return Refuse(v, ReplayFailure());
  if (code != 0) return Refuse(v, "the replay ended with exit code " + std::to_string(code) + note);
  if (!PlayedOutcome(v.outcome)) return Refuse(v, "the round never got to its record" + note);
  // From here on the JSON shows the derived outcome and the facts, even if a check below refuses
  // the replay.
  v.played = true;
  v.facts = PlayedFacts();
  v.outcome.year = file.outcome.year;  // the date is the file's word: no clock of the round tells it
  v.outcome.month = file.outcome.month;
  v.outcome.day = file.outcome.day;
  std::string difference = OutcomeDifference(file.outcome, v.outcome);
  if (!difference.empty()) return Refuse(v, difference + note);
  // The game takes a speed round's time from the clock: it cannot be shorter
  // than the clock's own way from the round's first reading to the well's end
  // (a clock that went back would have made it so).
  if (v.outcome.game == 1 && v.facts.play_end_call != 0 &&
      static_cast<uint64_t>(v.outcome.time) + kTimeSlack < v.facts.play_clock_hundredths)
    return Refuse(v, "its time " + std::to_string(v.outcome.time) + " hundredths is shorter than its clock ran (" +
                         std::to_string(v.facts.play_clock_hundredths) + " hundredths)");
  // Reached only when the outcome agrees, so a refused verdict carries no round digest.
  v.round = RoundDigest(file, v.facts.play_end_call);
  v.trust = file.format >= 2 ? Trust::Proven : Trust::Unproven;
  v.reason = OneLine("it gives what it states: " + DescribeOutcome(v.outcome));
  if (v.trust == Trust::Unproven)
    v.reason += "; its start cannot be proven (a replay of format 1 states no seed)";
  return v;
}

std::string VerdictJson(const Verdict& v) {
  using json = nlohmann::ordered_json;
  json j = json::object();
  if (v.played || v.decoded) {
    // Without a finished run these are only the file's own claims; the trust field tells the
    // reader which case it is.
    const RoundOutcome& o = v.played ? v.outcome : v.file.outcome;
    if (v.file.kind == ReplayKind::Round) {
      j["game"] = o.game == 1 ? "speed" : o.game == 2 ? "score" : "unknown";
      j["rank"] = o.rank;
      j["debut"] = o.debut;
      j["score"] = o.score;
      j["time"] = o.time;
      j["rows"] = o.rows;
      j["table"] = o.table;
      j["place"] = o.place;
      // JSON text must be UTF-8, so the name is converted from its DOS code page.
      j["name"] = Cp866ToUtf8(o.name);
      j["date"] = DateText(o);
      j["clock"] = o.clock;
    }
    j["version"] = v.file.version;
    j["format"] = v.file.format;
    // Format 1 states no rules, so the verifier's own number stands in.
    j["rules"] = v.file.format >= 2 ? v.file.rules : kRules;
    if (v.file.kind == ReplayKind::Round && v.file.format >= 2) {
      const RandomOrigin& r = v.file.start.random;
      j["seed"] = r.seed;
      j["seed_source"] = r.source == SeedSource::Given ? "given" : r.source == SeedSource::Challenge ? "challenge" : "clock";
      j["draws"] = r.draws;
    }
  }
  if (!v.sha256.empty()) j["sha256"] = v.sha256;
  switch (v.trust) {
    case Trust::Proven: j["trust"] = "proven"; break;
    case Trust::Unproven: j["trust"] = "unproven"; break;
    case Trust::Refused: j["trust"] = "refused"; break;
    case Trust::Unreadable: j["trust"] = "unreadable"; break;
  }
  // A proven or unproven verdict gives no reason here; its text goes only into the plain line.
  if (v.trust == Trust::Refused || v.trust == Trust::Unreadable) j["reason"] = v.reason;
  if (v.played) {
    const replay::InputFacts& f = v.facts;
    j["keys"] = f.keys;
    j["max_keys_per_second"] = f.max_keys_per_second;
    // A negative gap is written as null, so that a reader does not take it for a measured time.
    if (f.min_press_gap_ms >= 0)
      j["min_press_gap_ms"] = f.min_press_gap_ms;
    else
      j["min_press_gap_ms"] = nullptr;
    j["max_clock_skew_ms"] = f.max_clock_skew_ms;
    j["length_ms"] = f.length_ms;
    j["length_clock_ms"] = f.length_clock_ms;
    if (!v.round.empty()) j["round"] = v.round;
    if (v.file.kind == ReplayKind::Round) {
      j["start_clock"] = v.file.setup.start_clock;
      if (f.first_clock >= 0)
        j["round_clock"] = f.first_clock;
      else
        j["round_clock"] = nullptr;
    }
  }
  // An indent of -1 keeps everything on one line. With replace, bytes that are not valid UTF-8,
  // say in the version, become U+FFFD; by default the library would throw.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

int VerifyReplay(const std::string& path, std::string& report) {
  Verdict v = VerifyReplayFile(path);
  // The reason is already fit for one line, but the path comes from the caller and is escaped
  // here.
  report = OneLine(path) + ": " + v.reason;
  return VerdictExitCode(v);
}
