// SPDX-License-Identifier: GPL-2.0-or-later
// A developer's look into replay files, and a forger's hand on them: a
// verifier is only as good as the files it refuses, and those are made here.
//   replay_tool dump FILE            every field of the file as one JSON document:
//                                    the head, the round's start, the outcome it
//                                    states, the check, and each record of the log
//                                    (exit 1 when its check or its log is bad)
//   replay_tool alter-key FILE OUT   OUT: FILE with one key changed, its check made
//                                    good again (tests: such a file must not verify):
//                                    the first Space (a drop in a round) becomes an x,
//                                    or, with no Space, the first letter the next letter
//   replay_tool set FIELD=VALUE... FILE -o OUT
//                                    OUT: FILE with those fields changed and its check
//                                    made good again (with no field: FILE resealed).
//                                    Fields: the head's seed_given, head_seed, start_clock,
//                                    mouse, version, rules, format (2: a round of format 1
//                                    in the second format's terms, its start's origin
//                                    then set by the fields below); the start's random
//                                    (the generator's state), draws, seed, seed_source
//                                    (clock|given|challenge), keys (C:S,C:S... or empty), game,
//                                    rank, debut, field, sound, time.N.name, time.N.value,
//                                    score.N.name, score.N.value (N 1..20); the outcome's
//                                    outcome.game, .rank, .debut, .score, .time, .rows,
//                                    .table, .place, .name, .clock, .year, .month, .day.
//                                    Names are UTF-8, kept in code page 866. With
//                                    --state-follows the generator's state is put where the
//                                    seed and the draws lead. An unknown field or a bad value:
//                                    exit 2, nothing written. The log is written again, each
//                                    clock reading a record of its own, when any of these is
//                                    given (the round's other values are kept):
//                                      --reencode              no more than that
//                                      --clock-shift-from CALL --by HUNDREDTHS
//                                                              every reading from that call
//                                                              on moved by so much (either way,
//                                                              across midnight)
//                                      --key-gaps MS           each key's moment MS after the
//                                                              key before it
//                                      --last-name-key C       the last character typed (the
//                                                              record's name's last) is C
#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/base/pstring.h"
#include "platform/pc/pc.h"
#include "game/records/records.h"
#include "replay/file.h"
#include "replay/log.h"

namespace {

using json = nlohmann::ordered_json;

constexpr char kUsage[] =
    "usage: replay_tool dump FILE | alter-key FILE OUT | set FIELD=VALUE... [--state-follows]\n"
    "       [--reencode] [--clock-shift-from CALL --by HUNDREDTHS] [--key-gaps MS]\n"
    "       [--last-name-key C] FILE -o OUT\n";
constexpr int kBadUsage = 2;
constexpr std::size_t kHashBytes = 8;
constexpr int kTableRows = 20;
constexpr int kTableNameBytes = 14;
constexpr int kMostKeys = 15;  // the keyboard's buffer

const char* RecordName(replay::Record r) {
  switch (r) {
    case replay::Record::Clock: return "clock";
    case replay::Record::ClockAgain: return "clock-again";
    case replay::Record::ClockNext: return "clock-next";
    case replay::Record::Key: return "key";
    case replay::Record::Break: return "break";
    case replay::Record::Mouse: return "mouse";
    case replay::Record::Sync: return "sync";
    case replay::Record::End: return "end";
  }
  return "?";
}

std::string Hex(uint64_t v, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(v));
  return text;
}

// ---- dump ----

// Pretty, yet an object or a list of plain values stays on one line: a log
// of thousands of records reads a record a line.
void Print(std::string& out, const json& j, int indent) {
  bool flat = true;
  for (const json& v : j)
    if (v.is_structured()) flat = false;
  if (!j.is_structured() || j.empty() || flat) {
    out += j.dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  out += j.is_object() ? "{\n" : "[\n";
  bool first = true;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!first) out += ",\n";
    first = false;
    out.append(static_cast<std::size_t>(indent + 2), ' ');
    if (j.is_object()) out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace) + ": ";
    Print(out, *it, indent + 2);
  }
  out += "\n";
  out.append(static_cast<std::size_t>(indent), ' ');
  out += j.is_object() ? "}" : "]";
}

