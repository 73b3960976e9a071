// SPDX-License-Identifier: GPL-2.0-or-later
// FLOKSI_TRACE=FILE: one line per thing that happened, for benchmarks and bug
// reports. Each line starts with the host time in microseconds since the
// program started; then the kind (key, text, bios, mouse, present, speaker,
// sound, window, screen, signal, end) and its details.
#pragma once

#include <cstdint>

namespace trace {

bool Open(const char* path);
void Close();
bool On();
// printf-style; the time and the newline are added.
void Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes out what is buffered (the trace is buffered, not to slow down what
// it measures; the end of the program flushes it too).
void Flush();

}  // namespace trace
