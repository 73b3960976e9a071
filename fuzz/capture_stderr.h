// SPDX-License-Identifier: GPL-2.0-or-later
// What the program writes on stderr during one run goes to a file of its own
// in the current directory, to be looked at; `real` is the descriptor stderr
// goes back to after (the fuzzers keep the real stderr for their findings).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

class CaptureStderr {
 public:
  explicit CaptureStderr(int real) : real_(real) {
    std::fflush(stderr);
    int fd = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;  // nothing captured: the checks see an empty text
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string Finish() {
    std::fflush(stderr);
    ::dup2(real_, 2);
    std::ifstream in("stderr.txt", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::unlink("stderr.txt");
    return text;
  }

 private:
  int real_;
};
