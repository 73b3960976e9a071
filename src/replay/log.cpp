// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/log.h"

#include "platform/pc/pc.h"

namespace replay {

namespace {

constexpr uint64_t kShortCall = 31;  // a step of calls this long or longer follows the first byte
// A ClockAgain byte has five bits for its count less one, 0 to 31, hence at most 32 readings.
constexpr int kMostAgain = 32;
// A 16-bit register changes by at most 65535 either way; zigzagged, +65535 is 131070 and -65535 is
// 131069, both within this bound.
constexpr uint64_t kLargestMouseChange = (1u << 17) - 1;
// Thirty days: no run of the program is logged for longer, and the moments
// in microseconds stay far from overflowing.
constexpr uint64_t kLongestLogMs = 30ull * 24 * 3600 * 1000;

// Moves the sign to the lowest bit: 0, -1, 1, -2 become 0, 1, 2, 3. For -1 the shift gives
// 0xFFFFFFFE, and the exclusive or with all ones leaves 1.
uint64_t ZigZag(int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  return (u << 1) ^ (0u - (u >> 31));  // small changes either way in few bytes
}
int32_t UnZigZag(uint64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v >> 1) ^ (0u - static_cast<uint32_t>(v & 1)));
}

}  // namespace

// The remainder of a negative difference is negative in C++, so a day is added and the remainder
// taken again: from the day's last hundredth to 0 is a step of 1.
uint32_t ClockStep(int32_t from, int32_t to) {
  return static_cast<uint32_t>(((to - from) % kHundredthsPerDay + kHundredthsPerDay) %
                               kHundredthsPerDay);
}

// ---- writing ----

void LogWriter::Start(uint64_t call, uint64_t now_us) {
  // The reset below clears everything, an earlier End included, but the spill function may have
  // been set before the start and must outlive it.
  auto spill = spill_;
  *this = LogWriter();
  spill_ = spill;
  started_ = true;
  start_call_ = call;
  start_us_ = now_us;
}

