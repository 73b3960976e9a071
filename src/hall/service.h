// SPDX-License-Identifier: GPL-2.0-or-later
// The hall as plain functions: every answer of its API and its two pages,
// given a request already read. The HTTP layer reads requests and writes
// answers; everything the hall decides is decided here.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hall/request.h"
#include "hall/verifying/verifying.h"

namespace hall {

struct HallOptions {
  std::string db = "sqlite:hall.db";   // "sqlite:PATH" or "postgresql://..."
  std::string replays_dir;             // a folder for the replays' bytes; empty: in the database
  int workers = 1;
  std::string worker_path;             // floksi-hall-verify
  std::string moderator_token;         // the moderator "moderator"'s; empty: none
  // Moderators each with a token of their own (name, token), named in the
  // record of moderations. No token at all: moderation is refused with 403.
  std::vector<std::pair<std::string, std::string>> moderator_tokens;
  std::size_t queue_bound = 10000;     // queued replays past which a submission gets 503
  // Reverse proxies (their addresses, as NormalAddress writes them) whose
  // X-Forwarded-For names a request's sender.
  std::vector<std::string> trusted_proxies;
  VerifyLimits limits;
  // GET /metrics for a scraper on the loopback or a trusted proxy; off: 404.
  bool metrics = false;
};
class Hall;
class WireAnswer;
// Opens (and migrates) the store, starts the workers; throws std::runtime_error naming what failed.
std::unique_ptr<Hall, void (*)(Hall*)> OpenHall(const HallOptions&);
// Every route of the API and the pages `/`, `/replay/ID` and `/moderation`; thread-safe; never throws.
Response Handle(Hall&, const Request&);
// The answer kept for GET `path` (decoded) with `query`, as the bytes the
// connection writes, when it is one of the answers the hall keeps for
// everyone (the tables, the front page): the same bytes Handle's answer would
// be written as. Null for any other request, a query that is wrong or a
// store that failed: Handle then answers it. Thread-safe; never throws.
std::shared_ptr<const WireAnswer> KeptAnswer(Hall&, std::string_view path, std::string_view query);
// Stops taking jobs; a worker mid-job finishes it or hands it back as queued. Returns when all stopped.
void StopHall(Hall&);

}  // namespace hall
