// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/verifying/challenge.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <charconv>
#include <limits>
#include <stdexcept>
#include <vector>

namespace hall {
namespace {

// Issues signed seeds and recognises them when they come back, without keeping a record of those
// handed out. IssueChallenge joins the seed and its two times into one text, signs that and
// appends the signature; ReadChallenge splits the token, signs the same text again with the same
// secret and compares. A token therefore reads back only under the secret it was issued with.
// Random bytes for seeds and secrets come from OpenSSL.
std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kHex[bytes[i] >> 4];
    hex += kHex[bytes[i] & 15];
  }
  return hex;
}

// An empty string means that HMAC failed. Both callers must test for it before using the result:
// issuing throws, reading refuses the token.
std::string Signature(std::string_view secret, std::string_view signed_part) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(EVP_sha256(), secret.empty() ? "" : secret.data(), static_cast<int>(secret.size()),
           reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(), mac,
           &length) == nullptr)
    return std::string();
  return Hex(mac, length);
}

std::string SignedPart(std::uint32_t seed, std::int64_t issued_ms, std::int64_t expires_ms) {
  return "v1." + std::to_string(seed) + "." + std::to_string(issued_ms) + "." + std::to_string(expires_ms);
}

// A number as the hall writes it: digits only, no sign, no leading zero;
// so that every token has one spelling, and the one that is signed.
template <typename Number>
bool ReadNumber(std::string_view text, Number& value) {
  // "0" passes but "007" does not. The digit check is needed because from_chars itself takes a
  // minus sign for signed types; a value too large for `Number` fails below.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

Challenge IssueChallenge(std::string_view secret, std::int64_t now_ms) {
  unsigned char random[4];
  if (RAND_bytes(random, sizeof random) != 1) throw std::runtime_error("no random bytes for a challenge's seed");
  Challenge c;
  // Each byte is widened before its shift, since as a plain int a high last byte shifted by 24
  // would reach the sign bit.
  c.seed = static_cast<std::uint32_t>(random[0]) | static_cast<std::uint32_t>(random[1]) << 8 |
           static_cast<std::uint32_t>(random[2]) << 16 | static_cast<std::uint32_t>(random[3]) << 24;
  c.issued_ms = now_ms;
  c.expires_ms = now_ms + kChallengeLifetimeMs;
  std::string signed_part = SignedPart(c.seed, c.issued_ms, c.expires_ms);
  std::string signature = Signature(secret, signed_part);
  if (signature.empty()) throw std::runtime_error("a challenge could not be signed");
  c.token = signed_part + "." + signature;
  return c;
}

// Expiry is not judged here: an expired token with a good signature is still returned, and the
// caller compares `expires_ms` itself, as Witnessed does.
std::optional<Challenge> ReadChallenge(std::string_view secret, std::string_view token) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  // Collecting up to six parts, one more than a token has, lets the count below refuse extra dots
  // without splitting a long text to its end.
  while (parts.size() < 6) {
    std::size_t dot = token.find('.', from);
    parts.push_back(token.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 5 || parts[0] != "v1") return std::nullopt;
  Challenge c;
  if (!ReadNumber(parts[1], c.seed) || !ReadNumber(parts[2], c.issued_ms) || !ReadNumber(parts[3], c.expires_ms))
    return std::nullopt;
  // Everything before the last dot, taken from the token as received; the 1 is that dot.
  std::string_view signed_part = token.substr(0, token.size() - parts[4].size() - 1);
  std::string expected = Signature(secret, signed_part);
  // Compared in constant time: how much of a guess was right must not show.
  if (expected.empty() || parts[4].size() != expected.size() ||
      CRYPTO_memcmp(parts[4].data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  c.token = std::string(token);
  return c;
}

std::string RandomHex(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  // For zero bytes the generator is not called and the result is an empty string.
  if (bytes > 0 && RAND_bytes(random.data(), static_cast<int>(bytes)) != 1)
    throw std::runtime_error("no random bytes");
  return Hex(random.data(), random.size());
}

std::string NewSecret() { return RandomHex(32); }

}  // namespace hall
