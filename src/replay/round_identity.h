// SPDX-License-Identifier: GPL-2.0-or-later
// What makes a round the round it is, as bytes: the start that decides how
// its well plays and the log's values up to the call where the well's play
// ended. The verifier's round digest is the SHA-256 of these bytes, and a
// client that took a hall's challenge sends the same bytes to the hall the
// moment its well fills, so that the hall can tell later that the replay
// it gets is of the round that ended then. Nothing here hashes: the page
// has no SHA-256 of its own, and the hall takes the digest of what it is sent.
#pragma once

#include <cstdint>
#include <vector>

#include "replay/file.h"

// The bytes of the round from `start` whose log is `log` (the recorder's
// stream, as a file holds it), its play ended at `play_end_call` (counted
// from the log's start). False for a log that does not read.
bool RoundIdentity(const RoundStart& start, const std::vector<uint8_t>& log, uint64_t play_end_call,
                   std::vector<uint8_t>& out);
