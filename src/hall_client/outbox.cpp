// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall_client/outbox.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "hall_client/client.h"
#include "platform/base/descriptor.h"
#include "platform/base/folder.h"
#include "platform/base/xdg.h"

namespace hall_client {

namespace {

constexpr const char* kReplayEnd = ".replay";
constexpr const char* kTokenEnd = ".token";
constexpr const char* kAnswerEnd = ".answer";
constexpr const char* kWrittenEnd = ".written";
// A replay of a round is some tens of KB; the hall takes 1 MiB at most. A file
// larger than this in the outbox is no replay of ours, and is not read.
constexpr off_t kLargestOutgoing = 4 << 20;
// The pause after a failure with no Retry-After: doubled each time, to this.
constexpr long kFirstPauseMs = 5000;
constexpr long kLongestPauseMs = 10 * 60 * 1000;
// How long StopSender waits for the thread to see the stop.
constexpr int kStopWaitMs = 200;

bool EndsWith(const std::string& s, const char* end) {
  const std::size_t n = std::strlen(end);
  return s.size() >= n && s.compare(s.size() - n, n, end) == 0;
}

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

// `bytes` into a new hidden file in the folder `dir`, flushed; its name in
// `temp`. False with errno set.
bool WriteTemp(int dir, std::span<const uint8_t> bytes, std::string& temp) {
  static std::atomic<unsigned> calls{0};
  for (int attempt = 0; attempt < 20; ++attempt) {
    temp = ".drop-" + std::to_string(::getpid()) + "-" + std::to_string(++calls) + ".tmp";
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return false;
    Descriptor held(fd);
    if (WriteAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0) return true;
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

// Renames without taking the place of a file that is there.
bool RenameNew(int dir, const std::string& from, const std::string& to) {
  if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (Exists(dir, to)) {  // a file system without it: a check first, as close as it gets
    errno = EEXIST;
    return false;
  }
  return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

// A file of the folder, read whole if it is a regular one of at most `largest` bytes.
bool ReadSmall(int dir, const std::string& name, off_t largest, std::vector<uint8_t>& bytes) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  Descriptor held(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > largest) return false;
  bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t k = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    done += static_cast<std::size_t>(k);
  }
  return true;
}

std::string Trimmed(const std::vector<uint8_t>& bytes) {
  std::string s(bytes.begin(), bytes.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The replays waiting in the folder, by name: oldest first, as the recorder names them.
std::vector<std::string> Waiting(int dir) {
  return NamesInFolder(dir, [](const char* name) { return name[0] != '.' && EndsWith(name, kReplayEnd); });
}

// What a game killed in the middle of a drop left: a hidden file of a drop, or
// a token whose replay never came. A drop takes milliseconds; what is older
// than this was left.
constexpr int kLeftoverAgeS = 600;

bool IsDrop(const std::string& name) { return name.rfind(".drop-", 0) == 0 && EndsWith(name, ".tmp"); }
bool IsToken(const std::string& name) { return name[0] != '.' && EndsWith(name, kTokenEnd); }
bool IsWritten(const std::string& name) { return name[0] != '.' && EndsWith(name, kWrittenEnd); }
// A file that goes beside a replay: its token, or when it was written.
bool IsBeside(const std::string& name) { return IsToken(name) || IsWritten(name); }

void ClearLeftovers(int dir) {
  const time_t now = ::time(nullptr);
  for (const std::string& name :
       NamesInFolder(dir, [](const char* name) { return IsDrop(name) || IsBeside(name); })) {
    const std::size_t end = std::strlen(IsToken(name) ? kTokenEnd : kWrittenEnd);
    const bool token_alone =
        IsBeside(name) && !Exists(dir, name.substr(0, name.size() - end) + kReplayEnd);
    struct stat st;
    if ((IsDrop(name) || token_alone) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && now - st.st_mtime > kLeftoverAgeS)
      ::unlinkat(dir, name.c_str(), 0);
  }
}

// The sender's state. Made once and never freed: should the thread not see
// the stop in time, the program ends around it without pulling anything away.
struct Sender {
  std::string hall_url;
  std::string folder;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::thread thread;
};
Sender* TheSender = nullptr;

// Waits until `ms` have passed (forever for -1) or the stop. Pokes meanwhile
// are read away: after a failure the pause is kept whatever comes in.
void Pause(Sender& s, long ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    if (s.stop) return;
    int timeout = -1;
    if (ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      timeout = static_cast<int>(left);
    }
    pollfd p{s.wake[0], POLLIN, 0};
    int got = ::poll(&p, 1, timeout);
    if (got > 0) {
      char bytes[64];
      while (::read(s.wake[0], bytes, sizeof bytes) > 0) {
      }
      if (ms < 0) return;  // waiting for news: this is it
    }
  }
}

// One that the hall will never take: out of the way, with its answer.
void MoveToRefused(int dir, const std::string& name, const SubmitAnswer& a) {
  ::mkdirat(dir, kRefusedFolder, 0700);
  int refused = ::openat(dir, kRefusedFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  const std::string stem = name.substr(0, name.size() - std::strlen(kReplayEnd));
  if (refused < 0) {  // no room for it: it goes, rather than being sent for ever
    ::unlinkat(dir, name.c_str(), 0);
    ::unlinkat(dir, (stem + kTokenEnd).c_str(), 0);
    ::unlinkat(dir, (stem + kWrittenEnd).c_str(), 0);
    return;
  }
  Descriptor held(refused);
  const std::string answer = std::to_string(a.status) + "\n" + (a.body.empty() ? a.reason : a.body) + "\n";
  std::string temp;
  if (WriteTemp(refused, std::span(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()), temp))
    ::renameat(refused, temp.c_str(), refused, (stem + kAnswerEnd).c_str());
  ::renameat(dir, (stem + kTokenEnd).c_str(), refused, (stem + kTokenEnd).c_str());
  ::renameat(dir, (stem + kWrittenEnd).c_str(), refused, (stem + kWrittenEnd).c_str());
  ::renameat(dir, name.c_str(), refused, name.c_str());
  ::fsync(refused);
  ::fsync(dir);
}

void Send(Sender& s) {
  long pause_ms = kFirstPauseMs;
  Interrupt interrupt{&s.stop, s.wake[0]};
  bool first = true;
  while (!s.stop) {
    interrupt.woken = false;
    long wait_ms = -1;  // till news
    int dir = ::open(s.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir >= 0) {
      Descriptor held(dir);
      if (first) ClearLeftovers(dir);
      first = false;
      for (const std::string& name : Waiting(dir)) {
        if (s.stop) break;
        std::vector<uint8_t> bytes, token;
        if (!ReadSmall(dir, name, kLargestOutgoing, bytes)) continue;  // gone meanwhile, or none of ours
        const std::string stem = name.substr(0, name.size() - std::strlen(kReplayEnd));
        ReadSmall(dir, stem + kTokenEnd, 4096, token);
        SubmitAnswer a = SubmitReplay(s.hall_url, bytes, Trimmed(token), Timeouts{}, &interrupt);
        if (s.stop) break;
        if (a.sent == Sent::Acknowledged) {
          ::unlinkat(dir, name.c_str(), 0);
          ::unlinkat(dir, (stem + kTokenEnd).c_str(), 0);
          ::unlinkat(dir, (stem + kWrittenEnd).c_str(), 0);
          pause_ms = kFirstPauseMs;
        } else if (a.sent == Sent::Refused) {
          MoveToRefused(dir, name, a);
        } else {
          wait_ms = a.retry_after_s >= 0 ? a.retry_after_s * 1000 : pause_ms;
          if (a.retry_after_s < 0) pause_ms = std::min(pause_ms * 2, kLongestPauseMs);
          break;
        }
      }
    }  // no outbox yet: the game makes it with its first drop, and pokes
    if (s.stop) break;
    // A poke that came during the sending was read away there: look again at once.
    if (wait_ms < 0 && interrupt.woken) continue;
    Pause(s, wait_ms);
  }
  s.done = true;
}

}  // namespace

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
  const std::string written = std::to_string(static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000) + "\n";
  const std::string line = token + "\n";
  if ((!token.empty() &&
       !WriteTemp(dir, std::span(reinterpret_cast<const uint8_t*>(line.data()), line.size()), token_temp)) ||
      !WriteTemp(dir, std::span(reinterpret_cast<const uint8_t*>(written.data()), written.size()), written_temp)) {
    why = std::strerror(errno);
    ::unlinkat(dir, replay_temp.c_str(), 0);
    if (!token_temp.empty()) ::unlinkat(dir, token_temp.c_str(), 0);
    return false;
  }
  for (int n = 1; n <= 100; ++n) {
    const std::string candidate = n == 1 ? stem : stem + "-" + std::to_string(n);
    if (Exists(dir, candidate + kReplayEnd) || Exists(dir, candidate + kTokenEnd) ||
        Exists(dir, candidate + kWrittenEnd))
      continue;
    if (!token_temp.empty() && !RenameNew(dir, token_temp, candidate + kTokenEnd)) {
      if (errno == EEXIST) continue;
      break;
    }
    if (!RenameNew(dir, written_temp, candidate + kWrittenEnd)) {
      const int error = errno;
      if (!token_temp.empty()) ::renameat(dir, (candidate + kTokenEnd).c_str(), dir, token_temp.c_str());
      if (error == EEXIST) continue;
      errno = error;
      break;
    }
    if (!RenameNew(dir, replay_temp, candidate + kReplayEnd)) {
      const int error = errno;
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

void StartSender(const std::string& hall_url, const std::string& folder) {
  if (TheSender || hall_url.empty() || folder.empty()) return;
  Sender* s = new Sender;
  s->hall_url = hall_url;
  s->folder = folder;
  if (::pipe2(s->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    delete s;
    return;
  }
  TheSender = s;
  s->thread = std::thread(Send, std::ref(*s));
}

void PokeSender() {
  if (!TheSender) return;
  char byte = 1;
  ssize_t written = ::write(TheSender->wake[1], &byte, 1);  // a full pipe holds a poke already
  (void)written;
}

void StopSender() {
  Sender* s = TheSender;
  if (!s) return;
  s->stop = true;
  PokeSender();
  for (int waited = 0; !s->done && waited < kStopWaitMs; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (s->done) {
    s->thread.join();
    ::close(s->wake[0]);
    ::close(s->wake[1]);
    TheSender = nullptr;
    delete s;
  } else {
    s->thread.detach();  // its state stays: the program ends around it
  }
}

}  // namespace hall_client