// Where row `row` (1..20) of the time (table 0) or score table (1) lies in
// the record file's bytes: the rows of the two tables take turns.
std::size_t RowAt(int table, int row) {
  return static_cast<std::size_t>(2 * kRecordBytes * (row - 1) + kRecordBytes * table);
}

json TablesJson(const std::array<uint8_t, 760>& tables) {
  json j = json::object();
  for (int table : {0, 1}) {
    json rows = json::array();
    for (int row = 1; row <= kTableRows; ++row) {
      const uint8_t* r = tables.data() + RowAt(table, row);
      int length = r[0] > kTableNameBytes ? kTableNameBytes : r[0];
      uint32_t v = uint32_t{r[15]} | uint32_t{r[16]} << 8 | uint32_t{r[17]} << 16 | uint32_t{r[18]} << 24;
      rows.push_back({{"name", Cp866ToUtf8(std::string(reinterpret_cast<const char*>(r + 1),
                                                       static_cast<std::size_t>(length)))},
                      {"value", static_cast<int32_t>(v)}});
    }
    j[table == 0 ? "time" : "score"] = rows;
  }
  return j;
}

json StartJson(const RoundStart& s, bool with_origin) {
  json j = json::object();
  json random = json::object();
  if (with_origin) {
    random["source"] = s.random.source == SeedSource::Given     ? "given"
                       : s.random.source == SeedSource::Challenge ? "challenge"
                                                                  : "clock";
    random["seed"] = s.random.seed;
    random["draws"] = s.random.draws;
  }
  random["state"] = s.random.state;
  j["random"] = random;
  json keys = json::array();
  for (const WaitingKey& k : s.keys) keys.push_back({{"character", k.character}, {"scan", k.scan}});
  j["keys"] = keys;
  j["menu"] = {{"game", s.game}, {"rank", s.rank}, {"debut", s.debut}, {"field", s.field}, {"sound", s.sound}};
  j["tables"] = TablesJson(s.tables);
  return j;
}

json OutcomeJson(const RoundOutcome& o) {
  return {{"game", o.game},   {"rank", o.rank},   {"debut", o.debut}, {"score", o.score},
          {"time", o.time},   {"rows", o.rows},   {"table", o.table}, {"place", o.place},
          {"name", Cp866ToUtf8(o.name)},          {"clock", o.clock}, {"year", o.year},
          {"month", o.month}, {"day", o.day}};
}

json EventJson(const replay::Event& e, replay::Record raw) {
  json r = {{"type", RecordName(raw)}, {"call", e.call}, {"time_us", e.time_us}};
  switch (e.type) {
    case replay::Record::Clock: r["clock"] = e.clock; break;
    case replay::Record::Key:
      r["character"] = e.character;
      r["scan"] = e.scan;
      break;
    case replay::Record::Mouse:
      r["bx"] = e.mouse.bx;
      r["cx"] = e.mouse.cx;
      r["dx"] = e.mouse.dx;
      break;
    case replay::Record::Sync: r["sync"] = Hex(e.sync, 4); break;
    case replay::Record::End:
      r["code"] = e.code;
      r["hash"] = Hex(e.hash, 8);
      break;
    default: break;
  }
  return r;
}

