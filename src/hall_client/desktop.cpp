// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall_client/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "hall_client/messages.h"
#include "hall_client/outbox.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "replay/file.h"
#include "replay/recorder.h"

extern char** environ;

namespace hall_client {

namespace {

// How long the program's end waits for its last news to reach floksi-send.
constexpr int kEndWaitMs = 200;

// floksi-send, and the two threads that talk with it: one writes what the
// game has to say (the game's thread only queues it, and never waits), one
// reads the challenges it hands over. Made once and never freed: the program
// may end with a thread still in a read or a write.
struct Helper {
  int fd = -1;
  pid_t pid = -1;
  std::mutex lock;
  std::condition_variable news;
  std::deque<std::string> out;
  bool closing = false;                    // the game ends: what is queued is the last
  bool gone = false;                       // floksi-send has ended, or cannot be written to
  bool ended_early = false, said = false;  // it ended before the game did; the player was told
  std::atomic<bool> written_all{false};
  HeldChallenge held;
  std::thread reader, writer;
};
Helper* TheHelper = nullptr;

std::string HallUrl;
bool Challenges = false;
bool LastMenu = true;

// The token of the challenge the last round started from, or empty: it goes
// beside that round's replay. Only the game's thread touches it.
std::string RoundToken;

bool Sending = false;
std::string Folder;
std::string LastDropped;  // the recorder's last replay, once it went into the outbox
outside::GameNews RecorderNews;

// For floksi-send; dropped once it has gone.
void Tell(std::string message) {
  Helper* h = TheHelper;
  if (!h) return;
  std::lock_guard<std::mutex> held(h->lock);
  if (h->gone || h->closing) return;
  h->out.push_back(std::move(message));
  h->news.notify_one();
}

void Write(Helper& h) {
  std::unique_lock<std::mutex> held(h.lock);
  for (;;) {
    h.news.wait(held, [&] { return !h.out.empty() || h.closing || h.gone; });
    if (h.gone) break;
    if (h.out.empty()) {  // closing, and all said: floksi-send sees the end
      ::shutdown(h.fd, SHUT_WR);
      break;
    }
    std::string message = std::move(h.out.front());
    h.out.pop_front();
    held.unlock();
    const bool written = WriteMessage(h.fd, message);
    held.lock();
    if (!written) {
      h.gone = true;
      h.out.clear();
    }
  }
  h.written_all = true;
}

void Read(Helper& h) {
  std::string message;
  while (ReadMessage(h.fd, message)) {
    // "challenge ASKED_MS SEED TOKEN"
    char token[1025];
    long long asked = 0;
    unsigned long seed = 0;
    if (message.size() > 1100 ||
        std::sscanf(message.c_str(), "challenge %lld %lu %1024s", &asked, &seed, token) != 3 ||
        seed > UINT32_MAX)
      continue;
    std::lock_guard<std::mutex> held(h.lock);
    h.held = HeldChallenge{Challenge{token, static_cast<uint32_t>(seed)}, asked, false};
  }
  {
    std::lock_guard<std::mutex> held(h.lock);
    if (!h.closing) h.ended_early = true;
    h.gone = true;
    h.out.clear();
    h.held = HeldChallenge{};
    h.news.notify_one();
  }
  ::waitpid(h.pid, nullptr, WNOHANG);
}

// Said by the game's thread, the next time it deals with the hall: the host
// sends the process's stderr away for moments while SDL opens its devices,
// and a line from another thread then would be lost.
void SayIfEnded() {
  Helper* h = TheHelper;
  if (!h) return;
  {
    std::lock_guard<std::mutex> held(h->lock);
    if (!h->ended_early || h->said) return;
    h->said = true;
  }
  std::fprintf(stderr,
               "floksi: floksi-send has ended; rounds are seeded as always, and new "
               "records wait in the outbox for the next start\n");
}

// Starts floksi-send with `args` after its name, its standard input the
// socket `fd`, its errors the game's, its output the game's too when
// `output` (--submit prints there) and else nowhere, so that whoever reads
// the game's output to its end is not kept waiting for floksi-send's; nothing
// else open. Its own process group: a Ctrl-C at the terminal is the game's to
// handle, and floksi-send ends when the game's end of the socket closes.
bool Spawn(const std::vector<std::string>& args, bool output, int fd, pid_t& pid,
           std::string& why) {
  const std::string path = SenderPath();
  std::vector<std::string> words{"floksi-send"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&files, fd, STDIN_FILENO);
  if (!output) posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
  sigset_t none, to_default;
  sigemptyset(&none);
  sigemptyset(&to_default);
  for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGCHLD})
    sigaddset(&to_default, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &to_default);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  const int error = ::posix_spawn(&pid, path.c_str(), &files, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) why = path + ": " + std::strerror(error);
  return error == 0;
}

