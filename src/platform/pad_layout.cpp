// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pad_layout.h"

namespace {

// Turns game pad buttons into lists of BIOS keys. A built-in layout is the starting point, a text
// such as "a=Space, x=F1 F2" changes single buttons of it, and a lookup then finds a button's
// binding by name. Both ways of building a binding get their keys from KeyByName, so pad maps and
// scripts share one set of key names. This list limits only what the text may name; the lookup
// compares plain strings.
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

BiosKey Named(const char* name) {
  // KeyByName writes k only on success, so an unknown name would give {0, 0}; the names in the
  // table below must be ones it knows.
  BiosKey k;
  KeyByName(name, k);
  return k;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsCross(std::string_view button) { return button.substr(0, 2) == "dp"; }

// "text", in quotes. Built by appending: GCC 12 warns wrongly (-Wrestrict) of
// a literal put in front of a string at -O2.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text).append("\"");
  return out;
}

}  // namespace

std::vector<PadBinding> DefaultPadLayout() {
  auto bind = [](const char* button, const std::vector<const char*>& keys) {
    PadBinding b{button, {}, IsCross(button)};
    for (const char* k : keys) b.keys.push_back(Named(k));
    return b;
  };
  return {
      bind("dpup", {"Up"}),
      bind("dpdown", {"Down"}),
      bind("dpleft", {"Left", "Home"}),
      bind("dpright", {"Right", "PgUp"}),
      bind("a", {"Space"}),
      bind("b", {"Up"}),
      bind("x", {"F1"}),
      bind("y", {"F2"}),
      bind("leftshoulder", {"F3"}),
      bind("rightshoulder", {"F10"}),
      bind("back", {"Esc"}),
      bind("start", {"Enter"}),
      bind("guide", {"F9"}),
      bind("leftstick", {"F9"}),
  };
}

bool ParsePadMap(std::string_view text, std::vector<PadBinding>& layout, std::string& error) {
  // Work on a copy: an error in a later entry leaves the caller's layout as it was.
  std::vector<PadBinding> result = layout;
  while (!text.empty()) {
    std::size_t comma = text.find(',');
    std::string_view part = Trim(text.substr(0, comma));
    // Without the npos test, comma + 1 would wrap to 0 and the last entry would be read forever.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (part.empty()) continue;
    // The first '=' splits, so "a==" binds the key '='.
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
    std::string_view keys = Trim(part.substr(eq + 1));
    // Only blanks part the keys, and Trim swallows runs of them. "a=" gives a binding with no
    // keys, which silences the button.
    while (!keys.empty()) {
      std::size_t blank = keys.find(' ');
      std::string_view name = keys.substr(0, blank);
      keys = blank == std::string_view::npos ? std::string_view() : Trim(keys.substr(blank));
      BiosKey k;
      if (!KeyByName(name, k)) {
        error = Quoted(name) + " is no PC key";
        return false;
      }
      binding.keys.push_back(k);
    }
    bool replaced = false;
    // A named button loses its old keys rather than gaining more; in "a=F1,a=F2" the last entry
    // wins.
    for (PadBinding& b : result)
      if (b.button == binding.button) b = binding, replaced = true;
    if (!replaced) result.push_back(binding);
  }
  layout = std::move(result);
  return true;
}

// The pointer points into layout and holds only until that vector changes.
const PadBinding* PadBindingFor(const std::vector<PadBinding>& layout, std::string_view button) {
  for (const PadBinding& b : layout)
    if (b.button == button) return &b;
  return nullptr;
}
