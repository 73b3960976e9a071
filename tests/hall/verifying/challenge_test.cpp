// SPDX-License-Identifier: GPL-2.0-or-later
// Challenges: a token reads back only as the hall signed it, and a replay
// is witnessed only when its round was seeded from the token's seed at its
// start, with no draw before it, and arrived as soon after the challenge as
// the round lasted, give or take seconds. A witness that fails leaves the
// replay verified, never refused, with the reason.
#include "hall/verifying/challenge.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "hall/verifying/verifying.h"
#include "hall/verifying/verifying_testing.h"
#include "replay/file.h"

namespace {

using hall::Challenge;

constexpr std::int64_t kNowMs = 1'798'200'000'000;  // 2026-12-25

// Facts as the one line a verifier answers, for the stand-in worker that
// says its input.
std::vector<std::uint8_t> AsLine(const nlohmann::ordered_json& facts) {
  const std::string line = facts.dump() + "\n";
  return std::vector<std::uint8_t>(line.begin(), line.end());
}

// A token signed the hall's way, of the test's own choosing.
std::string Signed(const std::string& secret, const std::string& text) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &length);
  std::string token = text + ".";
  static const char kHex[] = "0123456789abcdef";
  for (unsigned int i = 0; i < length; ++i) {
    token += kHex[mac[i] >> 4];
    token += kHex[mac[i] & 15];
  }
  return token;
}

TEST(HallChallenge, AnIssuedTokenReadsBackAsIssued) {
  const std::string secret = hall::NewSecret();
  const Challenge c = hall::IssueChallenge(secret, kNowMs);
  EXPECT_EQ(c.issued_ms, kNowMs);
  EXPECT_EQ(c.expires_ms - c.issued_ms, 12ll * 60 * 60 * 1000);
  EXPECT_EQ(c.token.rfind("v1." + std::to_string(c.seed) + "." + std::to_string(kNowMs) + ".", 0), 0u) << c.token;
  const auto read = hall::ReadChallenge(secret, c.token);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->seed, c.seed);
  EXPECT_EQ(read->issued_ms, c.issued_ms);
  EXPECT_EQ(read->expires_ms, c.expires_ms);
  EXPECT_EQ(read->token, c.token);
}

TEST(HallChallenge, SecretsAndSeedsAreRandom) {
  std::set<std::string> secrets;
  std::set<std::uint32_t> seeds;
  for (int i = 0; i < 8; ++i) {
    const std::string secret = hall::NewSecret();
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    secrets.insert(secret);
    seeds.insert(hall::IssueChallenge(secret, kNowMs).seed);
  }
  EXPECT_EQ(secrets.size(), 8u);
  EXPECT_GE(seeds.size(), 7u);  // two alike in eight draws of 2^32: once in 10^8 runs
}

TEST(HallChallenge, ATokenChangedInAnyPartOrSignedElsewhereIsNotRead) {
  const std::string secret = hall::NewSecret();
  const Challenge c = hall::IssueChallenge(secret, kNowMs);
  const std::string head = "v1." + std::to_string(c.seed) + "." + std::to_string(c.issued_ms) + ".";
  const std::string mac = c.token.substr(c.token.rfind('.') + 1);
  std::string flipped = c.token;
  flipped.back() = flipped.back() == '0' ? '1' : '0';
  std::string upper = c.token;
  for (std::size_t i = c.token.rfind('.') + 1; i < upper.size(); ++i) upper[i] = static_cast<char>(toupper(upper[i]));
  const std::string tokens[] = {
      "",
      "v1",
      hall::IssueChallenge(hall::NewSecret(), kNowMs).token,  // another hall's
      Signed("another secret", "v1." + std::to_string(c.seed) + "." + std::to_string(c.issued_ms) + "." +
                                   std::to_string(c.expires_ms)),
      flipped,
      upper,
      c.token.substr(0, c.token.size() - 1),
      c.token + "0",
      c.token + ".",
      "v2" + c.token.substr(2),
      "v1." + std::to_string(c.seed + 1) + c.token.substr(c.token.find('.', 3)),
      head.substr(0, head.size() - 1) + "1." + std::to_string(c.expires_ms) + "." + mac,
      head + std::to_string(c.expires_ms + 1) + "." + mac,
      head + "0" + std::to_string(c.expires_ms) + "." + mac,
      "v1.0" + c.token.substr(2),
      "v1.+" + c.token.substr(3),
      // Well signed, but no number the hall writes.
      Signed(secret, "v1.-1.5.6"),
      Signed(secret, "v1.4294967296.5.6"),
      Signed(secret, "v1.01.5.6"),
      Signed(secret, "v1.1.5"),
  };
  for (const std::string& token : tokens) EXPECT_FALSE(hall::ReadChallenge(secret, token).has_value()) << token;
  EXPECT_TRUE(hall::ReadChallenge(secret, Signed(secret, "v1.4294967295.5.6")).has_value());
}

