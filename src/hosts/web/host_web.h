// SPDX-License-Identifier: GPL-2.0-or-later
// The browser host's start: what the page asked for, the clock, the inputs.
#pragma once

#include "hosts/web/settings.h"

namespace host_web {

// The time of day on the player's computer, in hundredths since midnight.
int32_t LocalClockHundredths();
// location.search of the page.
std::string PageQuery();
void Start(const WebSettings& settings);
// Asks the page to start again at that moment of the replay it shows.
void WatchFrom(uint64_t to_us);

}  // namespace host_web
