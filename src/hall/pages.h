// SPDX-License-Identifier: GPL-2.0-or-later
// The hall's two pages, plain HTML in Russian as the game speaks: the
// tables side by side as in the game's menu, and one entry with its replay
// playing. Every text that came in a replay is escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hall/store.h"
#include "hall/tables.h"

namespace hall {

std::string HtmlEscape(std::string_view text);

// The time table left, the score table right, with tabs for the periods.
std::string FrontPage(Period period, const std::vector<TableRow>& speed, const std::vector<TableRow>& score);
// One entry's facts and its replay in the page's own player.
std::string ReplayPage(const Entry& entry, std::optional<int> place);
std::string ErrorPage(const std::string& message);

// The Content-Security-Policy the pages are sent with: nothing but their
// own style and the player's frame from this hall.
const std::string& PagePolicy();

}  // namespace hall
