// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/verifying/child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/base/descriptor.h"

namespace hall {
namespace {

// The loader opens each shared library once before the program starts,
// and the sanitizers' runtime a few files of /proc: a few descriptors
// beyond the three standard ones, and the worker closes even that door once
// it runs (worker_main.cpp).
constexpr rlim_t kChildFiles = 16;
// What of the child's standard error is kept, for a reason.
constexpr std::size_t kMostErrorBytes = 2048;

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Makes `from` the child's descriptor `to`, without the close-on-exec flag
// every descriptor of the hall has.
bool MoveFd(int from, int to) {
  if (from == to) return fcntl(to, F_SETFD, 0) == 0;
  return dup2(from, to) == to;
}

struct Rlimits {
  rlimit cpu, memory, files, processes, file_size, core;
  bool limit_memory, limit_processes;
};

// Only async-signal-safe calls between fork and exec: the hall has threads,
// and any lock one of them held at the fork stays held in the child.
[[noreturn]] void BecomeChild(const char* path, int in, int out, int err, const Rlimits& r) {
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // A disposition the hall set (an ignored SIGPIPE, say) would outlive the
  // exec; the worker starts with the defaults, so that a limit ends it.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaction(s, &dfl, nullptr);
  if (!MoveFd(in, 0) || !MoveFd(out, 1) || !MoveFd(err, 2)) _exit(127);
  // Whatever other descriptors the hall's threads hold stay out of the worker.
  if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
    for (int fd = 3; fd < 65536; ++fd) close(fd);
  }
  if (setrlimit(RLIMIT_CPU, &r.cpu) != 0 || setrlimit(RLIMIT_NOFILE, &r.files) != 0 ||
      (r.limit_processes && setrlimit(RLIMIT_NPROC, &r.processes) != 0) || setrlimit(RLIMIT_FSIZE, &r.file_size) != 0 ||
      setrlimit(RLIMIT_CORE, &r.core) != 0 ||
      (r.limit_memory && setrlimit(RLIMIT_AS, &r.memory) != 0))
    _exit(127);
  char* const argv[] = {const_cast<char*>(path), nullptr};
  char* const envp[] = {nullptr};
  execve(path, argv, envp);
  _exit(127);
}

Rlimits LimitsOf(const ChildLimits& limits) {
  Rlimits r{};
  rlim_t cpu = static_cast<rlim_t>(std::max(1, limits.cpu_seconds));
  // SIGXCPU at the soft limit ends it; the hard one a second later is the
  // kernel's SIGKILL for a child that took that signal.
  r.cpu = {cpu, cpu + 1};
  r.files = {kChildFiles, kChildFiles};
  r.processes = {0, 0};
  r.limit_processes = true;
  r.file_size = {0, 0};
  r.core = {0, 0};
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of address space for its shadow
  // memory at the start, so no limit of address space lets a sanitized
  // worker run; the build for tests goes without this one limit.
  r.limit_memory = false;
  // Its leak checker starts a thread at the end, which a limit of no more
  // processes refuses to a user other than root: the sanitized worker would
  // fail every replay.
  r.limit_processes = false;
#else
  r.limit_memory = limits.memory_bytes > 0;
#endif
  r.memory = {static_cast<rlim_t>(limits.memory_bytes), static_cast<rlim_t>(limits.memory_bytes)};
  return r;
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The three standard streams of a child: the hall's end and the child's of each.
struct Streams {
  // The input goes through a socket rather than a pipe: send() with
  // MSG_NOSIGNAL gives EPIPE for a child that stopped reading, where a
  // pipe's write would raise SIGPIPE and end the whole hall.
  Descriptor input, child_input, output, child_output, errors, child_errors;

  bool Open() {
    int in[2], out[2], err[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0) return false;
    input.fd = in[0];
    child_input.fd = in[1];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    output.fd = out[0];
    child_output.fd = out[1];
    if (pipe2(err, O_CLOEXEC) != 0) return false;
    errors.fd = err[0];
    child_errors.fd = err[1];
    return true;
  }
  void CloseChildsEnds() {
    child_input.Close();
    child_output.Close();
    child_errors.Close();
  }
};

// The hall's side of a child from its fork to its end. Each stream is
// closed as soon as it is done with: what is still open is what is still
// watched.
class Running {
 public:
  Running(pid_t pid, Streams& streams, std::span<const std::uint8_t> input, const ChildLimits& limits)
      : pid_(pid), streams_(streams), input_(input), limits_(limits) {
    // Both sides set the group, so that it is the child's own before either goes on.
    setpgid(pid, pid);
    exited_.fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (exited_.Open()) fcntl(exited_.fd, F_SETFD, FD_CLOEXEC);
    for (const Descriptor* d : {&streams_.input, &streams_.output, &streams_.errors}) SetNonBlocking(d->fd);
    if (input_.empty()) EndInput();
  }

  // Until the child has ended and closed its outputs; or until the
  // deadline, or too much output, which set the result's end.
  void Watch(std::int64_t deadline_ms, ChildResult& result) {
    for (;;) {
      if (state_ == State::running) Reap(result);
      const bool outputs_open = streams_.output.Open() || streams_.errors.Open();
      if (state_ != State::running && !outputs_open) return;
      const std::int64_t left_ms = deadline_ms - NowMs();
      if (left_ms <= 0 || !WaitForNews(left_ms)) {
        result.end = ChildEnd::wall_time;
        return;
      }
      if (Ready(streams_.input)) Send();
      if (Ready(streams_.output) && !Drain(streams_.output, result.out, limits_.most_output_bytes)) {
        result.end = ChildEnd::too_much_output;
        return;
      }
      if (Ready(streams_.errors)) Drain(streams_.errors, result.err, kMostErrorBytes);
    }
  }

  // Ends what is left of the child and says how it ended.
  void Finish(ChildResult& result) {
    if (state_ == State::running) {
      // Out of time, too talkative, or still holding its outputs: the whole
      // group goes, whatever it started.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      while (wait4(pid_, &status_, 0, &usage_) < 0 && errno == EINTR) {
      }
      if (result.end != ChildEnd::too_much_output) result.end = ChildEnd::wall_time;
    } else if (state_ == State::lost) {
      result.end = ChildEnd::not_started;
    } else if (result.end != ChildEnd::wall_time && result.end != ChildEnd::too_much_output) {
      if (WIFEXITED(status_)) {
        result.end = ChildEnd::exited;
        result.exit_code = WEXITSTATUS(status_);
      } else if (WIFSIGNALED(status_)) {
        result.end = ChildEnd::signalled;
        result.signal = WTERMSIG(status_);
      }
    }
    result.cpu_us = static_cast<std::uint64_t>(usage_.ru_utime.tv_sec + usage_.ru_stime.tv_sec) * 1000000u +
                    static_cast<std::uint64_t>(usage_.ru_utime.tv_usec + usage_.ru_stime.tv_usec);
  }

 private:
  enum class State { running, ended, lost };

  void Reap(ChildResult& result) {
    pid_t done = wait4(pid_, &status_, WNOHANG, &usage_);
    if (done == pid_) state_ = State::ended;
    if (done < 0 && errno == ECHILD) {
      // Somebody else reaped it (a process that ignores SIGCHLD): its end is unknown.
      result.failure = "the worker's end could not be seen (is SIGCHLD ignored?)";
      state_ = State::lost;
    }
  }

  // Waits for a stream to be ready or the child to end; false on a failure of poll.
  bool WaitForNews(std::int64_t left_ms) {
    count_ = 0;
    for (const Descriptor* d : {&streams_.input, &streams_.output, &streams_.errors})
      if (d->Open()) fds_[count_++] = {d->fd, static_cast<short>(d == &streams_.input ? POLLOUT : POLLIN), 0};
    if (state_ == State::running && exited_.Open()) fds_[count_++] = {exited_.fd, POLLIN, 0};
    // Without a pidfd (an old kernel) the end of the child is looked for
    // every few milliseconds once its outputs are closed.
    int wait_ms = static_cast<int>(std::min<std::int64_t>(left_ms, INT_MAX));
    if (state_ == State::running && !exited_.Open()) wait_ms = std::min(wait_ms, 10);
    const int ready = poll(fds_, count_, wait_ms);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) count_ = 0;  // nothing to read or write: look again
    return true;
  }

