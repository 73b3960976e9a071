// SPDX-License-Identifier: GPL-2.0-or-later
// A file descriptor closed when it goes out of scope (and with it a lock on
// it), for the code that writes files beside the game's (the record file,
// the replays) and the hall's pipes to its workers.
#pragma once

#include <unistd.h>

struct Descriptor {
  int fd;
  explicit Descriptor(int f = -1) : fd(f) {}
  ~Descriptor() { Close(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool Open() const { return fd >= 0; }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};
