// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/trace.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "hosts/sdl/timing.h"

namespace {
std::FILE* File = nullptr;
}

namespace trace {

bool Open(const char* path) {
  File = std::fopen(path, "w");
  if (!File) return false;
  // Buffered: a trace must not slow down what it measures. It is flushed at
  // the end, which every way out of the program goes through.
  std::setvbuf(File, nullptr, _IOFBF, 1 << 16);
  std::fprintf(File, "# floksi trace: microseconds since start, what happened\n");
#if defined(CLOCK_MONOTONIC)
  // Where time 0 is on the system's monotonic clock, so that a benchmark can
  // compare with moments it took itself (when it sent a key, say).
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned long long now_ns = ts.tv_sec * 1000000000ull + ts.tv_nsec;
  std::fprintf(File, "# start monotonic_ns %llu\n", now_ns - timing::NowUs() * 1000ull);
#endif
  return true;
}

void Close() {
  if (!File) return;
  std::fclose(File);
  File = nullptr;
}

bool On() { return File != nullptr; }

void Flush() {
  if (File) std::fflush(File);
}

void Line(const char* format, ...) {
  if (!File) return;
  std::fprintf(File, "%llu ", static_cast<unsigned long long>(timing::NowUs()));
  va_list args;
  va_start(args, format);
  std::vfprintf(File, format, args);
  va_end(args);
  std::fputc('\n', File);
}

}  // namespace trace
