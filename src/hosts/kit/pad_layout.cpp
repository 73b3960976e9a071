// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/kit/pad_layout.h"

namespace {

// The names a pad map may use. Some, such as "paddle1", have no default binding; ParsePadMap can
// still give them one.
const char* const kButtons[] = {"a",         "b",          "x",         "y",
                                "back",      "guide",      "start",     "leftstick",
                                "rightstick", "leftshoulder", "rightshoulder", "dpup",
                                "dpdown",    "dpleft",     "dpright",   "misc1",
                                "paddle1",   "paddle2",    "paddle3",   "paddle4",
                                "touchpad"};

bool KnownButton(std::string_view name) {
  for (const char* b : kButtons)
    if (name == b) return true;
  return false;
}

// The result is a view into the same characters, so it lives no longer than the text it was cut
// from. Text of blanks alone comes out empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Decides whether a binding repeats while held. A name shorter than two characters is fine: substr
// just gives what there is.
bool IsCross(std::string_view button) { return button.substr(0, 2) == "dp"; }

// "text", in quotes. Built by appending: GCC 12 warns wrongly (-Wrestrict) of
// a literal put in front of a string at -O2.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

// "Left Home": keys by name, separated by blanks, in their order.
bool ParseKeys(std::string_view keys, std::vector<BiosKey>& into, std::string& error) {
  keys = Trim(keys);
  while (!keys.empty()) {
    // Only a space ends a name. In "Left  Home" the first space ends "Left", and the Trim below
    // drops the second, so that no empty name comes between.
    std::size_t blank = keys.find(' ');
    std::string_view name = keys.substr(0, blank);
    keys = blank == std::string_view::npos ? std::string_view() : Trim(keys.substr(blank));
    BiosKey k;
    // Keys read before the unknown one stay in `into`; ParsePadMap then drops the whole binding.
    if (!KeyByName(name, k)) {
      error = Quoted(name) + " is no PC key";
      return false;
    }
    into.push_back(k);
  }
  return true;
}

// The cross goes with the menu's columns and values and with a round's moves
// at once: each screen ignores the key that is not its own.
constexpr PadDefault kDefaultPad[] = {
    {"dpup", "Up", "the value up; in a round: turn"},
    {"dpdown", "Down", "the value down"},
    {"dpleft", "Left Home", "the column to the left; in a round: move left"},
    {"dpright", "Right PgUp", "the column to the right; in a round: move right"},
    {"a", "Space", "drop"},
    {"b", "Up", "turn"},
    {"x", "F1", "the speed game; in a round: mirror"},
    {"y", "F2", "the score game; in a round: swap"},
    {"leftshoulder", "F3", "the instructions"},
    {"rightshoulder", "F10", "a hint"},
    {"back", "Esc", "the boss screen"},
    {"start", "Enter", "back from the boss screen; a name done"},
    {"guide", "F9", "the sound on or off"},
    {"leftstick", "F9", "the sound on or off"},
};

}  // namespace

std::span<const PadDefault> DefaultPadTable() { return kDefaultPad; }

std::vector<PadBinding> DefaultPadLayout() {
  std::vector<PadBinding> layout;
  for (const PadDefault& d : kDefaultPad) {
    // "dpleft" thus becomes the keys Left and Home, in that order, with repeats set; "a" becomes
    // Space without it.
    PadBinding b{d.button, {}, IsCross(d.button)};
    std::string error;
    ParseKeys(d.keys, b.keys, error);  // known names all: the pad's tests check each binding
    layout.push_back(std::move(b));
  }
  return layout;
}

bool ParsePadMap(std::string_view text, std::vector<PadBinding>& layout, std::string& error) {
  // The work is done on a copy, so a mistake in any part leaves the caller's layout as it was,
  // earlier good parts included.
  std::vector<PadBinding> result = layout;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view part = Trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Empty parts are passed over, so a comma at the end or two in a row do no harm.
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      error = Quoted(part) + " is not BUTTON=KEYS";
      return false;
    }
    std::string_view button = Trim(part.substr(0, eq));
    if (!KnownButton(button)) {
      error = Quoted(button) + " is no button of a game pad";
      return false;
    }
    PadBinding binding{std::string(button), {}, IsCross(button)};
    // Nothing after the "=" gives an empty list and no error: "guide=" replaces the default F9
    // with no key at all.
    if (!ParseKeys(part.substr(eq + 1), binding.keys, error)) return false;
    bool replaced = false;
    // Replaced in its place, which keeps the layout's order. As each part changes the same copy,
    // the last one for a button wins: "a=Up,a=Space" leaves Space.
    for (PadBinding& b : result)
      if (b.button == binding.button) b = binding, replaced = true;
    if (!replaced) result.push_back(binding);
  }
  layout = std::move(result);
  return true;
}

// The pointer leads into `layout` itself and holds only until that vector is changed or destroyed.
const PadBinding* PadBindingFor(const std::vector<PadBinding>& layout, std::string_view button) {
  for (const PadBinding& b : layout)
    if (b.button == button) return &b;
  return nullptr;
}
