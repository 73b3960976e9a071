// SPDX-License-Identifier: GPL-2.0-or-later
// What a hall makes of each format-2 round of the corpus, as
// tests/replays/hall_verdicts.txt says ("listed" or "held"; empty for a
// file it does not name).
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace hall_test {

inline std::string ExpectedHallState(std::string replay_file_name) {
  const std::string suffix = ".replay";
  if (replay_file_name.size() > suffix.size() &&
      replay_file_name.compare(replay_file_name.size() - suffix.size(), suffix.size(), suffix) == 0)
    replay_file_name.resize(replay_file_name.size() - suffix.size());
  std::ifstream in(FLOKSI_SOURCE_DIR "/tests/replays/hall_verdicts.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, state;
    words >> name >> state;
    if (name == replay_file_name) return state;
  }
  return std::string();
}

}  // namespace hall_test
