// SPDX-License-Identifier: GPL-2.0-or-later
// A developer's look into replay files.
//   replay_tool dump FILE            the head and every record of the log, one a line
//   replay_tool alter-key FILE OUT   OUT: FILE with one key changed, its check made
//                                    good again (tests: such a file must not verify):
//                                    the first Space (a drop in a round) becomes an x,
//                                    or, with no Space, the first letter the next letter
#include <cstdio>
#include <fstream>
#include <string>

#include "replay/log.h"
#include "replay/file.h"

namespace {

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

int Dump(const ReplayFile& f) {
  std::printf("kind %s, made by floksi %s, start clock %d, seed %s%u, mouse %s, %zu parameters\n",
              f.kind == ReplayKind::Round ? "round" : "run", f.version.c_str(), f.setup.start_clock,
              f.setup.seed_given ? "" : "(not given) ", f.setup.seed, f.setup.mouse ? "yes" : "no",
              f.setup.parameters.size());
  if (f.kind == ReplayKind::Round) std::printf("outcome: %s\n", DescribeOutcome(f.outcome).c_str());
  std::printf("log: %zu bytes\n", f.log.size());
  replay::LogReader reader(f.log.data(), f.log.size());
  replay::Event e;
  std::string error;
  while (reader.Next(e, error)) {
    std::printf("%10llu %10.3f %s", static_cast<unsigned long long>(e.call), e.time_us / 1000.0,
                RecordName(e.type));
    if (e.type == replay::Record::Clock) std::printf(" %d", e.clock);
    if (e.type == replay::Record::Key) std::printf(" %u %u", e.character, e.scan);
    if (e.type == replay::Record::Mouse) std::printf(" %u %u %u", e.mouse.bx, e.mouse.cx, e.mouse.dx);
    if (e.type == replay::Record::End) std::printf(" code %d", e.code);
    std::printf("\n");
  }
  if (!error.empty()) std::printf("damaged: %s\n", error.c_str());
  return error.empty() ? 0 : 1;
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
    std::vector<uint8_t> bytes = EncodeReplay(f);
    std::ofstream o(out, std::ios::binary);
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return o ? 0 : 1;
  }
  std::fprintf(stderr, "replay_tool: no letter key in the log\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: replay_tool dump FILE | alter-key FILE OUT\n");
    return 2;
  }
  ReplayFile f;
  std::string why;
  if (ReadReplay(argv[2], f, why) != ReplayRead::Ok) {
    std::fprintf(stderr, "replay_tool: %s: %s\n", argv[2], why.c_str());
    return 2;
  }
  std::string what = argv[1];
  if (what == "dump") return Dump(f);
  if (what == "alter-key" && argc == 4) return AlterKey(f, argv[3]);
  std::fprintf(stderr, "usage: replay_tool dump FILE | alter-key FILE OUT\n");
  return 2;
}
