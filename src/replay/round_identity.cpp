// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/round_identity.h"

#include <string>

#include "replay/log.h"

namespace {

void Number(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool RoundIdentity(const RoundStart& s, const std::vector<uint8_t>& log, uint64_t play_end_call,
                   std::vector<uint8_t>& out) {
  out.clear();
  static const char kWhat[] = "floksi round 1";  // what the bytes are of, should it ever change
  out.insert(out.end(), kWhat, kWhat + sizeof kWhat - 1);
  Number(out, static_cast<uint8_t>(s.random.source), 1);
  Number(out, s.random.seed, 4);
  Number(out, s.random.draws, 8);
  Number(out, s.random.state, 4);
  Number(out, s.keys.size(), 1);
  for (const WaitingKey& k : s.keys) {
    Number(out, k.character, 1);
    Number(out, k.scan, 1);
  }
  for (uint8_t v : {s.game, s.rank, s.debut, s.field, s.sound}) Number(out, v, 1);
  // The log's values as read, not its bytes: a number written in more bytes
  // is the same round. The checks only restate the calls; the moments decide
  // nothing the game does.
  replay::LogReader reader(log.data(), log.size());
  replay::Event e;
  std::string error;
  while (reader.Next(e, error) && e.call <= play_end_call) {
    switch (e.type) {
      case replay::Record::Clock:
        Number(out, static_cast<uint8_t>(e.type), 1);
        Number(out, e.call, 8);
        Number(out, static_cast<uint32_t>(e.clock), 4);
        break;
      case replay::Record::Key:
        Number(out, static_cast<uint8_t>(e.type), 1);
        Number(out, e.call, 8);
        Number(out, e.character, 1);
        Number(out, e.scan, 1);
        break;
      case replay::Record::Break:
        Number(out, static_cast<uint8_t>(e.type), 1);
        Number(out, e.call, 8);
        break;
      case replay::Record::Mouse:
        Number(out, static_cast<uint8_t>(e.type), 1);
        Number(out, e.call, 8);
        Number(out, e.mouse.bx, 2);
        Number(out, e.mouse.cx, 2);
        Number(out, e.mouse.dx, 2);
        break;
      default: break;
    }
  }
  if (!error.empty()) {
    out.clear();
    return false;
  }
  Number(out, play_end_call, 8);
  return true;
}
