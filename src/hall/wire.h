// SPDX-License-Identifier: GPL-2.0-or-later
// An answer as the connection writes it: its status line, its fields and
// its body, made once. The answers kept for everyone (the
// tables, the front page) are made so when they are made, and every request
// for them is given the same bytes by reference; every other answer is made
// so as it is given, by the same code, so that a kept answer and a fresh one
// cannot differ.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "hall/request.h"

namespace hall {

class WireAnswer {
 public:
  // A piece the connection writes, by pointer and size (a buffer the HTTP
  // library takes by shared ownership of the whole answer).
  struct Bytes {
    const char* begin = nullptr;
    std::size_t length = 0;
    const char* data() const { return begin; }
    std::size_t size() const { return length; }
  };
  // What is written, one piece after the other (one write): the status line
  // with Connection, the other fields, and the body unless it is empty or
  // the answer is to HEAD.
  struct Pieces {
    std::array<const Bytes*, 3> piece{};
    std::size_t count = 0;
  };

  // Takes the body over: an answer's bytes are never copied to be written.
  explicit WireAnswer(Response response);
  // Points into its own strings: neither copied nor moved.
  WireAnswer(const WireAnswer&) = delete;
  WireAnswer& operator=(const WireAnswer&) = delete;

  // The whole answer, or its head alone (to HEAD, whose Content-Length is
  // still the body's), for a connection kept open after it or closed.
  Pieces Get(bool keep_alive, bool head_only) const;
  // The same, in one string.
  std::string Text(bool keep_alive, bool head_only) const;
  // "HTTP/1.1 200 OK" without its line end.
  std::size_t StatusLineSize() const { return status_line_size_; }

 private:
  std::string kept_open_, closed_, fields_, body_;
  Bytes kept_open_bytes_, closed_bytes_, fields_bytes_, body_bytes_;
  std::size_t status_line_size_ = 0;
};

// The reason phrase written after a status code.
const char* ReasonPhrase(int status);

}  // namespace hall
