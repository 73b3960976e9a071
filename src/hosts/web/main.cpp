// SPDX-License-Identifier: GPL-2.0-or-later
// The game in a web page: the same program as floksi, on the browser's host.
#include "game/shell/main.h"

#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/pc/host.h"
#include "hosts/web/host_web.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "replay/file.h"
#include "replay/playback.h"
#include "replay/player.h"
#include "replay/recorder.h"

namespace {

// The replay the page was asked to show, put in its storage by page.js.
constexpr const char* kWatchedReplay = "/floksi/.watch.replay";

[[noreturn]] void Watch(const WebSettings& settings) {
  HoldViewerKeys();  // a tap or a key while the start is set up steers the replay all the same
  static ReplayFile replay;
  std::string why;
  if (ReadReplay(kWatchedReplay, replay, why) != ReplayRead::Ok) {
    host::Failure(("floksi: this replay cannot be shown: " + why).c_str());
    host::End(2);
  }
  // What the round saves stays in memory, away from the player's tables.
  ::mkdir("/watch", 0755);
  if (::chdir("/watch") != 0) host::End(2);
  replay::SetRestartHandler(host_web::WatchFrom);
  ResetMachine(replay.setup);
  PlayOptions watching;
  watching.from_us = settings.watch_from_ms * 1000;
  watching.watched = true;
  PlayReplay(replay, watching);
}

// The recorder's news, and the page told at once when a round's well is full
// (the page's hall marks the round's end then, with its bytes: RoundEndIdentity).
outside::GameNews RecorderNews;
EM_JS(void, web_play_ends, (), { Module.floksiPlayEnds(); });
void OnPlayEnds() {
  if (RecorderNews.play_ends) RecorderNews.play_ends();
  web_play_ends();
}

}  // namespace

// The round's bytes as they stood when its well filled, for the page's hall
// to send (replay/round_identity.h).
extern "C" EMSCRIPTEN_KEEPALIVE const uint8_t* floksi_round_end() { return RoundEndIdentity().data(); }
extern "C" EMSCRIPTEN_KEEPALIVE int floksi_round_end_size() { return static_cast<int>(RoundEndIdentity().size()); }

// The page's hall: the seed of a fresh challenge for the next round (the
// machine seeds the generator again from it as that round starts), taken
// back when it grows old; and whether it is still waiting for a round (0
// once a round took it).
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_round_seed(uint32_t seed) { SetRoundSeed(seed); }
extern "C" EMSCRIPTEN_KEEPALIVE void floksi_round_seed_clear() { ClearRoundSeed(); }
extern "C" EMSCRIPTEN_KEEPALIVE int floksi_round_seed_waiting() { return RoundSeedIsSet() ? 1 : 0; }

int main() {
  std::vector<std::string> warnings;
  WebSettings settings =
      ReadWebSettings(host_web::PageQuery(), host_web::LocalClockHundredths(), warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "floksi: %s\n", w.c_str());
  if (settings.watch) settings.sound = true;
  host_web::Start(settings);
  if (settings.watch) Watch(settings);
  KeepReplays(true);
  RecorderNews = outside::GameNewsHeard();
  outside::GameNews news = RecorderNews;
  news.play_ends = OnPlayEnds;
  outside::HearGameNews(news);
  ResetMachine(settings.machine);
  // Taps and spaces typed ahead as the well fills are the round's, not a name's.
  KeepRoundKeysOutOfNames(true);
  Main();
}
