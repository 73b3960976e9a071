// SPDX-License-Identifier: GPL-2.0-or-later
// What the server itself looks at in a sent replay: only that it is meant
// as one (its magic, its format, its check). Everything else in it is a
// stranger's bytes, read only by a worker in a process of its own.
#pragma once

#include <string>
#include <string_view>

namespace hall {

// Empty when the bytes are shaped as a replay; otherwise why not, in words.
std::string ReplayShapeError(std::string_view bytes);
// The replay's id: the SHA-256 of its bytes, 64 lower-case hex digits.
std::string ReplayId(std::string_view bytes);
// True for exactly 64 lower-case hex digits.
bool IsReplayId(std::string_view text);

}  // namespace hall
