// SPDX-License-Identifier: GPL-2.0-or-later
// Challenges: a token reads back only as the hall signed it, and a replay
// is witnessed only when it was seeded by the token's seed and sent no
// sooner than its round lasted, within the token's lifetime. A witness that
// fails leaves the replay verified, never refused.
#include "hall/verifying/challenge.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <set>
#include <string>

#include "hall/verifying/verifying.h"
#include "hall/verifying/verifying_testing.h"

namespace {

using hall::Challenge;

constexpr std::int64_t kNowMs = 1'798'200'000'000;  // 2026-12-25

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

// A record's round played from a challenge's seed, as the game does when
// the hall gave it one; sent with its token at moments before, within and
// after what the token allows.
TEST(HallChallenge, AReplayIsWitnessedOnlyByItsOwnChallengeInItsOwnTime) {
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
  ASSERT_GT(length_ms, 1000);

  Challenge other = hall::IssueChallenge(secret, kNowMs);
  if (other.seed == c.seed) other = hall::IssueChallenge(secret, kNowMs);
  struct Case {
    const char* what;
    std::string token;
    std::int64_t received_ms;
    const char* trust;
  };
  const Case cases[] = {
      {"its own challenge, sent as soon as the round could have ended", c.token, c.issued_ms + length_ms, "witnessed"},
      {"its own challenge, sent on the token's last moment", c.token, c.expires_ms, "witnessed"},
      {"sent sooner than the round lasted", c.token, c.issued_ms + length_ms - 1, "verified"},
      {"sent before the challenge was issued", c.token, c.issued_ms - 1, "verified"},
      {"sent after the token ran out", c.token, c.expires_ms + 1, "verified"},
      {"another challenge's seed", other.token, other.issued_ms + length_ms, "verified"},
      {"signed by another hall", hall::IssueChallenge(hall::NewSecret(), kNowMs).token, kNowMs + length_ms,
       "verified"},
      {"the seed signed, but by another secret",
       Signed("another", "v1." + std::to_string(c.seed) + "." + std::to_string(c.issued_ms) + "." +
                             std::to_string(c.expires_ms)),
       c.issued_ms + length_ms, "verified"},
      {"no token at all", "", c.issued_ms + length_ms, "verified"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    const hall::HallVerdict v =
        hall::VerifyInChild(FLOKSI_HALL_VERIFY, bytes, {}, hall::Witness{k.token, k.received_ms}, secret);
    EXPECT_EQ(v.state, unwitnessed.state);
    EXPECT_EQ(v.reason, unwitnessed.reason);
    EXPECT_EQ(v.trust, k.trust);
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
      hall::VerifyInChild(FLOKSI_HALL_VERIFY, bytes, {}, hall::Witness{token, kNowMs + 60000}, secret);
  EXPECT_EQ(v.state, hall::VerdictState::listed) << v.reason;
  EXPECT_EQ(v.facts["seed"], 4328034);
  EXPECT_EQ(v.trust, "verified");
}

}  // namespace
