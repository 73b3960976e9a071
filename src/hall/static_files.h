// SPDX-License-Identifier: GPL-2.0-or-later
// The game's page under /play/: files of one folder and nothing outside it,
// with the precompressed copy beside a file (.br, .gz) when the browser
// takes it.
#pragma once

#include <string>

#include "hall/request.h"

namespace hall {

// Answers GET/HEAD of `path` (decoded, no query, beginning "/play").
// `root` is the page's folder; `accept_encoding` and `if_none_match` the
// request's headers. The program and the page's script have their content's
// hash in their names (floksi.HASH.js, floksi.HASH.wasm, page.HASH.js):
// kept a year, immutable. The page, its manifest and its service worker name
// them: asked for again at each visit (no-cache), with an ETag, and a 304
// when the one the browser holds is still the one here.
Response ServeStatic(const std::string& root, const std::string& path,
                     const std::string& accept_encoding, const std::string& if_none_match = "");

}  // namespace hall
