// SPDX-License-Identifier: GPL-2.0-or-later
// Little-endian fields in a byte string, for the replay files: a writer, and
// a reader that never reads past the end (a short string reads as zeros and
// marks itself bad).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ByteWriter {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U16(uint16_t v) {
    U8(static_cast<uint8_t>(v));
    U8(static_cast<uint8_t>(v >> 8));
  }
  void U32(uint32_t v) {
    U16(static_cast<uint16_t>(v));
    U16(static_cast<uint16_t>(v >> 16));
  }
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Raw(const uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
  // A string of at most 255 bytes, its length first.
  void Str(const std::string& s) {
    std::size_t n = s.size() < 255 ? s.size() : 255;
    U8(static_cast<uint8_t>(n));
    Raw(reinterpret_cast<const uint8_t*>(s.data()), n);
  }
  // A block of bytes and its length (32 bits).
  void Block(const std::vector<uint8_t>& b) {
    U32(static_cast<uint32_t>(b.size()));
    Raw(b.data(), b.size());
  }
  // Bytes packed by runs: a count byte c, then c+1 bytes as they are (c < 128)
  // or one byte repeated 257-c times (c >= 129). A picture of large flat areas
  // shrinks to a few hundred bytes.
  void Packed(const uint8_t* p, std::size_t n);
  const std::vector<uint8_t>& Bytes() const { return out_; }

 private:
  std::vector<uint8_t> out_;
};

class ByteReader {
 public:
  explicit ByteReader(const std::vector<uint8_t>& b) : p_(b.data()), end_(b.data() + b.size()) {}
  ByteReader(const uint8_t* p, std::size_t n) : p_(p), end_(p + n) {}
  uint8_t U8() {
    if (p_ == end_) {
      bad_ = true;
      return 0;
    }
    return *p_++;
  }
  uint16_t U16() {
    uint16_t lo = U8();
    return static_cast<uint16_t>(lo | U8() << 8);
  }
  uint32_t U32() {
    uint32_t lo = U16();
    return lo | uint32_t{U16()} << 16;
  }
  uint64_t U64() {
    uint64_t lo = U32();
    return lo | uint64_t{U32()} << 32;
  }
  bool Raw(uint8_t* out, std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) {
      bad_ = true;
      p_ = end_;
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = p_[i];
    p_ += n;
    return true;
  }
  std::string Str() {
    std::size_t n = U8();
    std::string s(n, '\0');
    if (!Raw(reinterpret_cast<uint8_t*>(s.data()), n)) return std::string();
    return s;
  }
  std::vector<uint8_t> Block() {
    uint32_t n = U32();
    if (static_cast<std::size_t>(end_ - p_) < n) {
      bad_ = true;
      p_ = end_;
      return {};
    }
    std::vector<uint8_t> b(p_, p_ + n);
    p_ += n;
    return b;
  }
  bool Packed(uint8_t* out, std::size_t n);
  bool AtEnd() const { return p_ == end_ && !bad_; }
  bool Bad() const { return bad_; }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool bad_ = false;
};
