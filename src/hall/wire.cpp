// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/wire.h"

namespace hall {

// Builds the bytes of an HTTP/1.1 answer once, in the constructor, and afterwards only hands out
// pointers to them. Two heads are prepared, one for each Connection value, while the other fields
// and the body are shared by both. Get picks the pieces that suit a request, and Text joins those
// same pieces into one string.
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
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

WireAnswer::WireAnswer(Response response) : body_(std::move(response.body)) {
  // A status the hall never gives would not fit its three digits.
  const int code = response.status >= 100 && response.status <= 999 ? response.status : 500;
  std::string status_line = "HTTP/1.1 ";
  status_line += std::to_string(code);
  status_line += ' ';
  status_line += ReasonPhrase(code);
  // Measured before the move into closed_ below empties the string; "HTTP/1.1 200 OK" gives 15.
  status_line_size_ = status_line.size();
  kept_open_ = status_line;
  kept_open_ += "\r\nConnection: keep-alive\r\n";
  closed_ = std::move(status_line);
  closed_ += "\r\nConnection: close\r\n";
  fields_ = "Content-Length: ";
  fields_ += std::to_string(body_.size());
  fields_ += "\r\nContent-Type: ";
  fields_ += response.content_type;
  fields_ += "\r\n";
  for (const auto& [name, value] : response.headers) {
    fields_ += name;
    fields_ += ": ";
    fields_ += value;
    fields_ += "\r\n";
  }
  // The empty line that ends the head, whichever of the two beginnings came before it.
  fields_ += "\r\n";
  // Pointers are taken only now that the strings are complete: a later append could reallocate one
  // and leave its pointer dangling.
  kept_open_bytes_ = {kept_open_.data(), kept_open_.size()};
  closed_bytes_ = {closed_.data(), closed_.size()};
  fields_bytes_ = {fields_.data(), fields_.size()};
  body_bytes_ = {body_.data(), body_.size()};
}

WireAnswer::Pieces WireAnswer::Get(bool keep_alive, bool head_only) const {
  Pieces p;
  // The pieces point into this object, so it must outlive their use.
  p.piece[p.count++] = keep_alive ? &kept_open_bytes_ : &closed_bytes_;
  p.piece[p.count++] = &fields_bytes_;
  // Without a body count stays 2 and the third pointer null, so callers must stop at count.
  if (!head_only && !body_.empty()) p.piece[p.count++] = &body_bytes_;
  return p;
}

std::string WireAnswer::Text(bool keep_alive, bool head_only) const {
  std::string text;
  const Pieces p = Get(keep_alive, head_only);
  for (std::size_t i = 0; i < p.count; ++i) text.append(p.piece[i]->data(), p.piece[i]->size());
  return text;
}

}  // namespace hall
