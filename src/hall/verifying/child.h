// SPDX-License-Identifier: GPL-2.0-or-later
// Running one program as a child under limits, its input given on its
// standard input and its output read back: the hall's way of letting a
// stranger's replay touch only a process of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace hall {

struct ChildLimits {
  int cpu_seconds = 20;
  std::size_t memory_bytes = 128u << 20;  // 0: no limit of memory
  int wall_ms = 60000;
  std::size_t most_output_bytes = 64u << 10;  // more than this on stdout: the child is killed
};

enum class ChildEnd {
  exited,       // exit_code holds its code
  signalled,    // signal holds the signal that ended it
  wall_time,    // still running at wall_ms: killed, with its process group
  too_much_output,  // wrote more than most_output_bytes: killed
  not_started,  // no child could be made, or its end was lost (what in `failure`)
};

struct ChildResult {
  ChildEnd end = ChildEnd::not_started;
  int exit_code = -1;
  int signal = 0;
  std::uint64_t cpu_us = 0;  // the child's CPU time, user and system
  std::string out;           // its standard output
  std::string err;           // the start of its standard error
  std::string failure;       // not_started: why
};

// Runs the program at `path` with no arguments and an empty environment,
// only standard input, output and error open, in a process group of its
// own, with limits of CPU time, memory, files (none written, none opened
// beyond a few the loader needs) and processes (none). Thread-safe; never
// throws; leaves the signal dispositions of the calling process as they were
// (which must not ignore SIGCHLD: the child's end is read with wait4).
ChildResult RunChild(const std::string& path, std::span<const std::uint8_t> input,
                     const ChildLimits& limits);

}  // namespace hall
