// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <utility>

#include "hall/pages.h"
#include "hall/tables.h"

namespace hall {
namespace {

// Plain ASCII that reads the same bare: no space, no quote, no `=`, no
// backslash, no control character.
bool Bare(unsigned char c) {
  // Bytes from 0x80 up fail this test too, so LogValue sends any value beyond plain ASCII down its
  // quoted path.
  return c > 0x20 && c < 0x7f && c != '"' && c != '=' && c != '\\';
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::info:
      return "info";
    case LogLevel::warning:
      return "warning";
    case LogLevel::error:
      return "error";
  }
  // Reached only by a value outside the enumerators, which is then written as the gravest level.
  return "error";
}

std::string TimeText(std::chrono::system_clock::time_point at) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  char fraction[8];
  // UtcText's pattern ends at whole seconds, so the milliseconds are added here: a count ending in
  // 123 gives ".123Z", six bytes with the terminator.
  std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(ms % 1000));
  return UtcText(ms, "%Y-%m-%dT%H:%M:%S") + fraction;
}

// The whole line in one write: lines of threads writing at once never mix.
void WriteStderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere to write: the event is lost, not the hall
    // A write may take just part of the line; the loop goes on with what is left.
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string LogValue(std::string_view value) {
  // An empty value counts as not bare and comes out as "", so that a key is still followed by
  // something after its `=`.
  bool bare = !value.empty();
  for (char c : value) bare = bare && Bare(static_cast<unsigned char>(c));
  if (bare) return std::string(value);
  std::string out = "\"";
  std::size_t i = 0;
  while (i < value.size()) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      // Text beyond ASCII as the pages show it: what is not UTF-8, C1
      // controls, the line and paragraph separators and the marks that turn
      // the direction of writing become U+FFFD.
      std::size_t end = i;
      while (end < value.size() && static_cast<unsigned char>(value[end]) >= 0x80) ++end;
      out += ShownText(value.substr(i, end - i));
      // `i` already stands on the first byte after the run; the `continue` passes over the `++i`
      // below, which would lose that byte.
      i = end;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          // A space or an `=` stays as it is: the quotes around the value are enough to hold it
          // together.
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

LogLine::LogLine(LogLevel level, std::string_view event) : level_(level), event_(event) {}

LogLine& LogLine::Add(std::string_view key, std::string_view value) {
  // Each field brings its own leading space, so Emit can put `fields_` straight after the event.
  // The key goes in as given, unquoted and unescaped: it must be bare already.
  fields_ += ' ';
  fields_ += key;
  fields_ += '=';
  fields_ += LogValue(value);
  return *this;
}

LogLine& LogLine::Add(std::string_view key, std::int64_t value) {
  return Add(key, std::to_string(value));
}

LogLine& LogLine::Seconds(std::string_view key, std::chrono::steady_clock::duration took) {
  const double seconds = std::chrono::duration<double>(took).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.4f", seconds < 0 ? 0.0 : seconds);
  return Add(key, std::string_view(text));
}

LogLine& LogLine::From(std::string_view address, bool noisy) {
  // Kept apart from `fields_`, since Emit decides whether it is written; Write counts noise by it
  // even when addresses are not logged.
  address_ = address;
  noisy_ = noisy;
  return *this;
}

Logger::Logger(Out out, Clock now) : out_(std::move(out)), now_(std::move(now)) {}

void Logger::SetAddresses(bool on) {
  std::lock_guard lock(mutex_);
  addresses_ = on;
}

// Both callers hold `mutex_`, which guards `addresses_` and keeps calls of `out_` one at a time.
// An `out_` that logged to this same logger would wait for that lock forever.
void Logger::Emit(LogLevel level, std::string_view event, std::string_view fields,
                  std::string_view address, std::chrono::system_clock::time_point at) {
  std::string line =
      "time=" + TimeText(at) + " level=" + LevelName(level) + " event=" + LogValue(event);
  line += fields;
  if (addresses_ && !address.empty()) line += " addr=" + LogValue(address);
  line += '\n';
  out_(line);
}

void Logger::Write(const LogLine& line) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // Done before the line is counted, so that a window already over is summed up and erased first
  // and this line opens a new one.
  if (now >= next_sweep_) SweepLocked(now, false);
  if (line.noisy_) {
    // Counted per event and sender; a crowd of senders past kMostSenders
    // is counted as one, so that the count itself cannot grow without end.
    std::string key = line.event_ + '\n' + line.address_;
    auto found = noise_.find(key);
    if (found == noise_.end() && noise_.size() >= kMostSenders) {
      // Senders already in the map keep their own entry. The crowd's entry comes on top of
      // kMostSenders, one for each event that needs it.
      key = line.event_ + "\n*";
      found = noise_.find(key);
    }
    if (found == noise_.end()) {
      const bool crowd = key.back() == '*' && key[key.size() - 2] == '\n';
      found =
          noise_.emplace(key, Noise{now, line.event_, crowd ? "many senders" : line.address_, 0, 0})
              .first;
    }
    Noise& noise = found->second;
    // Of ten such lines in one window the first three are written and seven held; the summary then
    // says count=10 unwritten=7.
    if (noise.written >= static_cast<std::uint64_t>(kNoisyLines)) {
      ++noise.held;
      return;
    }
    ++noise.written;
  }
  Emit(line.level_, line.event_, line.fields_, line.address_, now);
}

void Logger::Sweep(bool all) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  SweepLocked(now, all);
}

void Logger::SweepLocked(std::chrono::system_clock::time_point now, bool all) {
  next_sweep_ = now + std::chrono::seconds(1);
  for (auto it = noise_.begin(); it != noise_.end();) {
    const Noise& noise = it->second;
    // The window is counted from its first line and does not slide: later lines do not put off its
    // end.
    if (!all && now - noise.start < kWindow) {
      ++it;
      continue;
    }
    if (noise.held > 0) {
      const auto seconds =
          std::chrono::duration_cast<std::chrono::seconds>(now - noise.start).count();
      LogLine summary(LogLevel::warning, "repeated");
      summary.Add("of", noise.event)
          .Add("count", static_cast<std::int64_t>(noise.written + noise.held))
          .Add("unwritten", static_cast<std::int64_t>(noise.held))
          .Add("seconds", static_cast<std::int64_t>(seconds));
      // Through Emit and not Write, which would lock `mutex_` a second time. A window that held
      // nothing back ends without a summary.
      Emit(summary.level_, summary.event_, summary.fields_, noise.address, now);
    }
    it = noise_.erase(it);
  }
}

Logger& HallLog() {
  static Logger log(WriteStderr, [] { return std::chrono::system_clock::now(); });
  return log;
}

}  // namespace hall
