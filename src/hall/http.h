// SPDX-License-Identifier: GPL-2.0-or-later
// The hall on HTTP: reads requests within the limits a public service
// needs, hands each to Handle (or the page's files under /play/) and writes
// the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "hall/service.h"
#include "hall/settings.h"

namespace hall {

// The biggest body taken: a replay is far smaller.
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;

// Listens and answers until SIGTERM or SIGINT; calls `listening` with the
// port it got once it listens. Gives 0 when stopped by a signal, or 1 with
// `error` set when it could not listen.
int ServeHttp(Hall& hall, const ServerSettings& settings,
              const std::function<void(std::uint16_t port)>& listening, std::string& error);

}  // namespace hall