// The log's records, a line each, written as they are read: a stranger's
// log may hold millions. A repeated clock reading is the one record it is in
// the file, with the number of its readings and where the last one stands.
// False when the log does not read (its error in "damaged").
bool PrintLog(const std::vector<uint8_t>& log, std::size_t offset) {
  std::printf("  \"log\": {\n    \"offset\": %zu,\n    \"bytes\": %zu,\n    \"records\": [", offset,
              log.size());
  replay::LogReader reader(log.data(), log.size());
  replay::Event e;
  std::string error;
  json again;  // the repeated reading being gathered
  bool first = true;
  auto put = [&first](const json& r) {
    std::printf("%s\n      %s", first ? "" : ",", r.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    first = false;
  };
  for (;;) {
    std::size_t before = reader.Offset();
    if (!reader.Next(e, error)) break;
    if (reader.Offset() == before && !again.is_null()) {  // one more of the same byte
      again["readings"] = again["readings"].get<uint64_t>() + 1;
      again["last_call"] = e.call;
      again["last_clock"] = e.clock;
      continue;
    }
    if (!again.is_null()) put(again);
    again = json();
    auto raw = static_cast<replay::Record>(log[before] >> 5);
    json r = EventJson(e, raw);
    if (raw == replay::Record::ClockAgain) {
      r["readings"] = 1;
      r["last_call"] = e.call;
      r["last_clock"] = e.clock;
      again = r;
    } else {
      put(r);
    }
  }
  if (!again.is_null()) put(again);
  std::printf("%s]", first ? "" : "\n    ");
  if (!error.empty())
    std::printf(",\n    \"damaged\": %s", json(error).dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::printf("\n  }\n}\n");
  return error.empty();
}

int Dump(const std::vector<uint8_t>& bytes, const ReplayFile& f, const std::string& altered) {
  json j = json::object();
  j["format"] = f.format;
  j["kind"] = f.kind == ReplayKind::Round ? "round" : "run";
  j["version"] = f.version;
  if (f.format >= 2) j["rules"] = f.rules;
  j["start_clock"] = f.setup.start_clock;
  j["seed_given"] = f.setup.seed_given;
  j["seed"] = f.setup.seed;
  j["mouse"] = f.setup.mouse;
  j["parameters"] = f.setup.parameters;
  if (f.kind == ReplayKind::Round && f.format >= 2) {
    j["start"] = StartJson(f.start, true);
  } else if (f.kind == ReplayKind::Round) {
    // The first format keeps the machine and the game as blocks; what of them
    // the second format keeps is shown when the blocks read.
    json start = {{"machine_state_bytes", f.machine_state.size()}, {"game_state_bytes", f.game_state.size()}};
    RoundStart s;
    if (StartOfFirstFormat(f, s)) start.update(StartJson(s, false));
    j["start"] = start;
  } else {
    j["record_file_read_bytes"] = f.game_state.size();
  }
  if (f.kind == ReplayKind::Round) j["outcome"] = OutcomeJson(f.outcome);
  uint64_t stated = 0;
  for (std::size_t i = 0; i < kHashBytes; ++i) stated |= uint64_t{bytes[bytes.size() - kHashBytes + i]} << (8 * i);
  j["check"] = Hex(stated, 16);
  if (!altered.empty()) j["altered"] = altered;
  // The head as one object, its closing brace left for the log to follow.
  std::string out;
  Print(out, j, 0);
  out.resize(out.size() - 2);  // "\n}"
  out += ",\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  bool log_reads = PrintLog(f.log, bytes.size() - kHashBytes - f.log.size());
  return log_reads && altered.empty() ? 0 : 1;
}

// ---- alter-key ----

bool Write(const ReplayFile& f, const char* out) {
  std::vector<uint8_t> bytes = EncodeReplay(f);
  std::ofstream o(out, std::ios::binary);
  o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  o.close();
  return static_cast<bool>(o);
}

int AlterKey(ReplayFile f, const char* out) {
  std::size_t at = 0;
  for (bool space : {true, false}) {
    replay::LogReader reader(f.log.data(), f.log.size());
    replay::Event e;
    std::string error;
    while (!at && reader.Next(e, error)) {
      if (e.type != replay::Record::Key) continue;
      if (space ? e.character == ' ' : e.character >= 'a' && e.character < 'z') at = e.payload + 1;
    }
  }
  if (at) {
    uint8_t& key = f.log[at - 1];
    key = key == ' ' ? 'x' : static_cast<uint8_t>(key + 1);
    return Write(f, out) ? 0 : 1;
  }
  std::fprintf(stderr, "replay_tool: no letter key in the log\n");
  return 1;
}

// ---- set ----

// A whole number of T's range, decimal or 0x hex; nothing else on the line.
template <typename T>
bool Number(const std::string& text, T& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    p += 2;
    base = 16;
  }
  T v{};
  auto [stop, error] = std::from_chars(p, end, v, base);
  if (p == end || error != std::errc() || stop != end) return false;
  out = v;
  return true;
}

bool Flag(const std::string& text, bool& out) {
  if (text != "1" && text != "true" && text != "0" && text != "false") return false;
  out = text == "1" || text == "true";
  return true;
}

// UTF-8 in, code page 866 kept; a character code page 866 lacks is a bad value.
bool Name(const std::string& text, std::size_t longest, std::string& out) {
  std::string cp866 = Utf8ToCp866(text);
  if (Cp866ToUtf8(cp866) != text || cp866.size() > longest) return false;
  out = cp866;
  return true;
}

bool Keys(const std::string& text, std::vector<WaitingKey>& out) {
  std::vector<WaitingKey> keys;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t comma = text.find(',', at);
    std::string one = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    std::size_t colon = one.find(':');
    WaitingKey k{};
    if (colon == std::string::npos || !Number(one.substr(0, colon), k.character) ||
        !Number(one.substr(colon + 1), k.scan))
      return false;
    keys.push_back(k);
    if (comma == std::string::npos) break;
    at = comma + 1;
    if (at == text.size()) return false;  // a comma with no key after it
  }
  if (keys.size() > static_cast<std::size_t>(kMostKeys)) return false;
  out = keys;
  return true;
}

