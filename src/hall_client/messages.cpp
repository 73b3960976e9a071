// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall_client/messages.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hall_client {

namespace {

// One send may take fewer bytes than offered, so the loop goes on from where the last one stopped;
// a signal only repeats the call.
bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

bool ReadAll(int fd, char* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::read(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

}  // namespace

bool WriteMessage(int fd, std::string_view message) {
  if (message.size() > kLargestMessage) return false;
  const auto n = static_cast<uint32_t>(message.size());
  // The low byte goes first whatever the machine's own order: a message of 300 bytes, 0x12c, is
  // preceded by 2c 01 00 00.
  const char length[4] = {static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff),
                          static_cast<char>((n >> 16) & 0xff), static_cast<char>(n >> 24)};
  return SendAll(fd, length, sizeof length) && SendAll(fd, message.data(), message.size());
}

bool ReadMessage(int fd, std::string& message) {
  unsigned char length[4];
  if (!ReadAll(fd, reinterpret_cast<char*>(length), sizeof length)) return false;
  // The top byte is widened to unsigned before its shift: as an int, 128 or more would reach the
  // sign bit.
  const uint32_t n =
      length[0] | (length[1] << 8) | (length[2] << 16) | (static_cast<uint32_t>(length[3]) << 24);
  // Checked before the resize, so that a bad length never makes the string grow.
  if (n > kLargestMessage) return false;
  message.resize(n);
  return ReadAll(fd, message.data(), n);
}

}  // namespace hall_client
