// SPDX-License-Identifier: GPL-2.0-or-later
// The hall's log: one line per event on stderr (journald takes it as it
// is), as `key=value` pairs that a person reads and a program splits:
//
//   time=2027-01-04T07:13:13.123Z level=info event=submitted request=4f2a-17 route=/api/replays
//   status=202 ...
//
// A value with a space, a quote, an `=` or anything but plain ASCII is
// quoted, its quotes, backslashes and control characters escaped, so that one
// event is always one line: a name with a newline in it cannot write a
// second one. Nothing here is given a token, a header or a query string; a
// sender's address is written only when the settings say `log_addresses =
// on`. What one sender does wrong again and again is written three times a
// minute at most, and then once as a summary with its count.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hall {

enum class LogLevel { info, warning, error };

class LogLine {
 public:
  LogLine(LogLevel level, std::string_view event);
  LogLine& Add(std::string_view key, std::string_view value);
  LogLine& Add(std::string_view key, const char* value) {
    return Add(key, std::string_view(value));
  }
  LogLine& Add(std::string_view key, const std::string& value) {
    return Add(key, std::string_view(value));
  }
  LogLine& Add(std::string_view key, std::int64_t value);
  LogLine& Add(std::string_view key, int value) {
    return Add(key, static_cast<std::int64_t>(value));
  }
  // A duration, in seconds to the tenth of a millisecond.
  LogLine& Seconds(std::string_view key, std::chrono::steady_clock::duration took);
  // Who sent it: written as `addr=` only when addresses are logged. A
  // `noisy` line is one of many a sender may cause: summarised past a few.
  LogLine& From(std::string_view address, bool noisy);

 private:
  friend class Logger;
  LogLevel level_;
  std::string event_;
  std::string fields_;  // " key=value" each
  std::string address_;
  bool noisy_ = false;
};

// A value as the log writes it: bare, or quoted and escaped.
std::string LogValue(std::string_view value);

class Logger {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // Given each line whole, with its '\n'.
  using Out = std::function<void(std::string_view line)>;
  static constexpr int kNoisyLines = 3;  // of one event from one sender, each window
  static constexpr auto kWindow = std::chrono::seconds(60);
  static constexpr std::size_t kMostSenders = 4096;  // counted apart; past it, together

  Logger(Out out, Clock now);
  void SetAddresses(bool on);
  void Write(const LogLine& line);
  // The summaries of the windows that ended; with `all`, of every window,
  // ended or not (at the stop).
  void Sweep(bool all = false);

 private:
  struct Noise {
    std::chrono::system_clock::time_point start;
    std::string event;
    std::string address;
    std::uint64_t written = 0;
    std::uint64_t held = 0;  // not written
  };
  void Emit(LogLevel level, std::string_view event, std::string_view fields,
            std::string_view address, std::chrono::system_clock::time_point at);
  void SweepLocked(std::chrono::system_clock::time_point now, bool all);

  Out out_;
  Clock now_;
  std::mutex mutex_;
  bool addresses_ = false;
  std::unordered_map<std::string, Noise> noise_;
  std::chrono::system_clock::time_point next_sweep_{};
};

// The hall's own log, on stderr.
Logger& HallLog();
inline void Log(const LogLine& line) {
  HallLog().Write(line);
}

}  // namespace hall
