// SPDX-License-Identifier: GPL-2.0-or-later
// A worker that misbehaves, standing in for floksi-hall-verify in the
// tests of the hall's limits. The hall starts a worker with no arguments
// and no environment, so what it does is chosen by the name it is started
// under (a link to it in the test's folder):
//   sleeps         never ends, using no CPU
//   spins          burns CPU for ever
//   eats-memory    allocates until the memory limit refuses
//   babbles        writes without end
//   says-junk      writes a line that is no verdict, exits 0
//   says-two       writes two verdicts
//   lies-proven    exits 0 with a verdict that says it is unproven
//   hangs-up       closes its input at once, then writes a refusal
//   dies           aborts (SIGABRT)
//   says-nothing   exits 1 without a word
//   looks-around   refuses with a reason that lists its open descriptors
//                  and the size of its environment
//   says-its-input gives as its verdict the line it was sent in place of a
//                  replay (exit 0 when it says "proven"), so that a test
//                  chooses the verifier's facts
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hall/verifying/worker_protocol.h"

namespace {

void OutOfMemory() { _exit(hall::kWorkerOutOfMemoryExit); }

void Say(const char* text) {
  if (write(STDOUT_FILENO, text, std::strlen(text)) < 0) _exit(9);
}

}  // namespace

int main(int, char** argv) {
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);
  if (name == "sleeps") {
    for (;;) pause();
  } else if (name == "spins") {
    volatile unsigned long n = 0;
    for (;;) n = n + 1;
  } else if (name == "eats-memory") {
    std::set_new_handler(OutOfMemory);
    std::vector<char*> blocks;
    for (;;) {
      char* block = new char[1u << 20];
      std::memset(block, 1, 1u << 20);
      blocks.push_back(block);
    }
  } else if (name == "babbles") {
    for (;;) Say("babble babble babble babble babble babble babble babble\n");
  } else if (name == "says-junk") {
    Say("hello, hall\n");
    return 0;
  } else if (name == "says-two") {
    Say("{\"trust\":\"unproven\",\"reason\":\"one\"}\n{\"trust\":\"unproven\",\"reason\":\"two\"}\n");
    return 1;
  } else if (name == "lies-proven") {
    Say("{\"trust\":\"unproven\",\"reason\":\"nothing\"}\n");
    return 0;
  } else if (name == "hangs-up") {
    close(STDIN_FILENO);
    sleep(1);
    Say("{\"trust\":\"unproven\",\"reason\":\"it hung up\"}\n");
    return 1;
  } else if (name == "dies") {
    abort();
  } else if (name == "says-nothing") {
    return 1;
  } else if (name == "says-its-input") {
    std::string line;
    char buffer[4096];
    for (ssize_t n; (n = read(STDIN_FILENO, buffer, sizeof buffer)) > 0;)
      line.append(buffer, static_cast<std::size_t>(n));
    Say(line.c_str());
    return line.find("\"trust\":\"proven\"") != std::string::npos ? 0 : 1;
  } else if (name == "looks-around") {
    std::string seen = "descriptors";
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return 8;
    while (dirent* entry = readdir(fds))
      if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != dirfd(fds)) seen += std::string(" ") + entry->d_name;
    closedir(fds);
    int variables = 0;
    for (char** v = environ; *v; ++v) ++variables;
    seen += "; environment " + std::to_string(variables);
    Say(("{\"trust\":\"unproven\",\"reason\":\"" + seen + "\"}\n").c_str());
    return 1;
  }
  return 42;
}
