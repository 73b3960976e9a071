// SPDX-License-Identifier: GPL-2.0-or-later
// A file descriptor closed when it goes out of scope (and with it a lock on
// it), for the code that writes files beside the game's (the record file,
// the replays).
#pragma once

#include <unistd.h>

struct Descriptor {
  int fd;
  explicit Descriptor(int f) : fd(f) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};
