// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/submission.h"

#include <openssl/evp.h>

#include <cstdint>
#include <stdexcept>

namespace hall {

// Checks the outer form of a replay's bytes and computes or recognises their SHA-256 id. The shape
// check goes from cheap to costly: length and magic first, then the two-byte format, then a hash
// over everything but the last eight bytes. The functions share no state, and an empty error text
// means the shape is right.
std::string ReplayShapeError(std::string_view bytes) {
  constexpr std::string_view kMagic = "FLOKSIRP";
  constexpr std::size_t kCheckBytes = 8;
  if (bytes.size() < kMagic.size() + 2 + kCheckBytes || bytes.substr(0, kMagic.size()) != kMagic)
    return "the body is not a replay (no FLOKSIRP at its start)";
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  // Little-endian, so the bytes 02 00 give format 2; the length check above has made both indexes
  // valid.
  unsigned format = byte(8) | byte(9) << 8;
  if (format != 1 && format != 2) return "the replay's format " + std::to_string(format) + " is not one this hall reads";
  // 64-bit FNV-1a of every byte before the check, which follows them little-endian.
  std::uint64_t hash = 14695981039346656037ull;
  const std::size_t body = bytes.size() - kCheckBytes;
  for (std::size_t i = 0; i < body; ++i) hash = (hash ^ byte(i)) * 1099511628211ull;
  std::uint64_t stated = 0;
  for (std::size_t i = 0; i < kCheckBytes; ++i) stated |= std::uint64_t{byte(body + i)} << (8 * i);
  if (hash != stated) return "the replay does not match its check: it was changed or damaged";
  return {};
}

std::string ReplayId(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 failed");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool IsReplayId(std::string_view text) {
  if (text.size() != 64) return false;
  // Upper-case digits are refused because ReplayId writes lower-case ones, so an id has one
  // spelling.
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace hall