// Seven bits a byte, lowest first, the top bit saying that more follow: 300 becomes 0xAC 0x02.
void LogWriter::Varint(uint64_t v) {
  while (v >= 0x80) {
    out_.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out_.push_back(static_cast<uint8_t>(v));
}

// Called only before a record's first byte is written, so each piece handed over ends on a whole
// record.
void LogWriter::Spill() {
  if (spill_ && out_.size() >= (64u << 10)) {
    spill_(out_);
    out_.clear();
  }
}

// Waiting repeats must go out first, since they belong before this record. The clock flag is
// cleared for every type; Clock sets it again after its own record.
void LogWriter::Tag(Record type, uint64_t call) {
  FlushAgain();
  Spill();
  uint64_t local = call - start_call_;
  uint64_t step = local - last_record_call_;
  last_record_call_ = local;
  last_was_clock_ = false;
  // A step of 30 fits in the byte; 31 is written as 31 and a varint 0, and 100 as 31 and a varint
  // 69.
  uint8_t low = static_cast<uint8_t>(step < kShortCall ? step : kShortCall);
  out_.push_back(static_cast<uint8_t>(static_cast<uint8_t>(type) << 5 | low));
  if (step >= kShortCall) Varint(step - kShortCall);
}

void LogWriter::TimeSince(uint64_t now_us) {
  // The total is cut to milliseconds, not each step, so rounding losses do not add up. A moment
  // earlier than the last one written counts as a step of 0, where the subtraction would wrap.
  uint64_t ms = (now_us - start_us_) / 1000;
  if (ms < last_time_ms_) ms = last_time_ms_;
  Varint(ms - last_time_ms_);
  last_time_ms_ = ms;
}

void LogWriter::FlushAgain() {
  if (again_ == 0) return;
  out_.push_back(static_cast<uint8_t>(static_cast<uint8_t>(Record::ClockAgain) << 5 | (again_ - 1)));
  again_ = 0;
}

void LogWriter::OnCall(uint64_t call, Call kind) {
  if (!started_ || ended_) return;
  segment_hash_ = HashStep(segment_hash_, static_cast<uint8_t>(kind));
  whole_hash_ = HashStep(whole_hash_, static_cast<uint8_t>(kind));
  // This call's kind is already in both hashes when the check is written. As a Sync falls every
  // 4096 calls, no two records stand further apart, and LogReader refuses streams where they do.
  if ((call - start_call_) % kSyncEvery == 0) {
    Tag(Record::Sync, call);
    out_.push_back(static_cast<uint8_t>(segment_hash_));
    out_.push_back(static_cast<uint8_t>(segment_hash_ >> 8));
    segment_hash_ = kHashStart;
  }
}

void LogWriter::Key(uint64_t call, uint64_t now_us, uint8_t character, uint8_t scan) {
  if (!started_ || ended_) return;
  Tag(Record::Key, call);
  out_.push_back(character);
  out_.push_back(scan);
  TimeSince(now_us);
}

void LogWriter::Break(uint64_t call, uint64_t now_us) {
  if (!started_ || ended_) return;
  Tag(Record::Break, call);
  TimeSince(now_us);
}

void LogWriter::Clock(uint64_t call, uint64_t now_us, int32_t value) {
  if (!started_ || ended_) return;
  // An unchanged reading leaves no record. Otherwise the cheapest fitting form is chosen: a
  // repeat, a one-byte ClockNext, or a full Clock record.
  if (clock_known_ && value == clock_) return;
  if (!clock_known_) {
    // The first reading, in full, with its moment: later readings take their
    // moments from how far the clock has gone since.
    Tag(Record::Clock, call);
    Varint(static_cast<uint64_t>(value));
    TimeSince(now_us);
    clock_known_ = true;
    clock_ = value;
    last_was_clock_ = true;
    last_clock_call_ = call - start_call_;
    clock_call_step_ = UINT64_MAX;  // no step to repeat yet
    return;
  }
  const uint64_t local = call - start_call_;
  const uint64_t since_clock = local - last_clock_call_;
  const uint32_t value_step = ClockStep(clock_, value);
  clock_ = value;
  last_clock_call_ = local;
  // Both steps must match and no other record may lie between: the reader adds a repeat's call
  // step to the last record of any type, so a key in between would misplace it.
  if (last_was_clock_ && since_clock == clock_call_step_ && value_step == clock_value_step_) {
    // The reading counts as a record though no byte is out yet, so that the next step is measured
    // from the same call as in the reader.
    last_record_call_ = local;
    if (++again_ == kMostAgain) FlushAgain();
    return;
  }
  // A round polls the clock every so many calls, give or take a few: the
  // next hundredth is one byte.
  if (value_step == 1 && clock_call_step_ != UINT64_MAX) {
    int64_t d = static_cast<int64_t>(since_clock) - static_cast<int64_t>(clock_call_step_);
    // The 32 differences from -16 to 15 fill the tag's five low bits. If the last two steps were
    // 100 and 98 calls, d is -2, zigzag 3, and the byte 0xE3.
    if (d >= -16 && d <= 15) {
      // Tag is bypassed because the low bits hold no call step here, so its flush, spill and
      // bookkeeping are done by hand.
      FlushAgain();
      Spill();
      uint8_t zig = static_cast<uint8_t>(d >= 0 ? 2 * d : -2 * d - 1);
      out_.push_back(static_cast<uint8_t>(static_cast<uint8_t>(Record::ClockNext) << 5 | zig));
      last_record_call_ = local;
      last_was_clock_ = true;
      clock_call_step_ = since_clock;
      clock_value_step_ = 1;
      return;
    }
  }
  Tag(Record::Clock, call);
  Varint(value_step);
  last_was_clock_ = true;
  // Counted from the last clock reading, while the tag's step counts from the last record; the two
  // differ when a key or a check lies between.
  clock_call_step_ = since_clock;
  clock_value_step_ = value_step;
}

void LogWriter::Mouse(uint64_t call, uint64_t now_us, const MouseAnswer& answer) {
  if (!started_ || ended_) return;
  if (mouse_known_ && answer == mouse_) return;
  Tag(Record::Mouse, call);
  // Widened before subtracting, so a change from 0 to 65535 is kept as +65535. The first answer is
  // measured from a default MouseAnswer, which the reader starts from too.
  Varint(ZigZag(int32_t{answer.bx} - mouse_.bx));
  Varint(ZigZag(int32_t{answer.cx} - mouse_.cx));
  Varint(ZigZag(int32_t{answer.dx} - mouse_.dx));
  TimeSince(now_us);
  mouse_known_ = true;
  mouse_ = answer;
}

void LogWriter::End(uint64_t call, int code) {
  if (!started_ || ended_) return;
  Tag(Record::End, call);
  // Only the low byte is kept, so -1 is stored as 255; the reader refuses anything larger.
  Varint(static_cast<uint64_t>(code & 0xFF));
  for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(whole_hash_ >> (8 * i)));
  ended_ = true;
}

const std::vector<uint8_t>& LogWriter::Bytes() {
  // Repeats still waiting are written now, or the stream would lack its latest readings. An equal
  // reading afterwards just starts another ClockAgain byte.
  FlushAgain();
  return out_;
}