  bool Ready(const Descriptor& d) const {
    for (nfds_t i = 0; i < count_; ++i)
      if (d.Open() && fds_[i].fd == d.fd) return fds_[i].revents != 0;
    return false;
  }

  void Send() {
    ssize_t n = send(streams_.input.fd, input_.data() + sent_, input_.size() - sent_, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) sent_ += static_cast<std::size_t>(n);
    // A child that stopped reading (EPIPE) has what it wanted of the input.
    if ((n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) || sent_ == input_.size()) EndInput();
  }

  void EndInput() {
    // The end of the input, even while a child another thread is just
    // starting still holds a copy of this descriptor (until its exec).
    shutdown(streams_.input.fd, SHUT_WR);
    streams_.input.Close();
  }

  // Reads what is there into `into`, keeping at most `most` bytes; closes
  // the stream at its end. False when more came than `most`.
  static bool Drain(Descriptor& d, std::string& into, std::size_t most) {
    char buffer[16384];
    for (;;) {
      ssize_t n = read(d.fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        d.Close();
        return true;
      }
      std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), most - std::min(most, into.size()));
      into.append(buffer, take);
      if (take < static_cast<std::size_t>(n)) return false;
    }
  }

  pid_t pid_;
  Streams& streams_;
  std::span<const std::uint8_t> input_;
  const ChildLimits& limits_;
  std::size_t sent_ = 0;
  Descriptor exited_;  // the child's pidfd: readable once it has ended
  State state_ = State::running;
  int status_ = 0;
  rusage usage_{};
  pollfd fds_[4] = {};
  nfds_t count_ = 0;
};

}  // namespace

ChildResult RunChild(const std::string& path, std::span<const std::uint8_t> input,
                     const ChildLimits& limits) {
  ChildResult result;
  Streams streams;
  if (!streams.Open()) {
    result.failure = std::string("no pipe for the worker: ") + std::strerror(errno);
    return result;
  }
  const Rlimits rlimits = LimitsOf(limits);
  const std::int64_t deadline_ms = NowMs() + std::max(0, limits.wall_ms);
  pid_t pid = fork();
  if (pid == 0)
    BecomeChild(path.c_str(), streams.child_input.fd, streams.child_output.fd, streams.child_errors.fd, rlimits);
  streams.CloseChildsEnds();
  if (pid < 0) {
    result.failure = std::string("no process for the worker: ") + std::strerror(errno);
    return result;
  }
  Running child(pid, streams, input, limits);
  child.Watch(deadline_ms, result);
  child.Finish(result);
  return result;
}

}  // namespace hall