// What a field needs of the file.
enum class Part { Head, Start, Outcome };

struct Field {
  const char* name;
  Part part;
  const char* values;  // what a value may be, for the message
  bool (*set)(ReplayFile& f, const std::string& value);
};

const Field kFields[] = {
    {"seed_given", Part::Head, "0 or 1", [](ReplayFile& f, const std::string& v) { return Flag(v, f.setup.seed_given); }},
    {"head_seed", Part::Head, "0..4294967295", [](ReplayFile& f, const std::string& v) { return Number(v, f.setup.seed); }},
    {"start_clock", Part::Head, "0..8639999",
     [](ReplayFile& f, const std::string& v) {
       return Number(v, f.setup.start_clock) && f.setup.start_clock >= 0 && f.setup.start_clock < 8640000;
     }},
    {"mouse", Part::Head, "0 or 1", [](ReplayFile& f, const std::string& v) { return Flag(v, f.setup.mouse); }},
    {"version", Part::Head, "at most 255 bytes",
     [](ReplayFile& f, const std::string& v) { return v.size() <= 255 && (f.version = v, true); }},
    {"rules", Part::Head, "0..65535", [](ReplayFile& f, const std::string& v) { return Number(v, f.rules); }},

    {"random", Part::Start, "0..4294967295", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.random.state); }},
    {"draws", Part::Start, "0..18446744073709551615", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.random.draws); }},
    {"seed", Part::Start, "0..4294967295", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.random.seed); }},
    {"seed_source", Part::Start, "clock, given or challenge",
     [](ReplayFile& f, const std::string& v) {
       if (v != "clock" && v != "given" && v != "challenge") return false;
       f.start.random.source = v == "given" ? SeedSource::Given : v == "challenge" ? SeedSource::Challenge : SeedSource::Clock;
       return true;
     }},
    {"keys", Part::Start, "at most 15 of CHARACTER:SCAN, by commas, or nothing",
     [](ReplayFile& f, const std::string& v) { return Keys(v, f.start.keys); }},
    {"game", Part::Start, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.game); }},
    {"rank", Part::Start, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.rank); }},
    {"debut", Part::Start, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.debut); }},
    {"field", Part::Start, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.field); }},
    {"sound", Part::Start, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.start.sound); }},

    {"outcome.game", Part::Outcome, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.game); }},
    {"outcome.rank", Part::Outcome, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.rank); }},
    {"outcome.debut", Part::Outcome, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.debut); }},
    {"outcome.score", Part::Outcome, "-2147483648..2147483647", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.score); }},
    {"outcome.time", Part::Outcome, "-2147483648..2147483647 (hundredths)", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.time); }},
    {"outcome.rows", Part::Outcome, "0..65535", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.rows); }},
    {"outcome.table", Part::Outcome, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.table); }},
    {"outcome.place", Part::Outcome, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.place); }},
    {"outcome.name", Part::Outcome, "UTF-8 of code page 866's characters, at most 255 of them",
     [](ReplayFile& f, const std::string& v) { return Name(v, 255, f.outcome.name); }},
    {"outcome.clock", Part::Outcome, "-2147483648..2147483647 (hundredths)", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.clock); }},
    {"outcome.year", Part::Outcome, "0..65535", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.year); }},
    {"outcome.month", Part::Outcome, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.month); }},
    {"outcome.day", Part::Outcome, "0..255", [](ReplayFile& f, const std::string& v) { return Number(v, f.outcome.day); }},
};

