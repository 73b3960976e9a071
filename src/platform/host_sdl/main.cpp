// floksi: the game in a window, with the speaker through the sound card.
#include <SDL.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host_sdl/host_sdl.h"
#include "platform/machine.h"
#include "shell/main.h"

int main(int argc, char* argv[]) {
  // The user's character set, so that X gets the window's Cyrillic title
  // right in its older, locale-bound form too. Only LC_CTYPE: numbers and
  // the rest stay as C has them.
  std::setlocale(LC_CTYPE, "");
  std::vector<std::string> warnings;
  HostSettings settings = ReadSettings([](const char* name) { return std::getenv(name); }, warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "floksi: %s\n", w.c_str());

  // The time of day is read once, at time 0 of the host's clock (Start sets it).
  MachineSetup setup;
  setup.start_clock = host_sdl::LocalClockHundredths();
  std::string error;
  if (!host_sdl::Start(settings, error)) {
    bool no_display = !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY");
    std::fprintf(stderr, "floksi: cannot open a window: %s%s\n", error.c_str(),
                 no_display ? "; is DISPLAY set?" : "");
    return 1;
  }

  for (int i = 1; i < argc; ++i) setup.parameters.emplace_back(argv[i]);
  setup.mouse = settings.mouse;
  ResetMachine(setup);
  for (BiosKey k : settings.keys_at_start) PressKey(k.character, k.scan);

  Main();
  host_sdl::Finish(0, true);  // Main never returns; should it, the program still ends well
}