// A round played with a challenge's seed given on the command line, as a
// forger would: its pieces are the hall's, but the game did not seed it
// from the challenge at the round's start, so whatever the moment it is
// sent, it is verified and never witnessed.
TEST(HallChallenge, ARoundGivenTheChallengesSeedIsNotWitnessed) {
  const std::string secret = hall::NewSecret();
  const Challenge c = hall::IssueChallenge(secret, kNowMs);
  hall_testing::TempDir dir;
  const auto path = hall_testing::MakeRecord(dir.path, c.seed);
  ASSERT_FALSE(path.empty());
  const auto bytes = hall_testing::ReadBytes(path);
  const hall::HallVerdict unwitnessed = hall::VerifyInChild(FLOKSI_HALL_VERIFY, bytes, {}, std::nullopt, secret);
  ASSERT_NE(unwitnessed.state, hall::VerdictState::refused) << unwitnessed.reason;
  ASSERT_EQ(unwitnessed.facts["seed"], c.seed);
  const std::int64_t length_ms = unwitnessed.facts["length_clock_ms"].get<std::int64_t>();
  for (std::int64_t received_ms : {c.issued_ms + length_ms, c.issued_ms + length_ms + 1000}) {
    const hall::HallVerdict v =
        hall::VerifyInChild(FLOKSI_HALL_VERIFY, bytes, {}, hall::Witness{c.token, received_ms, ""}, secret);
    EXPECT_EQ(v.state, unwitnessed.state);
    EXPECT_EQ(v.reason, unwitnessed.reason);
    EXPECT_EQ(v.trust, "verified");
    EXPECT_EQ(v.witness_reason, "its round was not seeded from the challenge at its start");
  }
}