// A pair of sockets, the game's end above the standard three (so that the
// other end can always become floksi-send's standard input), both closed on exec.
bool SocketPair(int ends[2]) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (ends[i] > STDERR_FILENO) continue;
    const int moved = ::fcntl(ends[i], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(ends[i]);
    ends[i] = moved;
  }
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  if (ends[0] >= 0) ::close(ends[0]);
  if (ends[1] >= 0) ::close(ends[1]);
  return false;
}

// The machine asks as each round starts: a fresh challenge's seed, taken by
// this round alone. Never waits but for the lock, which the threads hold only
// for moments.
bool TakeRoundSeed(uint32_t& seed) {
  RoundToken.clear();
  SayIfEnded();
  Helper* h = TheHelper;
  if (!h) return false;
  {
    std::lock_guard<std::mutex> held(h->lock);
    HeldChallenge& c = h->held;
    if (!IsFresh(c, SteadyMs())) return false;
    c.used = true;
    seed = c.challenge->seed;
    RoundToken = c.challenge->token;
  }
  Tell("took " + RoundToken);
  return true;
}

// The recorder has just kept a round's replay, or tried: a new one goes into
// the outbox too (a copy: cgaflk.replays/ keeps its own).
void DropNewReplay() {
  SayIfEnded();
  const std::string& path = LastReplayPath();
  if (!Sending || path.empty() || path == LastDropped || path.rfind(kReplayFolder, 0) != 0) return;
  LastDropped = path;
  std::vector<uint8_t> bytes;
  std::string why;
  if (ReadReplayBytes(path, bytes, why, kLargestRoundReplay) != ReplayRead::Ok) {
    std::fprintf(stderr, "floksi: %s cannot go to the hall: %s\n", path.c_str(), why.c_str());
    return;
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  if (!DropIntoOutbox(Folder, name, bytes, RoundToken, why)) {
    std::fprintf(stderr, "floksi: the record's replay cannot go into %s: %s\n", Folder.c_str(),
                 why.c_str());
    return;
  }
  Tell("poke");
}

// The earlier listener goes first, so that a replay it keeps is already the one LastReplayPath
// names when DropNewReplay looks.
void OnRoundEnds() {
  if (RecorderNews.round_ends) RecorderNews.round_ends();
  DropNewReplay();
}

// The well is full: a round that took a challenge has floksi-send tell the
// hall now, with the round as the recorder has just taken it down.
void OnPlayEnds() {
  if (RecorderNews.play_ends) RecorderNews.play_ends();
  const std::vector<uint8_t>& bytes = RoundEndIdentity();
  if (RoundToken.empty() || bytes.empty()) return;
  Tell("end " + RoundToken + "\n" + std::string(bytes.begin(), bytes.end()));
}

// No line of ours may hold what would end it.
bool Plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < ' ' || c == 127) return false;
  return true;
}

// Where an installed game runs floksi-send from, kept whole in the program
// (an optimised build would otherwise write it out piece by piece), so that
// the package's test can see the program holds it.
[[gnu::used]] constexpr char kSendInstalled[] = FLOKSI_SEND_INSTALLED;

}  // namespace

