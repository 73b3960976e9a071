// SPDX-License-Identifier: GPL-2.0-or-later
// floksi-hall: the hall of fame's server.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hall/backup.h"
#include "hall/http.h"
#include "hall/log.h"
#include "hall/open_store.h"
#include "hall/service.h"
#include "hall/settings.h"
#include "hall/store.h"

#ifndef FLOKSI_VERSION
#define FLOKSI_VERSION "0"
#endif

namespace {

// The worker program is the one installed beside this one, whatever the
// current folder or PATH say.
std::string WorkerBesideUs() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  std::string self(buffer, static_cast<std::size_t>(n));
  return self.substr(0, self.rfind('/') + 1) + "floksi-hall-verify";
}

// `floksi-hall copy --from=DB --to=DB [--from-replays=DIR] [--to-replays=DIR]`:
// every replay of one hall's database, with its bytes and verdict, into
// another's (a hall moving from SQLite to PostgreSQL). Neither hall need be
// stopped for it, but what the first takes in meanwhile may be left behind:
// copying again takes it too.
int Copy(int argc, char** argv) {
  std::string from, to, from_replays, to_replays;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string* into = arg.rfind("--from=", 0) == 0           ? &from
                        : arg.rfind("--to=", 0) == 0           ? &to
                        : arg.rfind("--from-replays=", 0) == 0 ? &from_replays
                        : arg.rfind("--to-replays=", 0) == 0   ? &to_replays
                                                               : nullptr;
    if (!into) {
      std::fprintf(stderr, "floksi-hall copy: %s: not an option (--from=DB --to=DB [--from-replays=DIR] "
                           "[--to-replays=DIR])\n", arg.c_str());
      return 2;
    }
    *into = arg.substr(arg.find('=') + 1);
  }
  if (from.empty() || to.empty()) {
    std::fprintf(stderr, "floksi-hall copy: --from=DB and --to=DB name the two databases\n");
    return 2;
  }
  try {
    // Out of a damaged file, whatever can still be read.
    auto source = hall::OpenStore(from, from_replays, hall::StoreCheck::none);
    auto target = hall::OpenStore(to, to_replays);
    hall::CopyCount count = hall::CopyStore(*source, *target);
    if (count.unreadable > 0) {
      // Copied out of a damaged file: what it could not read is lost unless
      // a backup has it, and the exit says the copy is not whole.
      std::printf("floksi-hall copy: %zu replays, %zu of them new; %zu could not be read and were left behind\n",
                  count.replays, count.added, count.unreadable);
      return 1;
    }
    std::printf("floksi-hall copy: %zu replays, %zu of them new\n", count.replays, count.added);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floksi-hall copy: %s\n", e.what());
    return 1;
  }
  return 0;
}

// The database and the replays' folder a command works on, as the hall
// itself reads them: --db=, --replays= over the settings file's (the
// service's own, --settings=FILE) over the default database. Every other
// option goes into `rest`. False when the command must end with `exit`.
bool HallOfCommand(const char* command, int argc, char** argv, hall::HallOptions& hall_options,
                   std::vector<std::string>& rest, int& exit) {
  std::vector<std::string> own{std::string("floksi-hall ") + command};
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--db=", 0) == 0 || arg.rfind("--replays=", 0) == 0 || arg.rfind("--settings=", 0) == 0)
      own.push_back(arg);
    else
      rest.push_back(arg);
  }
  std::vector<char*> args;
  args.reserve(own.size());
  for (auto& arg : own) args.push_back(arg.data());
  hall::ServerSettings settings;
  hall::CommandLine line;
  std::string error;
  if (!hall::ReadServerSettings(static_cast<int>(args.size()), args.data(), settings, line, error)) {
    std::fprintf(stderr, "floksi-hall %s: %s\n", command, error.c_str());
    exit = 2;
    return false;
  }
  if (settings.hall.db == hall::HallOptions{}.db) {
    settings.hall.db = hall::DefaultDatabase(error);
    if (settings.hall.db.empty()) {
      std::fprintf(stderr, "floksi-hall %s: %s\n", command, error.c_str());
      exit = 1;
      return false;
    }
  }
  hall_options = settings.hall;
  return true;
}

