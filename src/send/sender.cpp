// SPDX-License-Identifier: GPL-2.0-or-later
#include "send/sender.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "hall_client/outbox.h"
#include "platform/base/descriptor.h"
#include "platform/base/folder.h"
#include "send/client.h"

namespace hall_client {

namespace {

// A replay of a round is some tens of KB; the hall takes 1 MiB at most. A file
// larger than this in the outbox is no replay of ours, and is not read.
constexpr off_t kLargestOutgoing = 4 << 20;
// The pause after a failure with no Retry-After: doubled each time, to this.
constexpr long kFirstPauseMs = 5000;
constexpr long kLongestPauseMs = 10 * 60 * 1000;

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

// The sender's state. Made once and never freed: the program may end with
// the thread still in a request.
struct Sender {
  std::string hall_url;
  std::string folder;
  int wake[2] = {-1, -1};
  std::atomic<bool> stop{false};
  std::atomic<bool> last{false};  // the game ended: what is waiting now, and no pause
  std::atomic<bool> done{false};
  std::thread thread;
};
Sender* TheSender = nullptr;

// Waits until `ms` have passed (forever for -1) or the stop. Pokes meanwhile
// are read away: after a failure the pause is kept whatever comes in.
void Pause(Sender& s, long ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    if (s.stop || s.last) return;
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
    // The game has ended: a pass that found nothing more, or a hall that
    // wants us to wait, is the last.
    if (s.last) break;
    Pause(s, wait_ms);
    // The game ended during a pause the hall asked for, or a failure's: the
    // next start tries again.
    if (s.last && wait_ms >= 0) break;
  }
  s.done = true;
}

}  // namespace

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

void FinishSender() {
  Sender* s = TheSender;
  if (!s) return;
  s->last = true;
  PokeSender();
  s->thread.join();
}

}  // namespace hall_client