// time.N.name, time.N.value, score.N.name, score.N.value: a row of the tables
// the round starts with. Empty when `name` is none of them; else the error or "ok".
std::string SetTableRow(ReplayFile& f, const std::string& name, const std::string& value) {
  int table = name.rfind("time.", 0) == 0 ? 0 : name.rfind("score.", 0) == 0 ? 1 : -1;
  if (table < 0) return std::string();
  std::string rest = name.substr(table == 0 ? 5 : 6);
  std::size_t dot = rest.find('.');
  int row = 0;
  if (dot == std::string::npos || !Number(rest.substr(0, dot), row) || row < 1 || row > kTableRows)
    return std::string();
  std::string what = rest.substr(dot + 1);
  if (what != "name" && what != "value") return std::string();
  if (f.kind != ReplayKind::Round || f.format < 2) return "a round's replay of format 2 only has " + name;
  uint8_t* r = f.start.tables.data() + RowAt(table, row);
  if (what == "name") {
    std::string cp866;
    if (!Name(value, kTableNameBytes, cp866))
      return "bad value for " + name + ": \"" + value + "\" (UTF-8 of code page 866's characters, at most 14)";
    std::memset(r, 0, 1 + kTableNameBytes);
    r[0] = static_cast<uint8_t>(cp866.size());
    std::memcpy(r + 1, cp866.data(), cp866.size());
  } else {
    int32_t v = 0;
    if (!Number(value, v)) return "bad value for " + name + ": \"" + value + "\" (-2147483648..2147483647)";
    for (int k = 0; k < 4; ++k) r[15 + k] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * k));
  }
  return "ok";
}

// One FIELD=VALUE into `f`; the error, or empty.
std::string SetOne(ReplayFile& f, const std::string& assignment) {
  std::size_t equals = assignment.find('=');
  if (equals == std::string::npos) return "not FIELD=VALUE: \"" + assignment + "\"";
  std::string name = assignment.substr(0, equals), value = assignment.substr(equals + 1);
  std::string row = SetTableRow(f, name, value);
  if (!row.empty()) return row == "ok" ? std::string() : row;
  if (name == "format") {
    if (value != "2") return "bad value for format: \"" + value + "\" (2)";
    if (f.kind != ReplayKind::Round) return "a round's replay only has format";
    if (f.format >= 2) return std::string();
    RoundStart start;
    if (!StartOfFirstFormat(f, start)) return "its round's start of format 1 does not read";
    f.format = 2;
    f.rules = kRules;
    f.start = start;
    f.machine_state.clear();
    f.game_state.clear();
    return std::string();
  }
  for (const Field& field : kFields) {
    if (name != field.name) continue;
    if (field.part == Part::Start && (f.kind != ReplayKind::Round || f.format < 2))
      return "a round's replay of format 2 only has " + name;
    if (field.part == Part::Outcome && f.kind != ReplayKind::Round) return "a round's replay only has " + name;
    if (name == "rules" && f.format < 2) return "a replay of format 2 only has rules";
    if (!field.set(f, value)) return "bad value for " + name + ": \"" + value + "\" (" + field.values + ")";
    return std::string();
  }
  return "unknown field \"" + name + "\"";
}

