// SPDX-License-Identifier: GPL-2.0-or-later
// floksi-hall-verify: proves one replay for the hall. The replay's bytes
// come on standard input, the verdict goes to standard output as the one
// JSON line of `floksi-script --verify --json`, and the exit code is the
// verifier's (0 proven, 3 unproven, 1 refused, 2 unreadable). The hall
// starts one per replay under limits (verifying.h); the program opens no
// file and writes nothing but its one line.
#include <openssl/crypto.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "hall/verifying/worker_protocol.h"
#include "hosts/script/verify.h"

namespace {

// An allocation the memory limit refuses ends the worker at once with a
// code of its own, so that the hall can name the limit rather than guess
// from a signal.
void OutOfMemory() { _exit(hall::kWorkerOutOfMemoryExit); }

bool WriteAll(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads standard input to its end, but never more than one byte past what
// the hall takes: that byte is enough to know the replay is too big.
bool ReadInput(std::vector<uint8_t>& bytes) {
  const std::size_t most = hall::kLargestSubmission + 1;
  bytes.resize(most);
  std::size_t have = 0;
  while (have < most) {
    ssize_t n = read(STDIN_FILENO, bytes.data() + have, most - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return true;
}

}  // namespace

int main() {
  std::set_new_handler(OutOfMemory);
  // The verifier's SHA-256 would otherwise read OpenSSL's configuration
  // file: the worker reads nothing but its input.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
#if !defined(__SANITIZE_ADDRESS__)
  // Everything the program needs is loaded: from here on it may open no
  // file at all. (Under the sanitizers the runtime opens files of /proc at
  // the end to look for leaks, so the build for tests keeps the hall's
  // wider limit.)
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_NOFILE, &none);
#endif

  std::vector<uint8_t> bytes;
  Verdict verdict;
  if (!ReadInput(bytes)) {
    verdict.reason = "its bytes could not be read";
  } else if (bytes.size() > hall::kLargestSubmission) {
    verdict.reason = "it has more than " + std::to_string(hall::kLargestSubmission) +
                     " bytes, more than the hall takes";
  } else {
    verdict = VerifyReplayBytes(bytes);
  }
  if (!WriteAll(VerdictJson(verdict) + "\n")) return hall::kWorkerOutputFailedExit;
  return VerdictExitCode(verdict);
}
