// SPDX-License-Identifier: GPL-2.0-or-later
// A request as the HTTP layer has read it, and the answer the hall gives:
// what the service, the wire, the page's files and the senders share,
// without the service itself.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hall {

struct Request {
  std::string method;            // "GET", "POST"
  std::string path;              // "/api/replays/abc" (decoded, no query)
  std::string query;             // "game=speed&period=all" (raw, undecoded)
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string peer;              // "127.0.0.1"
};
struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Retry-After
};

}  // namespace hall
