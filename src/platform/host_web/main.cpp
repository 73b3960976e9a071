// SPDX-License-Identifier: GPL-2.0-or-later
// The game in a web page: the same program as floksi, on the browser's host.
#include "shell/main.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/host_web/host_web.h"
#include "platform/machine.h"

int main() {
  std::vector<std::string> warnings;
  WebSettings settings =
      ReadWebSettings(host_web::PageQuery(), host_web::LocalClockHundredths(), warnings);
  for (const std::string& w : warnings) std::fprintf(stderr, "floksi: %s\n", w.c_str());
  host_web::Start(settings);
  ResetMachine(settings.machine);
  Main();
}
