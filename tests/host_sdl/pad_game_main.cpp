// SPDX-License-Identifier: GPL-2.0-or-later
// floksi_pad_game: the real program in SDL's dummy window, played by SDL's
// virtual joystick alone: Y starts the score game, the cross and A move,
// turn and drop pieces, Back hides the round behind the boss screen and Back
// there ends the program. At the end it writes what the round came to
// (game, score, the screen in front) to the file it is given, for
// pad_game.sh to check.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "game/round.h"
#include "hosts/sdl/host_sdl.h"
#include "hosts/sdl/input.h"
#include "platform/pc/machine.h"
#include "platform/pc/video.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "virtual_pad.h"

namespace {

std::string Out;
SDL_Joystick* Pad = nullptr;

void WriteOutcome() {
  std::FILE* f = std::fopen(Out.c_str(), "w");
  if (!f) return;
  std::fprintf(f, "game %d score %d boss %d\n", static_cast<int>(GameMode), static_cast<int>(Score),
               CurrentVideoMode == VideoMode::Text ? 1 : 0);
  std::fclose(f);
}

void Tap(SDL_GameControllerButton b, int ms_after = 150) {
  SDL_JoystickSetVirtualButton(Pad, b, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  SDL_JoystickSetVirtualButton(Pad, b, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(ms_after));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floksi_pad_game OUTCOME-FILE\n");
    return 2;
  }
  Out = argv[1];
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  // The dummy window never has the focus, without which SDL drops pad events.
  SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
  HostSettings settings;
  settings.message_boxes = false;
  MachineSetup setup;
  setup.parameters = {"q"};  // no title, no sound
  setup.start_clock = host_sdl::LocalClockHundredths();
  std::string error;
  if (!host_sdl::Start(settings, error)) {
    std::fprintf(stderr, "floksi_pad_game: %s\n", error.c_str());
    return 1;
  }
  Pad = PlugTestPad().joystick;
  if (!Pad) {
    std::fprintf(stderr, "floksi_pad_game: no virtual joystick: %s\n", SDL_GetError());
    return 1;
  }
  std::atexit(WriteOutcome);
  ResetMachine(setup);
  // The pad is taken up before the player's hand moves, however slow the start.
  for (int i = 0; i < 10; ++i) {
    SDL_JoystickUpdate();
    input::Pump();
  }

  // The player, beside the program's own thread, as a hand on a pad would be.
  std::thread player([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    Tap(SDL_CONTROLLER_BUTTON_Y, 500);  // F2: the score game
    for (int piece = 0; piece < 4; ++piece) {
      Tap(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
      Tap(SDL_CONTROLLER_BUTTON_B);  // turn
      Tap(SDL_CONTROLLER_BUTTON_A, 1200);  // drop; it lands at the end of the step
    }
    Tap(SDL_CONTROLLER_BUTTON_BACK, 600);  // the boss screen
    Tap(SDL_CONTROLLER_BUTTON_BACK, 0);    // Esc there ends the program
  });
  player.detach();
  Main();
  host_sdl::Finish(0, true);
}
