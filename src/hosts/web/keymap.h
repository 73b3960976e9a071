// SPDX-License-Identifier: GPL-2.0-or-later
// A key of the page (KeyboardEvent.code, .key and the modifiers) as the
// bytes the BIOS would give for it. Pure: no emscripten here, so the table is
// tested natively beside the other tests.
#pragma once

#include <string_view>

#include "platform/pc/keys.h"

struct WebKey {
  std::string_view code;  // the key's place: "KeyQ", "Numpad7", "F1", ...
  std::string_view key;   // what it means on the layout: "й", "Home", "7", "Shift", ...
  bool shift = false, ctrl = false, alt = false, meta = false;
};

struct WebKeyAction {
  enum Kind { None, Bios, ToggleFullscreen };
  Kind kind = None;
  BiosKey key;
  // The page must not act on it as well (scroll, go back, open a menu).
  bool keep_from_page = false;
};

WebKeyAction MapWebKey(const WebKey& k);
