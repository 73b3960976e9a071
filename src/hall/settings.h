// SPDX-License-Identifier: GPL-2.0-or-later
// floksi-hall's settings: the command line over the settings file over the
// defaults. A bad value is named with where it came from, so that the one
// who runs the hall can find it; the moderator's token is never repeated.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hall/service.h"

namespace hall {

struct ServerSettings {
  HallOptions hall;              // db, workers, moderator_token(s), queue_bound, limits
  std::string listen_address = "127.0.0.1";
  std::uint16_t listen_port = 8866;
  std::string page_dir;          // the game's page, served under /play/
  // What a stranger's connection may take from the server.
  std::size_t max_connections = 4096;
  // Connections open at once from one address (one /64 of IPv6); 0: no cap.
  // A trusted proxy is held to max_connections alone.
  std::size_t max_connections_per_address = 64;
  std::size_t http_threads = 0;  // 0: one a core
  std::chrono::seconds read_limit{10};   // to read one whole request
  std::chrono::seconds write_limit{10};  // to write one answer
  std::size_t max_url_bytes = 8192;
  std::size_t max_field_bytes = 8192;
  std::size_t max_field_count = 64;
  // The senders' addresses in the log's lines (off: never written).
  bool log_addresses = false;
};

struct CommandLine {
  bool help = false;
  bool version = false;
};

// The hall's settings from argv and the settings file (--settings=FILE).
// Gives false with `error` set ("--workers=zz: ..." or "hall.conf:3: workers: ...").
bool ReadServerSettings(int argc, char** argv, ServerSettings& settings, CommandLine& line,
                        std::string& error);

// The database when none is named: $XDG_DATA_HOME/floksi-hall/hall.db
// (~/.local/share without it). Makes the folder (0700); "" if it cannot.
std::string DefaultDatabase(std::string& error);

std::string HelpText();

}  // namespace hall
