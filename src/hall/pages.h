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

// Text that came from a stranger, made safe to show: what is not UTF-8,
// every control character (C0, DEL, C1: a terminal's escapes, a bell, a
// line break, NUL) and every mark that turns the direction of writing
// (U+202E and its kin, which make a name read as another) become U+FFFD.
std::string ShownText(std::string_view text);

// ShownText, with &, <, >, " and ' written as HTML's entities.
std::string HtmlEscape(std::string_view text);

// The time table left, the score table right, with tabs for the periods.
std::string FrontPage(Period period, const std::vector<TableRow>& speed, const std::vector<TableRow>& score);
// One entry's facts and its replay in the page's own player; `released`:
// a moderator listed it after it was held.
std::string ReplayPage(const Entry& entry, std::optional<int> place, bool released);
std::string ErrorPage(const std::string& message);

// The Content-Security-Policy the pages are sent with: nothing but their
// own style and the player's frame from this hall.
const std::string& PagePolicy();
// The same for the moderator's page, whose forms post to this hall.
const std::string& FormPagePolicy();
// The head of every page, with its style: what follows is the body.
std::string PageHead(const std::string& title);

}  // namespace hall
