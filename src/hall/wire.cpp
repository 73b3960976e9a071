// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/wire.h"

namespace hall {

const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

WireAnswer::WireAnswer(const Response& response) : status_(response.status) {
  // A status the hall never gives would not fit its three digits.
  const int code = response.status >= 100 && response.status <= 999 ? response.status : 500;
  std::string status_line = "HTTP/1.1 " + std::to_string(code) + " " + ReasonPhrase(code);
  status_line_size_ = status_line.size();
  // The fields after Connection are the same for both.
  std::string rest = "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  rest += "Content-Type: " + response.content_type + "\r\n";
  for (const auto& [name, value] : response.headers) rest += name + ": " + value + "\r\n";
  rest += "\r\n";
  const std::size_t head_size = status_line.size() + rest.size();
  kept_open_ = status_line + "\r\nConnection: keep-alive\r\n" + rest + response.body;
  closed_ = status_line + "\r\nConnection: close\r\n" + rest + response.body;
  const std::size_t open_head = head_size + std::string_view("\r\nConnection: keep-alive\r\n").size();
  const std::size_t closed_head = head_size + std::string_view("\r\nConnection: close\r\n").size();
  parts_[0] = {kept_open_.data(), kept_open_.size()};
  parts_[1] = {kept_open_.data(), open_head};
  parts_[2] = {closed_.data(), closed_.size()};
  parts_[3] = {closed_.data(), closed_head};
}

}  // namespace hall
