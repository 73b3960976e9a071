// SPDX-License-Identifier: GPL-2.0-or-later
// floksi_soak: the monkey's long run (`make soak`). Plays seed after seed
// until the key events reach the target, in several processes at once (the
// game is one set of globals, so a process plays one seed at a time), and
// says how fast it went. A fault or a crash names its seed; --seed N plays
// that one again in this process alone.
//
//   floksi_soak [--key-events N] [--events N] [--first-seed S] [--jobs J]
//   floksi_soak --seed S [--events N]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "monkey/monkey.h"

namespace {

struct Options {
  uint64_t key_events = 1000000;  // named keys and typed bytes, in all
  uint64_t events = 20000;        // commands a seed
  uint32_t first_seed = 1000;
  unsigned jobs = 0;  // 0: one a core
  bool one_seed = false;
  uint32_t seed = 0;
};

// What a worker tells the parent after each seed; small enough for one
// atomic write to the shared pipe.
struct Report {
  uint32_t seed;
  MonkeyCounts counts;
  char fault[3000];
};
static_assert(sizeof(Report) <= 4096, "a report must fit one atomic pipe write");

uint64_t KeyEvents(const MonkeyCounts& c) { return c.keys + c.bytes; }

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: floksi_soak [--key-events N] [--events N] [--first-seed S] [--jobs J]\n"
               "       floksi_soak --seed S [--events N]\n");
  std::exit(2);
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) Usage();
    unsigned long long v = std::strtoull(argv[++i], nullptr, 10);
    if (a == "--key-events")
      o.key_events = v;
    else if (a == "--events")
      o.events = v;
    else if (a == "--first-seed")
      o.first_seed = static_cast<uint32_t>(v);
    else if (a == "--jobs")
      o.jobs = static_cast<unsigned>(v);
    else if (a == "--seed")
      o.one_seed = true, o.seed = static_cast<uint32_t>(v);
    else
      Usage();
  }
  if (o.events == 0) Usage();
  if (o.jobs == 0) o.jobs = std::thread::hardware_concurrency() ? std::thread::hardware_concurrency() : 1;
  return o;
}

void PrintFigures(const char* what, const MonkeyCounts& c, double seconds) {
  std::printf("%s: %s\n", what, CountsLine(c).c_str());
  std::printf("%s: %.1f s: %.0f events/s, %.0f key events/s, %.0f polls/s, %.0fx real time\n",
              what, seconds, c.events / seconds, KeyEvents(c) / seconds, c.polls / seconds,
              c.virtual_ms / 1000.0 / seconds);
}

int PlayOne(const Options& o) {
  char replay[128];
  std::snprintf(replay, sizeof replay, "floksi_soak --seed %%u --events %llu",
                static_cast<unsigned long long>(o.events));
  InstallMonkeyCrashReport(replay);
  auto start = std::chrono::steady_clock::now();
  MonkeyResult r = PlayMonkeySeed(o.seed, o.events);
  PrintFigures("seed", r.counts, Seconds(start));
  if (!r.fault.empty()) {
    std::printf("FAULT %s\n", r.fault.c_str());
    return 1;
  }
  return 0;
}

// A worker plays seeds first + k, first + k + jobs, ... until its share of the key events is met.
[[noreturn]] void Work(const Options& o, unsigned k, int out) {
  char replay[128];
  std::snprintf(replay, sizeof replay, "floksi_soak --seed %%u --events %llu",
                static_cast<unsigned long long>(o.events));
  InstallMonkeyCrashReport(replay);
  uint64_t share = (o.key_events + o.jobs - 1) / o.jobs, done = 0;
  for (uint32_t seed = o.first_seed + k; done < share; seed += o.jobs) {
    MonkeyResult r = PlayMonkeySeed(seed, o.events);
    Report rep{};
    rep.seed = seed;
    rep.counts = r.counts;
    std::snprintf(rep.fault, sizeof rep.fault, "%s", r.fault.c_str());
    if (::write(out, &rep, sizeof rep) != static_cast<ssize_t>(sizeof rep)) _exit(3);
    done += KeyEvents(r.counts);
  }
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  Options o = Parse(argc, argv);
  if (o.one_seed) return PlayOne(o);

  std::printf("floksi_soak: %llu key events or more, %llu events a seed, seeds from %u, %u processes\n",
              static_cast<unsigned long long>(o.key_events),
              static_cast<unsigned long long>(o.events), o.first_seed, o.jobs);
  std::fflush(stdout);
  int fds[2];
  if (pipe(fds) != 0) return 2;
  auto start = std::chrono::steady_clock::now();
  std::vector<pid_t> workers;
  for (unsigned k = 0; k < o.jobs; ++k) {
    pid_t pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) {
      close(fds[0]);
      Work(o, k, fds[1]);
    }
    workers.push_back(pid);
  }
  close(fds[1]);

  MonkeyCounts all;
  int faults = 0, seeds = 0;
  // The seed each worker is on: a worker that dies was playing it (a
  // sanitizer's report may end the process before anything of ours is said).
  std::vector<uint32_t> playing(o.jobs);
  for (unsigned k = 0; k < o.jobs; ++k) playing[k] = o.first_seed + k;
  Report rep;
  for (;;) {
    ssize_t n = read(fds[0], &rep, sizeof rep);
    if (n == 0) break;
    if (n != static_cast<ssize_t>(sizeof rep)) continue;
    ++seeds;
    all.Add(rep.counts);
    playing[(rep.seed - o.first_seed) % o.jobs] = rep.seed + o.jobs;
    std::printf("seed %u: %llu events, %llu key events, %llu rounds, %llu rows%s%s\n", rep.seed,
                static_cast<unsigned long long>(rep.counts.events),
                static_cast<unsigned long long>(KeyEvents(rep.counts)),
                static_cast<unsigned long long>(rep.counts.rounds_ended),
                static_cast<unsigned long long>(rep.counts.rows_cleared), rep.fault[0] ? ": FAULT " : "",
                rep.fault);
    std::fflush(stdout);
    if (rep.fault[0]) ++faults;
  }
  int crashed = 0;
  for (unsigned k = 0; k < o.jobs; ++k) {
    int status = 0;
    waitpid(workers[k], &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) continue;
    ++crashed;
    std::printf("floksi_soak: a process died (%s %d) in seed %u; replay: floksi_soak --seed %u --events %llu\n",
                WIFSIGNALED(status) ? "signal" : "exit code",
                WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status), playing[k], playing[k],
                static_cast<unsigned long long>(o.events));
  }
  double seconds = Seconds(start);
  std::printf("floksi_soak: %d seeds\n", seeds);
  PrintFigures("floksi_soak", all, seconds);
  std::printf("floksi_soak: per process %.0f events/s, %.0f key events/s\n",
              all.events / seconds / o.jobs, KeyEvents(all) / seconds / o.jobs);
  if (faults || crashed) {
    std::printf("floksi_soak: %d seeds with a fault, %d processes died\n", faults, crashed);
    return 1;
  }
  std::printf("floksi_soak: clean\n");
  return 0;
}