std::string SenderPath() {
  char self[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  const std::string me = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  if (me.empty() || me == FLOKSI_GAME_INSTALLED) return kSendInstalled;
  return me.substr(0, me.rfind('/') + 1) + "floksi-send";
}

void StartHelper(const std::string& hall_url, bool challenges) {
  if (TheHelper || hall_url.empty()) return;
  HallUrl = hall_url;
  Folder = OutboxFolder();
  std::string orders = "hall " + hall_url + "\n";
  if (!Folder.empty() && Plain(Folder)) orders += "outbox " + Folder + "\n";
  if (challenges) orders += "challenges\n";
  int ends[2];
  if (!SocketPair(ends)) {
    std::fprintf(stderr, "floksi: no socket for floksi-send (%s); new records wait in the outbox\n",
                 std::strerror(errno));
    return;
  }
  pid_t pid = -1;
  std::string why;
  const bool started = Spawn({}, false, ends[1], pid, why);
  ::close(ends[1]);
  if (!started) {
    std::fprintf(stderr,
                 "floksi: cannot start %s; rounds are seeded as always, and new records "
                 "wait in the outbox\n",
                 why.c_str());
    ::close(ends[0]);
    return;
  }
  Challenges = challenges;
  Helper* h = new Helper;
  h->fd = ends[0];
  h->pid = pid;
  h->out.push_back(orders);
  TheHelper = h;
  h->writer = std::thread(Write, std::ref(*h));
  h->reader = std::thread(Read, std::ref(*h));
}

void StartChallenges() {
  if (TheHelper && Challenges) SetRoundSeedSource(TakeRoundSeed);
}

void ScreenShown(bool menu) {
  SayIfEnded();
  if (!TheHelper || !Challenges || menu == LastMenu) return;
  LastMenu = menu;
  Tell(menu ? "menu 1" : "menu 0");
}

void SendNewRecords() {
  if (Sending || HallUrl.empty()) return;
  if (Folder.empty()) {
    std::fprintf(stderr,
                 "floksi: no place for the outbox (neither XDG_STATE_HOME nor HOME is an "
                 "absolute path); new records are not sent to the hall\n");
    return;
  }
  Sending = true;
  LastDropped = LastReplayPath();
  RecorderNews = outside::GameNewsHeard();
  outside::GameNews news = RecorderNews;
  news.round_ends = OnRoundEnds;
  news.play_ends = OnPlayEnds;
  outside::HearGameNews(news);
}

void AtProgramEnd() {
  SetRoundSeedSource(nullptr);
  if (Sending) DropNewReplay();
  Helper* h = TheHelper;
  if (!h) return;
  {
    std::lock_guard<std::mutex> held(h->lock);
    h->closing = true;
    h->news.notify_one();
  }
  // floksi-send reads at once; should it not, the program ends all the same.
  for (int waited = 0; !h->written_all && waited < kEndWaitMs; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  h->writer.detach();
  h->reader.detach();
}

int SubmitNow(const std::string& hall_url, const std::vector<std::string>& files) {
  int ends[2];
  if (!SocketPair(ends)) {
    std::fprintf(stderr, "floksi: --submit: no socket for floksi-send: %s\n", std::strerror(errno));
    return 1;
  }
  std::vector<std::string> args{"--submit", "--"};
  args.insert(args.end(), files.begin(), files.end());
  pid_t pid = -1;
  std::string why;
  const bool started = Spawn(args, true, ends[1], pid, why);
  ::close(ends[1]);
  if (!started) {
    ::close(ends[0]);
    std::fprintf(stderr, "floksi: --submit: cannot start %s\n", why.c_str());
    return 1;
  }
  WriteMessage(ends[0], "hall " + hall_url + "\n");
  ::shutdown(ends[0], SHUT_WR);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(ends[0]);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  std::fprintf(stderr, "floksi: --submit: floksi-send ended by signal %d\n",
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return 1;
}

}  // namespace hall_client