// ---- the log written again ----

struct LogChange {
  bool any = false;
  bool shift = false;
  uint64_t shift_from = 0;  // the first call whose reading moves
  int64_t by = 0;           // hundredths, either way
  bool gaps = false;
  uint64_t gap_ms = 0;
  bool rename = false;
  uint8_t last_name_key = 0;  // code page 866
};

void Varint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

uint64_t ZigZag(int32_t v) {
  auto u = static_cast<uint32_t>(v);
  return (u << 1) ^ (0u - (u >> 31));
}

// The log's values written again in the plainest records (no repeated or
// next-hundredth readings), as log.cpp's writer would with every reading a
// record of its own, the changes of `c` made on the way. False when the log
// does not read (its error in `why`).
bool Rewrite(std::vector<uint8_t>& log, const LogChange& c, std::string& why) {
  std::vector<replay::Event> events;
  if (!replay::ReadAll(log, events, why)) return false;
  if (c.rename) {
    // The name is typed last: its last character is the last key of one.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->type == replay::Record::Key && it->character >= 32 && it->character != 127) {
        it->character = c.last_name_key;
        break;
      }
    }
  }
  std::vector<uint8_t> out;
  uint64_t last_call = 0, last_ms = 0, last_key_ms = 0;
  bool clock_known = false, key_seen = false;
  int32_t clock = 0;
  replay::MouseAnswer mouse;
  auto tag = [&](replay::Record type, uint64_t call) {
    uint64_t step = call - last_call;
    last_call = call;
    out.push_back(static_cast<uint8_t>(static_cast<uint8_t>(type) << 5 | (step < 31 ? step : 31)));
    if (step >= 31) Varint(out, step - 31);
  };
  auto moment = [&](uint64_t ms) {
    if (ms < last_ms) ms = last_ms;
    Varint(out, ms - last_ms);
    last_ms = ms;
  };
  for (const replay::Event& e : events) {
    switch (e.type) {
      case replay::Record::Clock: {
        int64_t moved = e.clock;
        if (c.shift && e.call >= c.shift_from) moved += c.by;
        auto value = static_cast<int32_t>(((moved % kHundredthsPerDay) + kHundredthsPerDay) % kHundredthsPerDay);
        if (!clock_known) {
          tag(e.type, e.call);
          Varint(out, static_cast<uint64_t>(value));
          moment(e.time_us / 1000);
          clock_known = true;
        } else if (value != clock) {  // a reading like the one before is not logged
          tag(e.type, e.call);
          Varint(out, replay::ClockStep(clock, value));
        }
        clock = value;
        break;
      }
      case replay::Record::Key: {
        tag(e.type, e.call);
        out.push_back(e.character);
        out.push_back(e.scan);
        uint64_t ms = e.time_us / 1000;
        if (c.gaps && key_seen) ms = last_key_ms + c.gap_ms;
        key_seen = true;
        moment(ms);
        last_key_ms = ms < last_ms ? last_ms : ms;
        break;
      }
      case replay::Record::Break:
        tag(e.type, e.call);
        moment(e.time_us / 1000);
        break;
      case replay::Record::Mouse:
        tag(e.type, e.call);
        Varint(out, ZigZag(int32_t{e.mouse.bx} - mouse.bx));
        Varint(out, ZigZag(int32_t{e.mouse.cx} - mouse.cx));
        Varint(out, ZigZag(int32_t{e.mouse.dx} - mouse.dx));
        mouse = e.mouse;
        moment(e.time_us / 1000);
        break;
      case replay::Record::Sync:
        tag(e.type, e.call);
        out.push_back(static_cast<uint8_t>(e.sync));
        out.push_back(static_cast<uint8_t>(e.sync >> 8));
        break;
      case replay::Record::End:
        tag(e.type, e.call);
        Varint(out, static_cast<uint64_t>(e.code));
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(e.hash >> (8 * i)));
        break;
      default: break;
    }
  }
  log = out;
  return true;
}

