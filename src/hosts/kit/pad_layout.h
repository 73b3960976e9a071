// SPDX-License-Identifier: GPL-2.0-or-later
// What the buttons of a game pad press: PC keys, the same bytes as the
// keyboard's. One layout covers the menu and the round at once, since the
// pad cannot know which screen is in front: the left of the cross gives Left
// (the menu's column) and Home (the round's move left), and each screen
// ignores the key that is not its own. Buttons go by the names SDL gives them
// (a, b, x, y, back, guide, start, leftstick, rightstick, leftshoulder,
// rightshoulder, dpup, dpdown, dpleft, dpright), which the web page's
// standard pad layout shares.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/keys.h"

struct PadBinding {
  std::string button;
  std::vector<BiosKey> keys;  // pressed in this order; none: the button does nothing
  bool repeats = false;       // held, it presses again, as a held key does (the cross)
};

// The default layout, one button a line: its keys by the names of
// floksi-script, separated by blanks, and what they do, in words for --help.
// The left stick works as the cross.
struct PadDefault {
  const char* button;
  const char* keys;
  const char* does;
};
std::span<const PadDefault> DefaultPadTable();
// The default layout as bindings, made from that table.
std::vector<PadBinding> DefaultPadLayout();

// FLOKSI_PAD: "a=Space,b=Up,dpleft=Home Left,guide=": bindings that replace
// those of the same buttons, keys by the names of floksi-script separated by
// blanks, nothing for a button that does nothing. False, with the part that
// makes no sense in `error`.
bool ParsePadMap(std::string_view text, std::vector<PadBinding>& layout, std::string& error);

// The binding of a button, or nullptr.
const PadBinding* PadBindingFor(const std::vector<PadBinding>& layout, std::string_view button);

// A held cross button presses again after this long, then at this pace: the
// BIOS's own typematic defaults (half a second, 10.9 a second).
constexpr uint64_t kPadRepeatDelayUs = 500000;
constexpr uint64_t kPadRepeatEveryUs = 91743;
