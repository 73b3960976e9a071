// SPDX-License-Identifier: GPL-2.0-or-later
// The game and floksi-send talk over a pair of connected Unix sockets in
// messages: four bytes of length (little-endian), then that many bytes. A
// message's first word says what it is; desktop.cpp and send/main.cpp list
// them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hall_client {

// No message of ours comes near this: a round's bytes at its well's end are
// tens of KB, and a replay is 4 MiB at most.
constexpr std::size_t kLargestMessage = 8u << 20;

// The whole message, waiting until it is written. False when the peer is gone
// (never a SIGPIPE).
bool WriteMessage(int fd, std::string_view message);
// The next message, waiting for it. False at the end of the connection, or on
// one that is not of ours (too long).
bool ReadMessage(int fd, std::string& message);

}  // namespace hall_client
