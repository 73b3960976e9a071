// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/bytes.h"
#include "platform/base/pstring.h"
#include "platform/base/shown_numbers.h"

namespace {

// Turns a replay into the bytes of its file and back, and puts outcomes into words. Writing goes
// from the head through the start or state blocks and the outcome to the log, and ends with a hash
// over all of it. Reading takes the same path in reverse: the bytes are loaded under a size limit,
// the head is parsed, the rest is cut off as the log, and the hash is compared before a bad start
// is reported. The Put and Get helpers are pairs that must agree field by field, since the bytes
// carry no field names.
constexpr std::size_t kMagicBytes = 8;
constexpr std::size_t kHashBytes = 8;
constexpr uint8_t kFirstStateVersion = 1;  // the blocks of format 1 begin with it
// The BIOS keeps 16 slots and leaves one empty to tell a full buffer from an empty one, hence 15.
constexpr int kMostWaitingKeys = 15;       // the BIOS's buffer

// The order and widths here are the file's layout. GetOutcome has to change in step, and files
// already written would then be misread unless the format number tells them apart.
void PutOutcome(ByteWriter& w, const RoundOutcome& o) {
  w.U8(o.game);
  w.U8(o.rank);
  w.U8(o.debut);
  w.U32(static_cast<uint32_t>(o.score));
  w.U32(static_cast<uint32_t>(o.time));
  w.U16(o.rows);
  w.U8(o.table);
  w.U8(o.place);
  w.Str(o.name);
  w.U32(static_cast<uint32_t>(o.clock));
  w.U16(o.year);
  w.U8(o.month);
  w.U8(o.day);
}

// The signed fields travel as 32-bit patterns, so a negative value comes back as it was. Nothing
// is range-checked here; a short input shows up later in the reader's Bad().
RoundOutcome GetOutcome(ByteReader& r) {
  RoundOutcome o;
  o.game = r.U8();
  o.rank = r.U8();
  o.debut = r.U8();
  o.score = static_cast<int32_t>(r.U32());
  o.time = static_cast<int32_t>(r.U32());
  o.rows = r.U16();
  o.table = r.U8();
  o.place = r.U8();
  o.name = r.Str();
  o.clock = static_cast<int32_t>(r.U32());
  o.year = r.U16();
  o.month = r.U8();
  o.day = r.U8();
  return o;
}

// As the tables write it, without their column's leading space.
std::string TimeText(int32_t hundredths) {
  std::string text = shown::Time(hundredths);
  // If the text were all spaces, find_first_not_of would give npos and the erase would leave an
  // empty string.
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

}  // namespace

// The running hash is passed in, so data can be hashed in pieces: hashing A and then B from that
// result equals hashing A and B joined. With n of 0, h comes back unchanged.
uint64_t FileHash(uint64_t h, const uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

namespace {

void PutStart(ByteWriter& w, const RoundStart& s) {
  w.U8(static_cast<uint8_t>(s.random.source));
  w.U32(s.random.seed);
  w.U64(s.random.draws);
  w.U32(s.random.state);
  // The count takes one byte, and GetStart refuses more than 15.
  w.U8(static_cast<uint8_t>(s.keys.size()));
  for (const WaitingKey& k : s.keys) {
    w.U8(k.character);
    w.U8(k.scan);
  }
  for (uint8_t v : {s.game, s.rank, s.debut, s.field, s.sound}) w.U8(v);
  w.Raw(s.tables.data(), s.tables.size());
}

// False for a start no round of the game begins with: values out of the
// menu's ranges, more keys than the buffer holds.
bool GetStart(ByteReader& r, RoundStart& s) {
  uint8_t source = r.U8();
  // An unknown source passes as Clock for the moment; the return below still refuses it, because
  // it tests the raw byte.
  s.random.source = source == 1 ? SeedSource::Given : source == 2 ? SeedSource::Challenge : SeedSource::Clock;
  s.random.seed = r.U32();
  s.random.draws = r.U64();
  s.random.state = r.U32();
  int keys = r.U8();
  // Leaving here stops the reader inside the start, so the outcome and log after it are read from
  // the wrong place. DecodeReplay refuses the file in any case, and nothing taken from it then
  // should be used.
  if (keys > kMostWaitingKeys) return false;
  s.keys.clear();
  for (int i = 0; i < keys; ++i) {
    uint8_t character = r.U8();
    s.keys.push_back({character, r.U8()});
  }
  // Same order as the list in PutStart.
  for (uint8_t* v : {&s.game, &s.rank, &s.debut, &s.field, &s.sound}) *v = r.U8();
  r.Raw(s.tables.data(), s.tables.size());
  return source <= 2 && IsGamesRoundStart(s);
}

}  // namespace

std::vector<uint8_t> EncodeReplayHead(const ReplayFile& f) {
  ByteWriter w;
  w.Raw(reinterpret_cast<const uint8_t*>(kReplayMagic), kMagicBytes);
  w.U16(f.format);
  w.U8(static_cast<uint8_t>(f.kind));
  w.Str(f.version);
  // Format 1 has no such field; DecodeReplay reports rules 0 for it.
  if (f.format >= 2) w.U16(f.rules);
  w.U32(static_cast<uint32_t>(f.setup.start_clock));
  w.U8(f.setup.seed_given);
  w.U32(f.setup.seed);
  w.U8(f.setup.mouse);
  // The count must fit one byte, so parameters after the 255th are left out of the file.
  std::size_t n = f.setup.parameters.size() < 255 ? f.setup.parameters.size() : 255;
  w.U8(static_cast<uint8_t>(n));
  for (std::size_t i = 0; i < n; ++i) w.Str(f.setup.parameters[i]);
  if (f.kind == ReplayKind::Round) {
    if (f.format >= 2) {
      PutStart(w, f.start);
    } else {
      w.Block(f.machine_state);
      w.Block(f.game_state);
    }
    PutOutcome(w, f.outcome);
  } else {
    // A whole run states no outcome, so its log follows this block directly.
    w.Block(f.game_state);
  }
  return w.Bytes();
}

std::vector<uint8_t> EncodeReplay(const ReplayFile& f) {
  std::vector<uint8_t> bytes = EncodeReplayHead(f);
  bytes.insert(bytes.end(), f.log.begin(), f.log.end());
  // The hash covers the magic and head as well as the log, so it has to be taken before its own
  // bytes are appended. They go lowest byte first, as DecodeReplay puts them together.
  uint64_t h = FileHash(kFileHashStart, bytes.data(), bytes.size());
  for (std::size_t i = 0; i < kHashBytes; ++i) bytes.push_back(static_cast<uint8_t>(h >> (8 * i)));
  return bytes;
}

ReplayRead DecodeReplay(const std::vector<uint8_t>& bytes, ReplayFile& f, std::string& why) {
  // The least size is 8 + 3 + 8 = 19 bytes: magic, format and kind, hash. It also keeps the
  // subtraction for the reader's length from wrapping below zero.
  if (bytes.size() < kMagicBytes + 3 + kHashBytes ||
      std::memcmp(bytes.data(), kReplayMagic, kMagicBytes) != 0) {
    why = "it is not a replay of floksi";
    return ReplayRead::Unreadable;
  }
  // The reader is given neither the magic nor the hash, so a field that runs too far cannot take
  // hash bytes for data, and what is left after the head is exactly the log.
  ByteReader r(bytes.data() + kMagicBytes, bytes.size() - kMagicBytes - kHashBytes);
  uint16_t format = r.U16();
  if (format != 1 && format != 2) {
    why = "it is a replay of format " + std::to_string(format) + ", and this floksi reads formats 1 and " +
          std::to_string(kReplayFormat) + " only";
    return ReplayRead::Unreadable;
  }
  uint8_t kind = r.U8();
  if (kind != static_cast<uint8_t>(ReplayKind::Round) && kind != static_cast<uint8_t>(ReplayKind::Run)) {
    why = "it is a replay of a kind this floksi does not know";
    return ReplayRead::Unreadable;
  }
  // Up to here the caller's f is untouched. From here on a refused file leaves it partly or wholly
  // filled, so only Ok makes its contents usable.
  f = ReplayFile();
  f.format = format;
  f.kind = static_cast<ReplayKind>(kind);
  f.version = r.Str();
  f.rules = format >= 2 ? r.U16() : 0;
  f.setup.start_clock = static_cast<int32_t>(r.U32());
  uint8_t seed_given = r.U8();
  f.setup.seed_given = seed_given != 0;
  f.setup.seed = r.U32();
  uint8_t mouse = r.U8();
  f.setup.mouse = mouse != 0;
  int n = r.U8();
  for (int i = 0; i < n; ++i) f.setup.parameters.push_back(r.Str());
  // Kept for later, so that a damaged file is reported as damaged and not as one with odd menu
  // values. Format 1 starts are not judged here; StartOfFirstFormat does that.
  bool start_ok = true;
  if (f.kind == ReplayKind::Round) {
    if (format >= 2) {
      start_ok = GetStart(r, f.start);
    } else {
      f.machine_state = r.Block();
      f.game_state = r.Block();
    }
    f.outcome = GetOutcome(r);
  } else {
    f.game_state = r.Block();
  }
  // A switch is 0 or 1: one round, one file (a hall of fame knows a replay by its hash).
  if (r.Bad() || f.setup.start_clock < 0 || f.setup.start_clock >= 8640000 || seed_given > 1 ||
      mouse > 1) {
    why = "it is cut short or damaged in its head";
    return ReplayRead::Unreadable;
  }
  // For a file of 1000 bytes with 600 left to the reader, the head is 1000 - 8 - 600 = 392 bytes,
  // magic included, and the log runs from 392 up to 992.
  std::size_t head = bytes.size() - kHashBytes - r.Left();
  f.log.assign(bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.end() - kHashBytes);
  uint64_t stated = 0;
  for (std::size_t i = 0; i < kHashBytes; ++i)
    stated |= uint64_t{bytes[bytes.size() - kHashBytes + i]} << (8 * i);
  // A file cut inside its log also ends up here: its last 8 bytes are then log bytes taken for the
  // hash.
  if (FileHash(kFileHashStart, bytes.data(), bytes.size() - kHashBytes) != stated) {
    why = "its contents do not match its check: the file was changed or damaged";
    return ReplayRead::Altered;
  }
  if (!start_ok) {
    why = "its round starts from menu values or keys no round of the game starts with";
    return ReplayRead::Altered;
  }
  return ReplayRead::Ok;
}

ReplayRead ReadReplayBytes(const std::string& path, std::vector<uint8_t>& bytes, std::string& why,
                           std::size_t largest) {
  // Without O_NONBLOCK a FIFO would hold open() until a writer came; the
  // kind and the size are judged from the open file before a byte is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why = std::string("it cannot be opened: ") + std::strerror(errno);
    return ReplayRead::Unreadable;
  }
  // Zeroed so that S_ISDIR below has a defined mode to test when fstat fails; the message is then
  // "not a regular file".
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    why = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
    ::close(fd);
    return ReplayRead::Unreadable;
  }
  if (static_cast<unsigned long long>(st.st_size) > largest) {
    why = "it has " + std::to_string(st.st_size) + " bytes, more than a replay may have (" +
          std::to_string(largest) + ")";
    ::close(fd);
    return ReplayRead::Unreadable;
  }
  bytes.clear();
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; it is simply tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("it cannot be read: ") + std::strerror(errno);
      ::close(fd);
      return ReplayRead::Unreadable;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
    // Checked after each block, so the vector passes the limit by at most one buffer of 65536
    // bytes.
    if (bytes.size() > largest) {  // it grew while it was read
      why = "it is larger than a replay may be";
      ::close(fd);
      return ReplayRead::Unreadable;
    }
  }
  ::close(fd);
  return ReplayRead::Ok;
}

