// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall_client/outbox.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/base/descriptor.h"
#include "platform/base/folder.h"
#include "platform/base/xdg.h"

namespace hall_client {

namespace {

bool WriteAll(int fd, const uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Renames without taking the place of a file that is there.
bool RenameNew(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the flag is not supported here, and only they lead to the fallback;
  // any other, EEXIST among them, goes back to the caller in errno.
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (Exists(dir, to)) {  // a file system without it: a check first, as close as it gets
    // Set by hand because the successful check leaves no error, and DropIntoOutbox goes on to its
    // next candidate only on EEXIST.
    errno = EEXIST;
    return false;
  }
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

}  // namespace

bool EndsWith(const std::string& s, const char* end) {
  const std::size_t n = std::strlen(end);
  // The length is compared first: for a string shorter than the ending, the subtraction would wrap
  // around.
  return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

bool WriteTemp(int dir, std::span<const uint8_t> bytes, std::string& temp) {
  static std::atomic<unsigned> calls{0};
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The process id keeps two running programs apart, the counter two calls in one program, from
    // different threads too.
    temp = ".drop-" + std::to_string(::getpid()) + "-" + std::to_string(++calls) + ".tmp";
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // A file of this name can be left from an earlier process that had the same id; the next
    // attempt takes the next number.
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    Descriptor held(fd);
    if (WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0) return true;
    // Kept before the unlink, which may change errno. A write that returns 0 need not set errno,
    // so a zero is reported as a full disk.
    const int error = errno ? errno : ENOSPC;
    ::unlinkat(dir, temp.c_str(), 0);
    errno = error;
    return false;
  }
  errno = EEXIST;
  return false;
}

bool Exists(int dir, const std::string& name) {
  struct stat st;
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string OutboxFolder() {
  std::string state = XdgDirectory("XDG_STATE_HOME", ".local/state");
  return state.empty() ? std::string() : state + "/floksi/outbox";
}

bool DropIntoOutbox(const std::string& folder, const std::string& name,
                    std::span<const uint8_t> bytes, const std::string& token, std::string& why) {
  if (!MakeDirectories(folder, 0700)) {
    why = "cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    why = folder + ": " + std::strerror(errno);
    return false;
  }
  Descriptor held(dir);
  std::string stem = EndsWith(name, kReplayEnd) ? name.substr(0, name.size() - std::strlen(kReplayEnd)) : name;
  // A leading dot would give a hidden name like those of the temporary files, and a slash would
  // lead out of the folder. A name of just ".replay" leaves an empty stem and becomes "replay" as
  // well.
  if (stem.empty() || stem[0] == '.' || stem.find('/') != std::string::npos) stem = "replay";
  std::string replay_temp, token_temp, written_temp;
  if (!WriteTemp(dir, bytes, replay_temp)) {
    why = std::strerror(errno);
    return false;
  }
  // Beside it, when it was written (UTC, milliseconds since 1970), for whoever
  // looks at the outbox: the hall judges a round's arrival by its own clock.
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Widened before the multiplication, so that a 32-bit time_t cannot overflow: 5 s and 250000000
  // ns give 5250.
  const std::string written = std::to_string(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) + "\n";
  const std::string line = token + "\n";
  // An empty token writes no file and leaves token_temp empty, which the steps below test to know
  // whether there is a token to rename or remove.
  if ((!token.empty() &&
       !WriteTemp(dir, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), token_temp)) ||
      !WriteTemp(dir, std::span(reinterpret_cast<const uint8_t*>(written.data()), written.size()), written_temp)) {
    why = std::strerror(errno);
    ::unlinkat(dir, replay_temp.c_str(), 0);
    if (!token_temp.empty()) ::unlinkat(dir, token_temp.c_str(), 0);
    return false;
  }
  for (int n = 1; n <= 100; ++n) {
    // For the stem "round" the candidates are "round", "round-2" and so on up to "round-100".
    const std::string candidate = n == 1 ? stem : stem + "-" + std::to_string(n);
    // One taken name of the three rules the candidate out, so that a replay is never paired with a
    // token or a time left by another.
    if (Exists(dir, candidate + kReplayEnd) || Exists(dir, candidate + kTokenEnd) ||
        Exists(dir, candidate + kWrittenEnd))
      continue;
    if (!token_temp.empty() && !RenameNew(dir, token_temp, candidate + kTokenEnd)) {
      if (errno == EEXIST) continue;
      break;
    }
    if (!RenameNew(dir, written_temp, candidate + kWrittenEnd)) {
      const int error = errno;
      // The token goes back to its temporary name, so that the next candidate starts with all
      // files as they were. The error is saved first because this rename may overwrite it.
      if (!token_temp.empty()) ::renameat(dir, (candidate + kTokenEnd).c_str(), dir, token_temp.c_str());
      if (error == EEXIST) continue;
      errno = error;
      break;
    }
    if (!RenameNew(dir, replay_temp, candidate + kReplayEnd)) {
      const int error = errno;
      // Both companions already carry the candidate's name here, so both are taken back before
      // another number is tried or the loop is left.
      if (!token_temp.empty()) ::renameat(dir, (candidate + kTokenEnd).c_str(), dir, token_temp.c_str());
      ::renameat(dir, (candidate + kWrittenEnd).c_str(), dir, written_temp.c_str());
      if (error == EEXIST) continue;
      errno = error;
      break;
    }
    ::fsync(dir);
    return true;
  }
  why = errno == 0 || errno == EEXIST ? "100 replays of that name wait there already" : std::strerror(errno);
  ::unlinkat(dir, replay_temp.c_str(), 0);
  if (!token_temp.empty()) ::unlinkat(dir, token_temp.c_str(), 0);
  ::unlinkat(dir, written_temp.c_str(), 0);
  return false;
}

}  // namespace hall_client
