// SPDX-License-Identifier: GPL-2.0-or-later
// What the hall says, made fit for one line of ours.
#pragma once

#include <string>

namespace hall_client {

// At most 300 bytes of `text`, each control character a space.
inline std::string OneLine(const std::string& text) {
  std::string out;
  for (unsigned char c : text.substr(0, 300))
    out += c < ' ' || c == 127 ? ' ' : static_cast<char>(c);
  return out;
}

}  // namespace hall_client
