// SPDX-License-Identifier: GPL-2.0-or-later
// The two tables of the 20 best results and their file, "cgaflk.hit".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/one_based.h"
#include "platform/base/pstring.h"
#include "platform/pc/record_file.h"

struct RecordEntry {
  PString Name;  // at most 14 characters
  int32_t Value = 0;
};

extern OneBased<RecordEntry, 20> TimeRecords;   // hundredths of a second, fastest first
extern OneBased<RecordEntry, 20> ScoreRecords;  // points, highest first


void LoadRecords();
void MakeDefaultRecords();
void SaveRecords();
// Takes the tables in memory as those on disk, as after a save (the start of
// a round's replay).
void RememberTablesAsSaved();

// Where the tables are read at the start and saved: the file on disk (the
// two functions above), or, while a replay plays, the memory of the replay
// that stands for it, so that a replay never touches the player's file.
// Neither may wait (they are called through a pointer).
struct RecordFileServices {
  RecordFileResult (*read)(const char* name, uint8_t* bytes) = ReadRecordFile;
  RecordFileResult (*write)(const char* name, RecordMerge merge) = WriteRecordFile;
};
extern RecordFileServices RecordFiles;

// The two tables as the file's 760 bytes, and back (names longer than 14 read as 14).
void EncodeRecordFile(uint8_t* bytes);
void DecodeRecordFile(const uint8_t* bytes);
