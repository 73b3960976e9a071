// SPDX-License-Identifier: GPL-2.0-or-later
// floksi-send: the game's messenger to the hall of fame. The game starts it
// (hall_client/desktop.cpp) when a hall is set, and only then, so that the
// game itself loads no network library; it does every request of the hall's.
//
//   floksi-send                     talks with the game over its standard
//                                   input, a Unix socket (hall_client/messages.h)
//   floksi-send --submit -- FILE... sends those replays now (floksi --submit)
//
// The first message says what to do, a line each: "hall URL", then
// "outbox FOLDER" when there is an outbox to send, and "challenges" when the
// rounds may be seeded by the hall's challenges. Then the game's news, one
// message each: "menu 1" or "menu 0", "took TOKEN" (a round took that
// challenge), "end TOKEN" with a line's end and the round's bytes (its well
// is full), "poke" (a new file in the outbox). Back to the game goes
// "challenge ASKED_MS SEED TOKEN". When the game ends, or dies, the socket
// ends: what the outbox holds is sent once more, and a mark of a round's end
// still to go, within kLastPassS at most; what is left stays for the next
// start.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hall_client/messages.h"
#include "replay/file.h"
#include "send/asking.h"
#include "send/client.h"
#include "send/sender.h"
#include "send/words.h"

namespace hall_client {

namespace {

// How long floksi-send may outlive the game: its last look at the outbox, and
// a mark of a round's end on its way. A request cut short leaves its file.
constexpr unsigned kLastPassS = 10;

struct Orders {
  std::string hall_url;
  std::string folder;
  bool challenges = false;
};

// Nothing in a line of ours that could end it, or be read as more than one
// word where one belongs.
bool Plain(const std::string& s) {
  for (unsigned char c : s)
    if (c < ' ' || c == 127) return false;
  return !s.empty();
}

bool ReadOrders(const std::string& message, Orders& orders) {
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t end = message.find('\n', at);
    if (end == std::string::npos) end = message.size();
    const std::string line = message.substr(at, end - at);
    at = end + 1;
    if (line.rfind("hall ", 0) == 0) {
      orders.hall_url = line.substr(5);
    } else if (line.rfind("outbox ", 0) == 0) {
      orders.folder = line.substr(7);
    } else if (line == "challenges") {
      orders.challenges = true;
    } else {
      return false;
    }
  }
  const std::string& u = orders.hall_url;
  const bool web = u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0;
  return web && Plain(u) &&
         (orders.folder.empty() || (orders.folder[0] == '/' && Plain(orders.folder)));
}

// floksi --submit: sends each file now (until the game that waits for it is
// gone) and prints "FILE: ID STATE",
// "FILE: refused: REASON" or "FILE: not sent: REASON". The exit code: 0 when
// the hall acknowledged every one, 1 otherwise.
int SubmitNow(const std::string& hall_url, const std::vector<std::string>& files) {
  int code = 0;
  const pid_t game = ::getppid();
  for (const std::string& file : files) {
    // The game waits for us; one that is gone has nobody to tell.
    if (::getppid() != game) return 1;
    std::vector<uint8_t> bytes;
    std::string why;
    if (ReadReplayBytes(file, bytes, why, kLargestRoundReplay) != ReplayRead::Ok) {
      std::printf("%s: not sent: %s\n", file.c_str(), OneLine(why).c_str());
      code = 1;
      continue;
    }
    SubmitAnswer a = SubmitReplay(hall_url, bytes, std::string(), Timeouts{});
    if (a.sent == Sent::Acknowledged) {
      std::printf("%s: %s %s\n", file.c_str(), OneLine(a.id).c_str(), OneLine(a.state).c_str());
    } else {
      std::string later;
      if (a.retry_after_s >= 0)
        later = " (the hall asks to be tried again in " + std::to_string(a.retry_after_s) + " s)";
      std::printf("%s: %s: %s%s\n", file.c_str(), a.sent == Sent::Refused ? "refused" : "not sent",
                  OneLine(a.reason).c_str(), later.c_str());
      code = 1;
    }
    std::fflush(stdout);
  }
  return code;
}

// The game's news until its end.
void Serve(const Orders& orders) {
  if (!orders.folder.empty()) StartSender(orders.hall_url, orders.folder);
  StartAsking(orders.hall_url, orders.challenges, STDIN_FILENO);
  std::string message;
  while (ReadMessage(STDIN_FILENO, message)) {
    const std::size_t space = message.find_first_of(" \n");
    const std::string what = message.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : message.substr(space + 1);
    if (what == "poke") {
      PokeSender();
    } else if (what == "menu") {
      MenuShown(rest == "1");
    } else if (what == "took") {
      ChallengeTaken(rest);
    } else if (what == "end") {
      const std::size_t line_end = rest.find('\n');
      if (line_end == std::string::npos) continue;
      const std::string token = rest.substr(0, line_end);
      if (!Plain(token)) continue;
      RoundEnded(token, std::vector<uint8_t>(
                            rest.begin() + static_cast<std::ptrdiff_t>(line_end) + 1, rest.end()));
    }  // anything else is news of a later game's: not ours to answer
  }
  // The game has ended. Whatever is still in a request when the time is up
  // ends with the process.
  ::alarm(kLastPassS);
  FinishAsking();
  FinishSender();
}

}  // namespace

}  // namespace hall_client

int main(int argc, char* argv[]) {
  ::signal(SIGPIPE, SIG_IGN);
  const bool submit =
      argc >= 3 && std::strcmp(argv[1], "--submit") == 0 && std::strcmp(argv[2], "--") == 0;
  if (argc != 1 && !submit) {
    std::fprintf(stderr, "floksi-send: floksi starts this program; it is not one to run by hand\n");
    return 2;
  }
  std::string message;
  hall_client::Orders orders;
  if (!hall_client::ReadMessage(STDIN_FILENO, message) ||
      !hall_client::ReadOrders(message, orders)) {
    std::fprintf(stderr, "floksi-send: floksi starts this program; it is not one to run by hand\n");
    return 2;
  }
  hall_client::StartUp();
  if (submit)
    return hall_client::SubmitNow(orders.hall_url, std::vector<std::string>(argv + 3, argv + argc));
  hall_client::Serve(orders);
  std::fflush(stderr);
  ::_exit(0);  // the threads' state is never freed: nothing to tear down
}