// Only the bytes are handed over. Steps, times and hashes run on, so the pieces can be read back
// only when joined in order.
std::vector<uint8_t> LogWriter::Take() {
  FlushAgain();
  std::vector<uint8_t> taken;
  taken.swap(out_);
  return taken;
}

// ---- reading ----

bool LogReader::Varint(uint64_t& v) {
  v = 0;
  // Ten bytes at most, as the shift runs from 0 to 63; a longer number or one cut short gives
  // false.
  for (int shift = 0; shift < 64; shift += 7) {
    if (p_ == end_) return false;
    uint8_t b = *p_++;
    v |= uint64_t{b & 0x7Fu} << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

// Each record's first byte holds its type and a short step of calls; a long
// step follows it as a varint. A clock record holds the clock's move, so a
// reading is known only from the readings before it: the first reading of a
// stream holds the clock itself and the moment it was read, a ClockAgain
// record repeats the last reading's steps, a ClockNext record moves the
// clock one hundredth a few calls more or less after the last step.
bool LogReader::Next(Event& e, std::string& error) {
  if (again_ > 0) {
    --again_;
    return ClockEvent(e, error, clock_call_step_, clock_value_step_);
  }
  if (p_ == end_) return false;
  const uint8_t tag = *p_++;
  const Record type = static_cast<Record>(tag >> 5);
  const uint64_t step = tag & 0x1F;
  switch (type) {
    case Record::ClockAgain: return RepeatedClock(e, error, step);
    case Record::ClockNext: return NextHundredth(e, error, step);
    default: break;
  }
  uint64_t calls = step;
  if (step == kShortCall) {
    uint64_t more;
    if (!Varint(more)) return Fail(error, "the stream ends inside a record");
    calls += more;
    if (calls > kSyncEvery) return Fail(error, "a record further from the one before than any check allows");
  }
  last_was_clock_ = false;
  if (type == Record::Clock) return ClockReading(e, error, calls);
  return Payload(e, error, type, calls);
}

bool LogReader::Fail(std::string& error, const char* what) {
  error = what;
  p_ = end_;
  again_ = 0;
  return false;
}

bool LogReader::ClockEvent(Event& e, std::string& error, uint64_t call_step, uint32_t value_step) {
  // Each reading of a repeated one counts: none may stand further from the
  // one before than a check's distance, or a byte could hold a hundred
  // thousand calls of a clock that barely moves.
  if (call_step > kSyncEvery) return Fail(error, "a record further from the one before than any check allows");
  call_ += call_step;
  last_clock_call_ = call_;
  clock_ = static_cast<int32_t>((static_cast<int64_t>(clock_) + value_step) % kHundredthsPerDay);
  e = Event();
  e.type = Record::Clock;
  e.call = call_;
  e.clock = clock_;
  e.time_us = clock_origin_us_ + uint64_t{ClockStep(clock_origin_, clock_)} * 10000;
  return true;
}

bool LogReader::RepeatedClock(Event& e, std::string& error, uint64_t more) {
  if (!last_was_clock_) return Fail(error, "a repeated clock reading without a reading before it");
  // After the first reading alone there is no step to repeat: no check
  // allows a record so far from it.
  if (!clock_step_known_) return Fail(error, "a record further from the one before than any check allows");
  again_ = static_cast<int>(more);  // this one and `more` more
  return ClockEvent(e, error, clock_call_step_, clock_value_step_);
}

bool LogReader::NextHundredth(Event& e, std::string& error, uint64_t code) {
  if (!clock_known_ || !clock_step_known_) return Fail(error, "a next clock reading without two readings before it");
  // The calls since the last reading, the last step's give or take: 0, -1,
  // +1, -2, +2 ... as 0, 1, 2, 3, 4 ...
  const int64_t d = (code & 1) ? -static_cast<int64_t>((code + 1) / 2) : static_cast<int64_t>(code / 2);
  const int64_t since_clock = static_cast<int64_t>(clock_call_step_) + d;
  const uint64_t at = last_clock_call_ + static_cast<uint64_t>(since_clock);
  if (since_clock < 1 || at < call_) return Fail(error, "a clock reading before the record in front of it");
  if (at - call_ > kSyncEvery) return Fail(error, "a record further from the one before than any check allows");
  clock_call_step_ = static_cast<uint64_t>(since_clock);
  clock_value_step_ = 1;
  last_was_clock_ = true;
  return ClockEvent(e, error, at - call_, 1);
}

bool LogReader::ClockReading(Event& e, std::string& error, uint64_t calls) {
  uint64_t v;
  if (!Varint(v)) return Fail(error, "the stream ends inside a clock reading");
  if (clock_known_) {
    if (v == 0 || v >= static_cast<uint64_t>(kHundredthsPerDay))
      return Fail(error, "a clock reading that does not move the clock");
    last_was_clock_ = true;
    clock_step_known_ = true;
    clock_call_step_ = call_ + calls - last_clock_call_;
    clock_value_step_ = static_cast<uint32_t>(v);
    return ClockEvent(e, error, calls, clock_value_step_);
  }
  // The first reading: the clock itself, and the moment it was read.
  if (v >= static_cast<uint64_t>(kHundredthsPerDay)) return Fail(error, "a clock reading past midnight");
  uint64_t dt;
  if (!Varint(dt)) return Fail(error, "the stream ends inside a clock reading");
  if (dt > kLongestLogMs - time_ms_) return Fail(error, "a moment further than any log runs");
  time_ms_ += dt;
  clock_known_ = true;
  clock_ = static_cast<int32_t>(v);
  clock_origin_ = clock_;
  clock_origin_us_ = time_ms_ * 1000;
  call_ += calls;
  last_clock_call_ = call_;
  last_was_clock_ = true;
  clock_step_known_ = false;
  e = Event();
  e.type = Record::Clock;
  e.call = call_;
  e.clock = clock_;
  e.time_us = clock_origin_us_;
  return true;
}

bool LogReader::Payload(Event& e, std::string& error, Record type, uint64_t calls) {
  const std::size_t payload = Offset();
  e = Event();
  uint64_t v;
  switch (type) {
    case Record::Key:
      if (end_ - p_ < 2) return Fail(error, "the stream ends inside a key");
      e.character = *p_++;
      e.scan = *p_++;
      break;
    case Record::Break:
      break;
    case Record::Mouse: {
      uint64_t a, b, c;
      if (!Varint(a) || !Varint(b) || !Varint(c)) return Fail(error, "the stream ends inside a mouse answer");
      // A change of a 16-bit register, zigzagged, is below 2^17.
      if (a > kLargestMouseChange || b > kLargestMouseChange || c > kLargestMouseChange)
        return Fail(error, "a mouse answer that changes a register by more than it holds");
      mouse_.bx = static_cast<uint16_t>(mouse_.bx + static_cast<uint32_t>(UnZigZag(a)));
      mouse_.cx = static_cast<uint16_t>(mouse_.cx + static_cast<uint32_t>(UnZigZag(b)));
      mouse_.dx = static_cast<uint16_t>(mouse_.dx + static_cast<uint32_t>(UnZigZag(c)));
      e.mouse = mouse_;
      break;
    }
    case Record::Sync:
      if (end_ - p_ < 2) return Fail(error, "the stream ends inside a check");
      e.sync = static_cast<uint16_t>(p_[0] | p_[1] << 8);
      p_ += 2;
      break;
    case Record::End:
      if (!Varint(v)) return Fail(error, "the stream ends inside its last record");
      if (end_ - p_ < 4) return Fail(error, "the stream ends inside its last record");
      if (v > 255) return Fail(error, "an exit code above 255");
      e.code = static_cast<int>(v);
      e.hash = static_cast<uint32_t>(p_[0] | p_[1] << 8 | p_[2] << 16) | uint32_t{p_[3]} << 24;
      p_ += 4;
      // The same log twice over would be another file that claims the same round.
      if (p_ != end_) return Fail(error, "bytes follow the log's last record");
      break;
    default:
      return Fail(error, "a record of an unknown type");
  }
  // What came from outside at a moment of its own holds that moment.
  if (type == Record::Key || type == Record::Break || type == Record::Mouse) {
    if (!Varint(v)) return Fail(error, "the stream ends inside a record's moment");
    if (v > kLongestLogMs - time_ms_) return Fail(error, "a moment further than any log runs");
    time_ms_ += v;
  }
  e.time_us = time_ms_ * 1000;
  e.type = type;
  e.payload = payload;
  call_ += calls;
  e.call = call_;
  return true;
}

// Events are appended to what the vector holds, and those before a fault stay in it. True means
// the records are well formed; the hashes are not compared here, nor is an End required.
bool ReadAll(const std::vector<uint8_t>& bytes, std::vector<Event>& events, std::string& error) {
  LogReader reader(bytes.data(), bytes.size());
  Event e;
  error.clear();
  while (reader.Next(e, error)) events.push_back(e);
  return error.empty();
}

}  // namespace replay
