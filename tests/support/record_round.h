// SPDX-License-Identifier: GPL-2.0-or-later
// A record made in seconds by the scripted runner, for the tests of what a
// record's round leaves behind: tables anybody beats, and a round that
// beats them.
#pragma once

#include <cstdint>
#include <fstream>
#include <vector>

#include "records/record_dir.h"
#include "game/records/records.h"

// Tables anybody beats, in the current directory's record file: every time
// 99:59.99, every score 0.
inline void WriteEasyTables() {
  for (int i = 1; i <= 20; ++i) {
    TimeRecords[i] = {Text("A"), 599999};
    ScoreRecords[i] = {Text("B"), 0};
  }
  std::vector<uint8_t> bytes(kRecordFileBytes);
  EncodeRecordFile(bytes.data());
  std::ofstream(kRecordFileName, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The script of a score game at rank 12: every piece dropped where it comes
// in fills the well in a second or two; the name, then the menu and the
// quit key.
inline std::vector<const char*> RecordRoundScript() {
  std::vector<const char*> lines = {"wait 100"};
  for (int i = 0; i < 11; ++i) lines.push_back("key Down");
  lines.push_back("key F2");
  for (int i = 0; i < 8; ++i) {
    lines.push_back("key Space");
    lines.push_back("wait 150");
  }
  for (const char* l : {"wait 3000", "type Ёж", "key Enter", "wait 4000", "type Й"}) lines.push_back(l);
  return lines;
}