// `floksi-hall backup --to=FILE [--to-replays=DIR]` with the hall's
// --db/--replays/--settings: a copy of the hall as it was at one moment,
// taken while it runs, into a new SQLite file that a hall starts on as it
// is (see backup.h).
int Backup(int argc, char** argv) {
  hall::HallOptions options;
  std::vector<std::string> rest;
  int exit = 0;
  if (!HallOfCommand("backup", argc, argv, options, rest, exit)) return exit;
  std::string to, to_replays;
  for (const auto& arg : rest) {
    std::string* into = arg.rfind("--to=", 0) == 0           ? &to
                        : arg.rfind("--to-replays=", 0) == 0 ? &to_replays
                                                             : nullptr;
    if (!into) {
      std::fprintf(stderr, "floksi-hall backup: %s: not an option (--to=FILE [--to-replays=DIR] [--db=DB] "
                           "[--replays=DIR] [--settings=FILE])\n", arg.c_str());
      return 2;
    }
    *into = arg.substr(arg.find('=') + 1);
  }
  if (to.empty()) {
    std::fprintf(stderr, "floksi-hall backup: --to=FILE names the copy\n");
    return 2;
  }
  try {
    const hall::BackupCount count = hall::BackupHall(options.db, options.replays_dir, to, to_replays);
    if (options.replays_dir.empty()) {
      std::printf("floksi-hall backup: %lld replays with their bytes into %s%s\n",
                  static_cast<long long>(count.replays), to.c_str(),
                  to_replays.empty() ? "" : " (their bytes are in the database: no folder of them to copy)");
    } else {
      std::printf("floksi-hall backup: %lld replays into %s, their bytes into %s (%lld files new)\n",
                  static_cast<long long>(count.replays), to.c_str(), to_replays.c_str(),
                  static_cast<long long>(count.files));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floksi-hall backup: %s\n", e.what());
    return 1;
  }
  return 0;
}

// `floksi-hall check` with the hall's --db/--replays/--settings: the
// database read through, its schema and its replays counted by state; exit
// 1 when anything is wrong, each thing on a line of its own.
int Check(int argc, char** argv) {
  hall::HallOptions options;
  std::vector<std::string> rest;
  int exit = 0;
  if (!HallOfCommand("check", argc, argv, options, rest, exit)) return exit;
  if (!rest.empty()) {
    std::fprintf(stderr, "floksi-hall check: %s: not an option ([--db=DB] [--replays=DIR] [--settings=FILE])\n",
                 rest.front().c_str());
    return 2;
  }
  try {
    const hall::HallCheck check = hall::CheckHall(options.db, options.replays_dir);
    std::printf("schema: %lld (this hall's: %lld)\n", static_cast<long long>(check.schema),
                static_cast<long long>(check.schema_known));
    std::printf("replays: %lld\n", static_cast<long long>(check.replays));
    for (const auto& [state, n] : check.states) std::printf("  %s: %lld\n", state.c_str(), static_cast<long long>(n));
    if (check.schema > check.schema_known)
      std::printf("the database was made by a newer hall: this one will not start on it\n");
    for (const auto& problem : check.problems) std::printf("damaged: %s\n", problem.c_str());
    if (!check.problems.empty()) return 1;
    std::printf("ok\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floksi-hall check: %s\n", e.what());
    return 1;
  }
  return 0;
}

// A shell's soft limit of open files (often 1024) would stop the hall far
// short of its max_connections: every connection is a descriptor, and the
// database, the listener and each worker's child take some more. The hard
// limit is what the system allows us; the soft one goes as far as needed.
void RaiseOpenFileLimit(std::size_t max_connections) {
  constexpr rlim_t kSpareFiles = 1024;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = static_cast<rlim_t>(max_connections) + kSpareFiles;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
  if (limit.rlim_cur <= was) return;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
    hall::Log(hall::LogLine(hall::LogLevel::warning, "open_files_limit_kept")
                  .Add("limit", static_cast<std::int64_t>(was))
                  .Add("wanted", static_cast<std::int64_t>(limit.rlim_cur)));
}

// The log's summaries of repeated noise are written when their minute has
// passed, whether or not anything else is logged then; and at the stop,
// whatever is still counted.
class LogSweeper {
 public:
  LogSweeper()
      : thread_([this] {
          std::unique_lock lock(mutex_);
          while (!stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) hall::HallLog().Sweep();
        }) {}
  LogSweeper(const LogSweeper&) = delete;
  LogSweeper& operator=(const LogSweeper&) = delete;
  ~LogSweeper() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    stop_.notify_all();
    thread_.join();
    hall::HallLog().Sweep(true);
  }

 private:
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "copy") return Copy(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "backup") return Backup(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "check") return Check(argc, argv);
  hall::ServerSettings settings;
  hall::CommandLine line;
  std::string error;
#ifdef FLOKSI_HALL_PAGE_DIR
  settings.page_dir = FLOKSI_HALL_PAGE_DIR;
#endif
  if (!hall::ReadServerSettings(argc, argv, settings, line, error)) {
    std::fprintf(stderr, "floksi-hall: %s\n", error.c_str());
    return 2;
  }
  if (line.help) {
    std::fputs(hall::HelpText().c_str(), stdout);
    return 0;
  }
  if (line.version) {
    std::printf("floksi-hall %s\n", FLOKSI_VERSION);
    return 0;
  }
  if (settings.hall.db == hall::HallOptions{}.db) {
    // No database named anywhere: the user's own data folder.
    settings.hall.db = hall::DefaultDatabase(error);
    if (settings.hall.db.empty()) {
      std::fprintf(stderr, "floksi-hall: %s\n", error.c_str());
      return 1;
    }
  }
  settings.hall.worker_path = WorkerBesideUs();
  hall::HallLog().SetAddresses(settings.log_addresses);
  RaiseOpenFileLimit(settings.max_connections);
  // A client that goes away mid-answer is no reason to end.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<hall::Hall, void (*)(hall::Hall*)> opened(nullptr, nullptr);
  try {
    opened = hall::OpenHall(settings.hall);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "floksi-hall: %s\n", e.what());
    return 1;
  }
  std::string shown_address = settings.listen_address.find(':') == std::string::npos
                                  ? settings.listen_address
                                  : "[" + settings.listen_address + "]";
  int result = 0;
  {
    LogSweeper sweeper;
    result = hall::ServeHttp(
        *opened, settings,
        [&](std::uint16_t port) {
          const std::string listening = shown_address + ":" + std::to_string(port);
          std::printf("floksi-hall: listening on http://%s/\n", listening.c_str());
          std::fflush(stdout);
          hall::Log(hall::LogLine(hall::LogLevel::info, "started")
                        .Add("version", FLOKSI_VERSION)
                        .Add("listen", listening)
                        .Add("workers", settings.hall.workers)
                        .Add("metrics", settings.hall.metrics ? "on" : "off"));
        },
        error);
    hall::StopHall(*opened);
    opened.reset();
    if (result == 0) hall::Log(hall::LogLine(hall::LogLevel::info, "stopped"));
  }
  if (result != 0) {
    std::fprintf(stderr, "floksi-hall: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