int Set(int argc, char** argv) {
  const char* out = nullptr;
  std::vector<std::string> words;
  LogChange change;
  bool state_follows = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-o" && i + 1 < argc && !out) {
      out = argv[++i];
    } else if (a == "--state-follows") {
      state_follows = true;
    } else if (a == "--reencode") {
      change.any = true;
    } else if (a == "--clock-shift-from" && i + 3 < argc && std::strcmp(argv[i + 2], "--by") == 0) {
      if (!Number(std::string(argv[i + 1]), change.shift_from) || !Number(std::string(argv[i + 3]), change.by)) {
        std::fputs(kUsage, stderr);
        return kBadUsage;
      }
      change.any = change.shift = true;
      i += 3;
    } else if (a == "--last-name-key" && i + 1 < argc) {
      std::string cp866;
      if (!Name(argv[++i], 1, cp866) || cp866.size() != 1) {
        std::fputs(kUsage, stderr);
        return kBadUsage;
      }
      change.last_name_key = static_cast<uint8_t>(cp866[0]);
      change.any = change.rename = true;
    } else if (a == "--key-gaps" && i + 1 < argc) {
      if (!Number(std::string(argv[++i]), change.gap_ms)) {
        std::fputs(kUsage, stderr);
        return kBadUsage;
      }
      change.any = change.gaps = true;
    } else {
      words.push_back(a);
    }
  }
  if (!out || words.empty()) {
    std::fputs(kUsage, stderr);
    return kBadUsage;
  }
  // The file is the last word, so that a path may hold an equals sign.
  std::string path = words.back();
  words.pop_back();
  ReplayFile f;
  std::string why;
  // A file whose check does not match is read too: it is sealed again.
  if (ReadReplay(path, f, why) == ReplayRead::Unreadable) {
    std::fprintf(stderr, "replay_tool: %s: %s\n", path.c_str(), why.c_str());
    return kBadUsage;
  }
  // The format first: the start's fields need the second format's start.
  std::stable_partition(words.begin(), words.end(), [](const std::string& w) { return w.rfind("format=", 0) == 0; });
  for (const std::string& assignment : words) {
    std::string error = SetOne(f, assignment);
    if (!error.empty()) {
      std::fprintf(stderr, "replay_tool: %s\n", error.c_str());
      return kBadUsage;
    }
  }
  if (state_follows) {
    if (f.kind != ReplayKind::Round || f.format < 2) {
      std::fprintf(stderr, "replay_tool: a round's replay of format 2 only has a generator's state\n");
      return kBadUsage;
    }
    f.start.random.state = RandomStateAfter(f.start.random.seed, f.start.random.draws);
  }
  if (change.any && !Rewrite(f.log, change, why)) {
    std::fprintf(stderr, "replay_tool: %s: its log does not read: %s\n", path.c_str(), why.c_str());
    return kBadUsage;
  }
  if (!Write(f, out)) {
    std::fprintf(stderr, "replay_tool: %s: cannot be written\n", out);
    return kBadUsage;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "set") return Set(argc, argv);
  if (!((what == "dump" && argc == 3) || (what == "alter-key" && argc == 4))) {
    std::fputs(kUsage, stderr);
    return kBadUsage;
  }
  std::vector<uint8_t> bytes;
  ReplayFile f;
  std::string why;
  ReplayRead read = ReadReplayBytes(argv[2], bytes, why);
  if (read == ReplayRead::Ok) read = DecodeReplay(bytes, f, why);
  // dump shows an altered file too, and says so; alter-key takes sound files only.
  if (read == ReplayRead::Unreadable || (read == ReplayRead::Altered && what != "dump")) {
    std::fprintf(stderr, "replay_tool: %s: %s\n", argv[2], why.c_str());
    return kBadUsage;
  }
  if (what == "dump") return Dump(bytes, f, read == ReplayRead::Altered ? why : std::string());
  return AlterKey(f, argv[3]);
}