ReplayRead ReadReplay(const std::string& path, ReplayFile& f, std::string& why, std::size_t largest) {
  std::vector<uint8_t> bytes;
  ReplayRead read = ReadReplayBytes(path, bytes, why, largest);
  if (read != ReplayRead::Ok) return read;
  return DecodeReplay(bytes, f, why);
}

bool StartOfFirstFormat(const ReplayFile& f, RoundStart& start) {
  if (f.format != 1 || f.kind != ReplayKind::Round) return false;
  ByteReader m(f.machine_state);
  if (m.U8() != kFirstStateVersion) return false;
  start = RoundStart();
  // Format 1 holds only the generator's state; the seed, its source and the draws keep their
  // defaults.
  start.random.state = m.U32();
  int keys = m.U8();
  if (keys > kMostWaitingKeys) return false;
  for (int i = 0; i < keys; ++i) {
    uint8_t character = m.U8();
    start.keys.push_back({character, m.U8()});
  }
  ByteReader g(f.game_state);
  if (g.U8() != kFirstStateVersion) return false;
  uint8_t* values[] = {&start.game, &start.rank, &start.debut, &start.field, &start.sound};
  bool in_range = true;
  for (uint8_t* v : values) {
    // Format 1 keeps these as 16-bit words. Without the check, 0x0101 would narrow to 1 and pass
    // for a valid menu value.
    uint16_t wide = g.U16();
    in_range = in_range && wide <= 0xFF;
    *v = static_cast<uint8_t>(wide);
  }
  // The tables must end the game block exactly, while the machine block may go on after the keys.
  // A machine block that ran short during the loop above is caught here by Bad().
  return g.Raw(start.tables.data(), start.tables.size()) && g.AtEnd() && !m.Bad() && in_range &&
         IsGamesRoundStart(start);
}

