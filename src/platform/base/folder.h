// SPDX-License-Identifier: GPL-2.0-or-later
// The names in an open folder, for the code that keeps files of its own in
// one (the replays, the outbox).
#pragma once

#include <string>
#include <vector>

// The names in the folder `dir` (an open descriptor, left open and where it
// was) that `ours` takes for ours, in name order. Always from the folder's
// first entry, however often the folder was listed before.
std::vector<std::string> NamesInFolder(int dir, bool (*ours)(const char* name));
