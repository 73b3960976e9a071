// SPDX-License-Identifier: GPL-2.0-or-later
// What the tests of the hall's verifying share: a folder of their own, the
// programs they run, and a record's round made headless.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "../temp_dir.h"

namespace hall_testing {

using hall_test::TempDir;

// The stand-in worker (stand_in_worker.cpp) under the names that choose how
// it misbehaves, in a folder of the test's own.
struct StandIn {
  TempDir dir;
  std::string Path(const std::string& name) {
    std::filesystem::path link = dir.path / name;
    std::error_code ignored;
    std::filesystem::create_symlink(FLOKSI_STAND_IN_WORKER, link, ignored);
    return link.string();
  }
};

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command of the test's own making and gives its standard output.
inline std::string Output(const std::string& command, int* exit_code = nullptr) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int status = pclose(pipe);
  if (exit_code) *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Tables any finished round beats (times 99:59.99, scores 0), so that the
// round ends in a record and keeps its replay.
inline void WriteEasyTables(const std::filesystem::path& dir) {
  std::string tables;
  auto row = [&tables](char name, std::uint32_t value) {
    tables += '\1';
    tables += name;
    tables.append(13, '\0');
    for (int i = 0; i < 4; ++i) tables += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  for (int i = 0; i < 20; ++i) {
    row('A', 599999);
    row('B', 0);
  }
  std::ofstream(dir / "cgaflk.hit", std::ios::binary) << tables;
}

// Plays a record's round headless in `dir` with the seed given and gives
// the path of the replay it left (empty if none): a score round of 317
// points for " Щука", about 9 s on the clock.
inline std::filesystem::path MakeRecord(const std::filesystem::path& dir, std::uint32_t seed) {
  WriteEasyTables(dir);
  std::string command = "cd '" + dir.string() + "' && '" FLOKSI_SCRIPT "' --seed " + std::to_string(seed) +
                        " '" FLOKSI_SOURCE_DIR "/tests/replays/sources/score_rank5_debut3_hint_boss.script' -- quiet"
                        " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  for (const auto& entry : std::filesystem::directory_iterator(dir / "cgaflk.replays"))
    if (entry.path().extension() == ".replay") return entry.path();
  return {};
}

}  // namespace hall_testing