bool IsGamesRoundStart(const RoundStart& s) {
  return (s.game == 1 || s.game == 2) && s.rank >= 1 && s.rank <= 12 && s.debut >= 1 &&
         s.debut <= 12 && (s.field == 1 || s.field == 2) && s.sound <= 1 &&
         s.keys.size() <= static_cast<std::size_t>(kMostWaitingKeys);
}

std::string DescribeOutcome(const RoundOutcome& o) {
  std::string s = o.game == 1 ? "the speed game" : o.game == 2 ? "the score game" : "no game";
  s += ", rank " + std::to_string(o.rank) + ", debut " + std::to_string(o.debut) + ": ";
  if (o.game == 2) s += std::to_string(o.score) + " points, ";
  s += std::to_string(o.rows) + " rows in " + TimeText(o.time);
  // With table 0 the result entered no table, so place and name are left out.
  if (o.table)
    s += "; place " + std::to_string(o.place) + " in the " + (o.table == 1 ? "time" : "score") +
         " table, for " + (o.name.empty() ? std::string("a blank name") : "\"" + Cp866ToUtf8(o.name) + "\"");
  return s;
}

// Here a is what the file states and b what playing it gave. The date and time of saving are not
// compared, so outcomes that differ only there count as equal.
std::string OutcomeDifference(const RoundOutcome& a, const RoundOutcome& b) {
  // Rows of 61 stated and 60 played give "the rows: the replay gives 60, its file states 61".
  auto differ = [](const char* what, const std::string& stated, const std::string& got) {
    return std::string(what) + ": the replay gives " + got + ", its file states " + stated;
  };
  auto num = [](long long v) { return std::to_string(v); };
  if (a.game != b.game) return differ("the game", num(a.game), num(b.game));
  if (a.rank != b.rank) return differ("the rank", num(a.rank), num(b.rank));
  if (a.debut != b.debut) return differ("the debut", num(a.debut), num(b.debut));
  if (a.score != b.score) return differ("the score", num(a.score), num(b.score));
  if (a.time != b.time) return differ("the time", TimeText(a.time), TimeText(b.time));
  if (a.rows != b.rows) return differ("the rows", num(a.rows), num(b.rows));
  if (a.table != b.table) return differ("the table", num(a.table), num(b.table));
  if (a.place != b.place) return differ("the place", num(a.place), num(b.place));
  if (a.name != b.name)
    return differ("the name", "\"" + Cp866ToUtf8(a.name) + "\"", "\"" + Cp866ToUtf8(b.name) + "\"");
  return std::string();
}
