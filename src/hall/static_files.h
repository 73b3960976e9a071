// SPDX-License-Identifier: GPL-2.0-or-later
// The game's page under /play/: files of one folder and nothing outside it,
// with the precompressed copy beside a file (.br, .gz) when the browser
// takes it.
#pragma once

#include <string>

#include "hall/service.h"

namespace hall {

// Answers GET/HEAD of `path` (decoded, no query, beginning "/play").
// `root` is the page's folder; `accept_encoding` the request's header.
Response ServeStatic(const std::string& root, const std::string& path,
                     const std::string& accept_encoding);

}  // namespace hall
