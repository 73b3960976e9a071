// The two tables of the 20 best results and their file, "cgaflk.hit".
#pragma once

#include <cstdint>
#include <string>

#include "platform/one_based.h"
#include "platform/pstring.h"

struct RecordEntry {
  PString Name;  // at most 14 characters
  int32_t Value = 0;
};

extern OneBased<RecordEntry, 20> TimeRecords;   // hundredths of a second, fastest first
extern OneBased<RecordEntry, 20> ScoreRecords;  // points, highest first

constexpr const char* kRecordFileName = "cgaflk.hit";
constexpr int kRecordBytes = 19;
constexpr int kRecordFileBytes = 40 * kRecordBytes;

void LoadRecords();
void MakeDefaultRecords();
void SaveRecords();
