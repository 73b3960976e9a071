// SPDX-License-Identifier: GPL-2.0-or-later
// An answer as the connection writes it: its status line, its fields and
// its body in one buffer, made once. The answers kept for everyone (the
// tables, the front page) are made so when they are made, and every request
// for them is given the same bytes by reference; every other answer is made
// so as it is given, by the same code, so that a kept answer and a fresh one
// cannot differ.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "hall/service.h"

namespace hall {

class WireAnswer {
 public:
  // What the connection writes, by pointer and size (a buffer the HTTP
  // library takes by shared ownership of the whole answer).
  struct Bytes {
    const char* begin = nullptr;
    std::size_t length = 0;
    const char* data() const { return begin; }
    std::size_t size() const { return length; }
    std::string_view view() const { return {begin, length}; }
  };

  explicit WireAnswer(const Response& response);
  // Points into its own strings: neither copied nor moved.
  WireAnswer(const WireAnswer&) = delete;
  WireAnswer& operator=(const WireAnswer&) = delete;

  // The whole answer, or its head alone (to HEAD, whose Content-Length is
  // still the body's), for a connection kept open after it or closed.
  const Bytes& Get(bool keep_alive, bool head_only) const {
    return parts_[(keep_alive ? 0 : 2) + (head_only ? 1 : 0)];
  }
  // "HTTP/1.1 200 OK" without its line end.
  std::size_t StatusLineSize() const { return status_line_size_; }
  int status() const { return status_; }

 private:
  std::string kept_open_, closed_;
  Bytes parts_[4];
  std::size_t status_line_size_ = 0;
  int status_ = 0;
};

// The reason phrase written after a status code.
const char* ReasonPhrase(int status);

}  // namespace hall