// The witness's rules on the facts a verifier gives (a stand-in worker says
// what the test sends it): only a round seeded from its own unused, unexpired
// challenge at its start, with no draw before it, whose clock agrees with
// the wall time from the challenge's issue to its arrival, is witnessed.
// Every other is verified, with the reason why not.
TEST(HallChallenge, AWitnessHoldsOnlyForTheChallengesOwnRoundInItsOwnTime) {
  hall_testing::StandIn stand_in;
  const std::string worker = stand_in.Path("says-its-input");
  const std::string secret = hall::NewSecret();
  const Challenge c = hall::IssueChallenge(secret, kNowMs);
  Challenge other = hall::IssueChallenge(secret, kNowMs);
  if (other.seed == c.seed) other = hall::IssueChallenge(secret, kNowMs);
  constexpr std::int64_t kLength = 95'000;  // the round on its clock
  const std::int64_t ended = c.issued_ms + kLength;
  struct Case {
    const char* what;
    std::string source;
    std::uint64_t seed;
    int draws;  // -1: the facts say nothing of draws
    std::string token;
    std::int64_t received_ms;
    std::string used_by;
    const char* trust;
    const char* witness_reason;  // a part of it
  };
  const Case cases[] = {
      {"its own challenge, sent at the round's end", "challenge", c.seed, 0, c.token, ended, "", "witnessed", ""},
      {"started half a second after the challenge, sent 3 s after its end", "challenge", c.seed, 0, c.token,
       ended + 3500, "", "witnessed", ""},
      {"the clock ahead of the wall by less than the tolerance", "challenge", c.seed, 0, c.token, ended - 200, "",
       "witnessed", ""},
      {"the clock ahead of the wall by more", "challenge", c.seed, 0, c.token, ended - 300, "", "verified",
       "longer on its clock"},
      {"sent before the challenge was issued", "challenge", c.seed, 0, c.token, c.issued_ms - 1, "", "verified",
       "longer on its clock"},
      {"the challenge's seed, draws chosen to make the pieces the forger's", "challenge", c.seed, 7, c.token, ended,
       "", "verified", "drew from the challenge's seed"},
      {"no draws stated", "challenge", c.seed, -1, c.token, ended, "", "verified", "drew from the challenge's seed"},
      {"the seed given by hand", "given", c.seed, 0, c.token, ended, "", "verified", "not seeded from the challenge"},
      {"the seed from the clock", "clock", c.seed, 0, c.token, ended, "", "verified", "not seeded from the challenge"},
      {"another challenge's seed", "challenge", other.seed, 0, c.token, ended, "", "verified",
       "not played from the challenge's seed"},
      {"its challenge used by another round", "challenge", c.seed, 0, c.token, ended, "abc123", "verified",
       "its challenge was used by abc123"},
      {"the token replayed 40 minutes later", "challenge", c.seed, 0, c.token, ended + 40 * 60 * 1000, "",
       "verified", "more passed than its round lasted"},
      {"played slowly: 11 s more than the round on the wall", "challenge", c.seed, 0, c.token, ended + 11'000, "",
       "verified", "more passed than its round lasted"},
      {"sent after the token ran out", "challenge", c.seed, 0, c.token, c.expires_ms + 1, "", "verified",
       "expired"},
      {"signed by another hall", "challenge", c.seed, 0, hall::IssueChallenge(hall::NewSecret(), kNowMs).token,
       ended, "", "verified", "not this hall's"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    nlohmann::ordered_json facts = {{"trust", "proven"}, {"game", "speed"},     {"seed_source", k.source},
                                    {"seed", k.seed},    {"rules", kRules}, {"length_clock_ms", kLength},
                                    {"time", 9500},      {"name", "Иван"}};
    if (k.draws >= 0) facts["draws"] = k.draws;
    const hall::HallVerdict v = hall::VerifyInChild(
        worker, AsLine(facts), {}, hall::Witness{k.token, k.received_ms, k.used_by}, secret);
    EXPECT_EQ(v.state, hall::VerdictState::listed) << v.reason;
    EXPECT_EQ(v.trust, k.trust);
    if (*k.witness_reason == '\0')
      EXPECT_EQ(v.witness_reason, "");
    else
      EXPECT_NE(v.witness_reason.find(k.witness_reason), std::string::npos) << v.witness_reason;
  }
  // No witness at all: verified, with nothing to say why.
  const nlohmann::ordered_json facts = {{"trust", "proven"}, {"game", "speed"}, {"seed_source", "challenge"},
                                        {"seed", c.seed},    {"rules", kRules}, {"length_clock_ms", 1}};
  const hall::HallVerdict none = hall::VerifyInChild(worker, AsLine(facts), {}, std::nullopt, secret);
  EXPECT_EQ(none.trust, "verified");
  EXPECT_EQ(none.witness_reason, "");
}

// A mark of the round's end stands for the replay's arrival only when it is
// of the very round the replay proves and came before the replay, within
// kMarkToArrivalMs: then a name typed slowly after the well costs the round
// nothing. The mark moves only the wall's end: a round the rules would not
// witness at its well's end is not witnessed, and a mark that does not count
// leaves the arrival's rule, saying why it did not count.
TEST(HallChallenge, AMarkOfTheWellsEndStandsForTheArrivalOnlyForItsOwnRound) {
  hall_testing::StandIn stand_in;
  const std::string worker = stand_in.Path("says-its-input");
  const std::string secret = hall::NewSecret();
  const Challenge c = hall::IssueChallenge(secret, kNowMs);
  constexpr std::int64_t kLength = 8'880;
  const std::int64_t ended = c.issued_ms + kLength;
  const std::string round(64, 'a'), another(64, 'b');
  const std::int64_t slow = ended + 40'000;  // the name typed for 40 s
  struct Case {
    const char* what;
    std::optional<hall::RoundEndMark> end;
    std::int64_t received_ms;
    const char* trust;
    const char* witness_reason;  // a part of it
  };
  const Case cases[] = {
      {"no mark, the name typed quickly", std::nullopt, ended + 3'000, "witnessed", ""},
      {"no mark, the name typed for 40 s", std::nullopt, slow, "verified", "to its arrival"},
      {"its own round marked at the well's end", hall::RoundEndMark{ended + 300, round}, slow, "witnessed", ""},
      {"marked, and sent nine minutes later", hall::RoundEndMark{ended + 300, round}, ended + 9 * 60'000,
       "witnessed", ""},
      {"marked, and sent eleven minutes later", hall::RoundEndMark{ended + 300, round}, ended + 11 * 60'000,
       "verified", "more than 600000 ms after the mark"},
      {"another round marked (a forger who played on)", hall::RoundEndMark{ended + 300, another}, slow,
       "verified", "was of another round"},
      {"marked after the replay came", hall::RoundEndMark{slow + 1, round}, slow, "verified", "came after it"},
      {"marked too soon for the round's clock", hall::RoundEndMark{ended - 300, round}, slow, "verified",
       "to the end of its well"},
      {"marked long after the well's end", hall::RoundEndMark{ended + 11'000, round}, ended + 12'000, "verified",
       "to the end of its well"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const nlohmann::ordered_json facts = {{"trust", "proven"}, {"game", "score"}, {"seed_source", "challenge"},
                                          {"seed", c.seed},    {"draws", 0},      {"rules", kRules},
                                          {"length_clock_ms", kLength},           {"round", round}};
    const hall::HallVerdict v = hall::VerifyInChild(worker, AsLine(facts), {},
                                                    hall::Witness{c.token, k.received_ms, "", k.end}, secret);
    EXPECT_EQ(v.state, hall::VerdictState::listed) << v.reason;
    EXPECT_EQ(v.trust, k.trust) << v.witness_reason;
    if (*k.witness_reason == '\0')
      EXPECT_EQ(v.witness_reason, "");
    else
      EXPECT_NE(v.witness_reason.find(k.witness_reason), std::string::npos) << v.witness_reason;
  }
}

// The round's digest is the hall's key of a round: a verdict whose `round`
// is anything but 64 hex digits is no verdict at all.
TEST(HallChallenge, ARoundDigestThatIsNotOneIsNoVerdict) {
  hall_testing::StandIn stand_in;
  const std::string worker = stand_in.Path("says-its-input");
  const std::string good(64, 'a');
  struct Case {
    nlohmann::ordered_json round;
    bool verdict;
  };
  const Case cases[] = {{good, true}, {std::string(63, 'a'), false}, {std::string(64, 'A'), false},
                        {std::string(63, 'a') + "g", false}, {42, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.round.dump());
    const nlohmann::ordered_json facts = {{"trust", "proven"}, {"game", "score"}, {"seed_source", "clock"},
                                          {"seed", 5},         {"rules", kRules}, {"length_clock_ms", 1},
                                          {"round", k.round}};
    const hall::HallVerdict v = hall::VerifyInChild(worker, AsLine(facts), {}, std::nullopt, "s");
    EXPECT_EQ(v.state, k.verdict ? hall::VerdictState::listed : hall::VerdictState::refused) << v.reason;
  }
}

// A round seeded by the clock is never witnessed, even by a token that
// names its seed: the game did not take the seed from the hall.
TEST(HallChallenge, ARoundSeededByTheClockIsNotWitnessed) {
  const std::string secret = hall::NewSecret();
  const auto bytes = hall_testing::ReadBytes(FLOKSI_SOURCE_DIR
                                             "/tests/replays/corpus/window_score_rank11_debut2_hint_f2.replay");
  const std::string token = Signed(secret, "v1.4328034." + std::to_string(kNowMs) + "." +
                                               std::to_string(kNowMs + hall::kChallengeLifetimeMs));
  ASSERT_TRUE(hall::ReadChallenge(secret, token).has_value());
  const hall::HallVerdict v =
      hall::VerifyInChild(FLOKSI_HALL_VERIFY, bytes, {}, hall::Witness{token, kNowMs + 60000, ""}, secret);
  EXPECT_EQ(v.state, hall::VerdictState::listed) << v.reason;
  EXPECT_EQ(v.facts["seed"], 4328034);
  EXPECT_EQ(v.trust, "verified");
  EXPECT_EQ(v.witness_reason, "its round was not seeded from the challenge at its start");
}

}  // namespace
