// SPDX-License-Identifier: GPL-2.0-or-later
// floksi: the game in a window, with the speaker through the sound card.
#include <SDL.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "hall_client/desktop.h"
#include "hosts/sdl/host_sdl.h"
#include "hosts/sdl/input.h"
#include "platform/pc/machine.h"
#include "platform/base/xdg.h"
#include "replay/file.h"
#include "replay/playback.h"
#include "replay/recorder.h"
#include "game/shell/main.h"

namespace {

// FLOKSI_DIR: the directory to play in, where the records are kept. "data" is
// the user's data directory, which is what the desktop menu starts the game in;
// from a shell the game plays where it is started, as it always did.
bool EnterPlayDirectory(std::string dir) {
  if (dir == "data") {
    std::string data = XdgDirectory("XDG_DATA_HOME", ".local/share");
    if (data.empty()) {
      host_sdl::ShowFailure(
          "floksi: FLOKSI_DIR=data, but neither XDG_DATA_HOME nor HOME is an absolute path");
      return false;
    }
    dir = data + "/floksi";
  }
  MakeDirectories(dir, 0755);
  if (::chdir(dir.c_str()) != 0) {
    char here[PATH_MAX];
    std::string full = dir[0] == '/' || !::getcwd(here, sizeof here) ? dir
                                                                     : std::string(here) + "/" + dir;
    host_sdl::ShowFailure("floksi: cannot play in " + full + ": " + std::strerror(errno) +
                          "; set FLOKSI_DIR to a directory you may write");
    return false;
  }
  return true;
}

// The settings: the file, then the environment over it, then the command
// line over both; the window as it was left fills in what none of them gave.
HostSettings ReadAllSettings(const CommandLine& command) {
  std::vector<std::string> warnings;
  HostSettings settings;
  std::string config = XdgDirectory("XDG_CONFIG_HOME", ".config");
  if (!config.empty()) ReadSettingsFile(config + "/floksi/floksi.conf", settings, warnings);
  ReadEnvironment([](const char* name) { return std::getenv(name); }, settings, warnings);
  for (const auto& [name, value] : command.settings) {
    std::string why;
    ApplySetting(settings, name, value, why);  // checked by ParseCommandLine
  }
  std::string state = XdgDirectory("XDG_STATE_HOME", ".local/state");
  if (!state.empty()) {
    state += "/floksi";
    ReadWindowState(state + "/window", settings);
    host_sdl::RememberWindowIn(state);
  }
  for (const std::string& w : warnings) std::fprintf(stderr, "floksi: %s\n", w.c_str());
  return settings;
}

// --submit: the replays sent at once, and a line for each.
int SubmitNow(const HostSettings& settings, const std::vector<std::string>& files) {
  if (settings.hall_url.empty()) {
    std::fprintf(stderr,
                 "floksi: --submit: no hall is set; give its address as hall = URL in the "
                 "settings file, FLOKSI_HALL=URL or --hall=URL\n");
    return 2;
  }
  return hall_client::SubmitNow(settings.hall_url, files);
}

// The window, or the one line that says why there is none.
bool OpenWindow(const HostSettings& settings) {
  std::string error;
  // The user's character set while the window is made, so that X gets the
  // window's Cyrillic title right in its older, locale-bound form too; only
  // LC_CTYPE. Then back to C: SDL 2.26 reads every key release through
  // XLookupString, which in a UTF-8 locale hands it the bytes of a non-ASCII
  // key (a Cyrillic letter, ä), and SDL's conversion of those as Latin-1
  // overruns a heap buffer. In C, XLookupString gives no such bytes; the text
  // we take comes from SDL's own UTF-8 input, which needs no locale.
  std::setlocale(LC_CTYPE, "");
  bool started = host_sdl::Start(settings, error);
  std::setlocale(LC_CTYPE, "C");
  if (started) return true;
  bool no_display = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
  host_sdl::ShowFailure("floksi: cannot open a window: " + error + (no_display ? "; is DISPLAY set?" : ""));
  return false;
}

// The game in the open window: the replay to watch first, if one was given,
// then the program from its start, recorded if asked. Never returns.
[[noreturn]] void Play(const HostSettings& settings, const CommandLine& command, MachineSetup setup,
                       const ReplayFile* watched, bool hall) {
  setup.parameters = command.game_parameters;
  setup.mouse = settings.mouse;
  KeepReplays(settings.replays);
  if (hall) {
    // Each round that starts with a fresh challenge of the hall's at hand is
    // seeded again from it, so that the hall chose its pieces; its replay
    // says so, and the token goes beside it.
    hall_client::StartChallenges();
    hall_client::SendNewRecords();
  }
  if (watched) {
    ResetMachine(watched->setup);
    PlayOptions watching;
    watching.watched = true;
    PlayReplay(*watched, watching);
  }
  ResetMachine(setup);
  // Spaces typed ahead as the well fills are the round's, not a name's.
  KeepRoundKeysOutOfNames(true);
  std::string error;
  if (!settings.record_path.empty() && !StartRunRecording(settings.record_path, error)) {
    host_sdl::ShowFailure("floksi: --record: " + error);
    host_sdl::Finish(1, false);
  }
  for (BiosKey k : settings.keys_at_start) PressKey(k.character, k.scan);
  Main();
  host_sdl::Finish(0, true);  // Main never returns; should it, the program still ends well
}

}  // namespace

int main(int argc, char* argv[]) {
  host_sdl::TakeStopSignals();  // before anything that takes time

  // The host's options come first and never reach the game, which only
  // learns whether it was given a parameter.
  CommandLine command = ParseCommandLine(argc, argv);
  if (!command.error.empty()) {
    std::fprintf(stderr, "floksi: %s\n", command.error.c_str());
    return 2;
  }
  if (command.help) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (command.version) {
    std::printf("floksi %s\n", FLOKSI_VERSION);
    return 0;
  }
  const HostSettings settings = ReadAllSettings(command);
  host_sdl::SetMessageBoxes(settings.message_boxes);
  if (!command.submit.empty()) return SubmitNow(settings, command.submit);

  // A watched replay plays no round of its own and sends nothing.
  const bool hall = !settings.hall_url.empty() && settings.replay_path.empty();
  // floksi-send does the hall's requests; started first, before the window
  // is open, so that it holds nothing of the window's. A whole run being
  // recorded takes no challenge: its replay plays the program from its one
  // seed.
  if (hall) hall_client::StartHelper(settings.hall_url, settings.record_path.empty());
  ReplayFile replay;
  if (!settings.replay_path.empty()) {
    HoldViewerKeys();  // an Esc as the window opens ends the replay all the same
    std::string why;
    ReplayRead read = ReadReplay(settings.replay_path, replay, why);
    if (read != ReplayRead::Ok) {
      host_sdl::ShowFailure("floksi: " + settings.replay_path + ": " + why);
      return read == ReplayRead::Altered ? 1 : 2;
    }
  } else if (!settings.play_dir.empty() && !EnterPlayDirectory(settings.play_dir)) {
    return 1;
  }
  input::SetRemaps(settings.keymap);  // checked as it was read, whatever its source

  // The time of day is read once, at time 0 of the host's clock (Start sets it).
  MachineSetup setup;
  setup.start_clock = host_sdl::LocalClockHundredths();
  if (!OpenWindow(settings)) return 1;
  Play(settings, command, setup, settings.replay_path.empty() ? nullptr : &replay, hall);
}
