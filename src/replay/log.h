// SPDX-License-Identifier: GPL-2.0-or-later
// The values that came into the program from outside, in the order it took
// them, as a compact stream: what a replay is made of. The machine (platform/pc/outside.h)
// feeds a writer at every call of the program that can bring something new
// (a key poll or read, a clock reading, a mouse call, a wait), and a player
// gives the same values back at the same calls. The stream's encoding is
// described in docs/replay-format.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/outside.h"

namespace replay {

using outside::Call;
using outside::CallName;
using outside::MouseAnswer;

// Record types of the stream (the top three bits of a record's first byte).
enum class Record : uint8_t {
  Clock = 0,
  ClockAgain = 1,
  Key = 2,
  Break = 3,
  Mouse = 4,
  Sync = 5,
  End = 6,
  ClockNext = 7,  // the next hundredth, a few calls more or less after the last reading than the one before
};

// Every this many calls the stream holds a check of the calls' kinds.
constexpr uint64_t kSyncEvery = 4096;

// Hundredths from one clock reading to a later one, across midnight.
uint32_t ClockStep(int32_t from, int32_t to);

// 32-bit FNV-1a, step by step.
constexpr uint32_t kHashStart = 2166136261u;
inline uint32_t HashStep(uint32_t h, uint8_t byte) { return (h ^ byte) * 16777619u; }

// Writes the stream for the calls from the moment it is started.
class LogWriter final : public outside::Listener {
 public:
  // `call` is the number of calls the program has made so far; `now_us` the host's time.
  void Start(uint64_t call, uint64_t now_us);
  bool Started() const { return started_; }
  void OnCall(uint64_t call, Call kind) override;
  void Key(uint64_t call, uint64_t now_us, uint8_t character, uint8_t scan) override;
  void Break(uint64_t call, uint64_t now_us) override;
  void Clock(uint64_t call, uint64_t now_us, int32_t value) override;
  void Mouse(uint64_t call, uint64_t now_us, const MouseAnswer& answer) override;
  // Whether Mouse would log this answer (the host's time is read only then:
  // a program that is only polling the mouse must not look as if it read the clock).
  bool MouseNews(const MouseAnswer& answer) const override {
    return started_ && !ended_ && (!mouse_known_ || !(answer == mouse_));
  }
  // The last record: the program ended with `code` (a whole run) or the round
  // was over (0). Nothing is written after it.
  void End(uint64_t call, int code) override;
  bool Ended() const { return ended_; }

  // The stream so far; Take hands it over and keeps writing into an empty one
  // (a whole run's recording goes to disk piece by piece).
  const std::vector<uint8_t>& Bytes();
  std::vector<uint8_t> Take();
  // Hands the stream to `spill` whenever it has grown past 64 KiB, so that a
  // recording of any length holds little in memory.
  void SpillTo(void (*spill)(const std::vector<uint8_t>& bytes)) { spill_ = spill; }
  // How long the log has run, in the host's microseconds.
  uint64_t ElapsedUs(uint64_t now_us) const { return now_us - start_us_; }

 private:
  void Tag(Record type, uint64_t call);
  void Spill();
  void Varint(uint64_t v);
  void TimeSince(uint64_t now_us);
  void FlushAgain();

  bool started_ = false, ended_ = false;
  uint64_t start_call_ = 0, start_us_ = 0;
  uint64_t last_record_call_ = 0;  // calls counted from the start
  uint64_t last_time_ms_ = 0;      // of the last record with a time of its own
  uint32_t segment_hash_ = kHashStart, whole_hash_ = kHashStart;
  bool clock_known_ = false;
  int32_t clock_ = 0;
  bool mouse_known_ = false;
  MouseAnswer mouse_;
  // The last clock record's steps, and how many like it wait to be written as
  // one ClockAgain record.
  bool last_was_clock_ = false;
  uint64_t last_clock_call_ = 0;   // calls from the start to the last reading
  uint64_t clock_call_step_ = 0;   // calls between the last two readings
  uint32_t clock_value_step_ = 0;  // hundredths between them
  int again_ = 0;
  std::vector<uint8_t> out_;
  void (*spill_)(const std::vector<uint8_t>& bytes) = nullptr;
};

// One record read back, with its call counted from the stream's start and its
// moment in microseconds from the start.
struct Event {
  Record type = Record::End;
  uint64_t call = 0;
  uint64_t time_us = 0;
  uint8_t character = 0, scan = 0;  // Key
  int32_t clock = 0;                // Clock
  MouseAnswer mouse;                // Mouse
  uint16_t sync = 0;                // Sync: the calls' kinds since the last one
  int code = 0;                     // End
  uint32_t hash = 0;                // End: the kinds of every call
  std::size_t payload = 0;          // where the record's fields start in the stream (tools)
};

class LogReader {
 public:
  LogReader() = default;
  LogReader(const uint8_t* bytes, std::size_t size) : start_(bytes), p_(bytes), end_(bytes + size) {}
  // The next event; false at the stream's end or at a fault (error set).
  bool Next(Event& event, std::string& error);
  bool AtEnd() const { return p_ == end_ && again_ == 0; }
  std::size_t Offset() const { return static_cast<std::size_t>(p_ - start_); }

 private:
  bool Varint(uint64_t& v);
  bool Fail(std::string& error, const char* what);
  bool ClockEvent(Event& e, std::string& error, uint64_t call_step, uint32_t value_step);
  bool RepeatedClock(Event& e, std::string& error, uint64_t more);
  bool NextHundredth(Event& e, std::string& error, uint64_t code);
  bool ClockReading(Event& e, std::string& error, uint64_t calls);
  bool Payload(Event& e, std::string& error, Record type, uint64_t calls);
  const uint8_t* start_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t call_ = 0;
  uint64_t time_ms_ = 0;
  bool clock_known_ = false;
  int32_t clock_ = 0;
  uint64_t clock_origin_us_ = 0;
  int32_t clock_origin_ = 0;
  // The last clock reading's call, and its steps from the one before
  // (known from the second reading on).
  uint64_t last_clock_call_ = 0;
  bool clock_step_known_ = false;
  uint64_t clock_call_step_ = 0;
  uint32_t clock_value_step_ = 0;
  bool last_was_clock_ = false;
  int again_ = 0;
  MouseAnswer mouse_;
};

// Reads a whole stream, for tools and tests.
bool ReadAll(const std::vector<uint8_t>& bytes, std::vector<Event>& events, std::string& error);

}  // namespace replay
