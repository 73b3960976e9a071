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

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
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

// Reads what is there; false at the end (or an error) of the stream.
bool Drain(int fd, std::string& into, std::size_t most, bool& over) {
  char buffer[16384];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), most - std::min(most, into.size()));
    into.append(buffer, take);
    if (take < static_cast<std::size_t>(n)) over = true;
  }
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

ChildResult RunChild(const std::string& path, std::span<const std::uint8_t> input,
                     const ChildLimits& limits) {
  ChildResult result;
  // The input goes through a socket rather than a pipe: send() with
  // MSG_NOSIGNAL gives EPIPE for a child that stopped reading, where a
  // pipe's write would raise SIGPIPE and end the whole hall.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0) {
    result.failure = std::string("no pipe for the worker: ") + std::strerror(errno);
    for (int* p : {in, out, err}) { CloseFd(p[0]); CloseFd(p[1]); }
    return result;
  }
  const Rlimits rlimits = LimitsOf(limits);
  const std::int64_t deadline_ms = NowMs() + std::max(0, limits.wall_ms);
  pid_t pid = fork();
  if (pid == 0) BecomeChild(path.c_str(), in[1], out[1], err[1], rlimits);
  CloseFd(in[1]);
  CloseFd(out[1]);
  CloseFd(err[1]);
  if (pid < 0) {
    result.failure = std::string("no process for the worker: ") + std::strerror(errno);
    CloseFd(in[0]); CloseFd(out[0]); CloseFd(err[0]);
    return result;
  }
  // Both sides set the group, so that it is the child's own before either goes on.
  setpgid(pid, pid);
  int exited = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (exited >= 0) fcntl(exited, F_SETFD, FD_CLOEXEC);
  for (int fd : {in[0], out[0], err[0]}) SetNonBlocking(fd);
  if (input.empty()) shutdown(in[0], SHUT_WR);

  std::size_t sent = 0;
  bool out_open = true, err_open = true, reaped = false, lost = false, over = false, err_over = false;
  int status = 0;
  rusage usage{};
  while (!reaped || out_open || err_open) {
    if (!reaped) {
      pid_t done = wait4(pid, &status, WNOHANG, &usage);
      if (done == pid) reaped = true;
      if (done < 0 && errno == ECHILD) {
        // Somebody else reaped it (a process that ignores SIGCHLD): its end is unknown.
        result.failure = "the worker's end could not be seen (is SIGCHLD ignored?)";
        reaped = lost = true;
      }
    }
    if (reaped && !out_open && !err_open) break;
    const std::int64_t left_ms = deadline_ms - NowMs();
    if (left_ms <= 0) {
      result.end = ChildEnd::wall_time;
      break;
    }
    pollfd fds[4];
    nfds_t count = 0;
    int in_at = -1, out_at = -1, err_at = -1, exit_at = -1;
    if (in[0] >= 0) { in_at = static_cast<int>(count); fds[count++] = {in[0], POLLOUT, 0}; }
    if (out_open) { out_at = static_cast<int>(count); fds[count++] = {out[0], POLLIN, 0}; }
    if (err_open) { err_at = static_cast<int>(count); fds[count++] = {err[0], POLLIN, 0}; }
    if (!reaped && exited >= 0) { exit_at = static_cast<int>(count); fds[count++] = {exited, POLLIN, 0}; }
    // Without a pidfd (an old kernel) the end of the child is looked for
    // every few milliseconds once its outputs are closed.
    int wait_ms = static_cast<int>(std::min<std::int64_t>(left_ms, INT_MAX));
    if (!reaped && exited < 0) wait_ms = std::min(wait_ms, 10);
    int ready = poll(fds, count, wait_ms);
    if (ready < 0 && errno != EINTR) {
      result.end = ChildEnd::wall_time;
      break;
    }
    if (ready <= 0) continue;
    if (in_at >= 0 && fds[in_at].revents) {
      ssize_t n = send(in[0], input.data() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A child that stopped reading (EPIPE) has what it wanted of the input.
      if ((n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) || sent == input.size()) {
        // The end of the input, even while a child another thread is just
        // starting still holds a copy of this descriptor (until its exec).
        shutdown(in[0], SHUT_WR);
        CloseFd(in[0]);
      }
    }
    if (out_at >= 0 && fds[out_at].revents) {
      out_open = Drain(out[0], result.out, limits.most_output_bytes, over);
      if (over) {
        result.end = ChildEnd::too_much_output;
        break;
      }
    }
    if (err_at >= 0 && fds[err_at].revents) err_open = Drain(err[0], result.err, kMostErrorBytes, err_over);
    (void)exit_at;
  }
  if (!reaped) {
    // Out of time, too talkative, or still holding its outputs: the whole
    // group goes, whatever it started.
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (result.end != ChildEnd::too_much_output) result.end = ChildEnd::wall_time;
  } else if (lost) {
    result.end = ChildEnd::not_started;
  } else if (result.end != ChildEnd::wall_time && result.end != ChildEnd::too_much_output) {
    if (WIFEXITED(status)) {
      result.end = ChildEnd::exited;
      result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result.end = ChildEnd::signalled;
      result.signal = WTERMSIG(status);
    }
  }
  result.cpu_us = static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
                  static_cast<std::uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  CloseFd(in[0]);
  CloseFd(out[0]);
  CloseFd(err[0]);
  if (exited >= 0) close(exited);
  return result;
}

}  // namespace hall
