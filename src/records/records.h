// The two tables of the 20 best results and their file, "cgaflk.hit".
#pragma once

#include <cstddef>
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

// The file services the tables need, in one place (record_file.cpp): plain
// POSIX calls on the relative name, so the file lies in the current directory.
struct RecordFileResult {
  enum Outcome {
    Done,          // read: 760 bytes read; write: the file replaced
    Absent,        // read: the file cannot be opened for reading and writing
    Short,         // read: fewer than 760 bytes; size holds the file's size
    NotAFile,      // a directory or a device under the name (error: EISDIR for a directory)
    ReadFailed,    // read: a read failed
    CloseFailed,   // read: the close failed
    NotWritable,   // write: the existing file may not be written
    CreateFailed,  // write: no new file can be made in the directory
    WriteFailed,   // write: writing, flushing or closing the new file failed
    ReplaceFailed  // write: the new file could not be renamed over the old
  };
  Outcome outcome = Done;
  int error = 0;       // the errno of the failure
  long long size = 0;  // Short: the file's size in bytes
};
// Reads the first 760 bytes of the file; opens it for reading and writing, as the game did.
RecordFileResult ReadRecordFile(const char* name, uint8_t* bytes);
// Replaces the file by the 760 bytes at once: they go to a new file beside
// it, flushed, then renamed over it. A file that may not be written is not
// replaced; a failure leaves the old file whole and no new file behind.
RecordFileResult WriteRecordFile(const char* name, const uint8_t* bytes);
// The write(2) the new file is written with; tests put a failing one here.
using RecordWriteFunction = long (*)(int fd, const void* data, std::size_t bytes);
extern RecordWriteFunction RecordFileWrite;
// Called after each step of a save ("created", "written", "flushed", "closed",
// "renamed"); tests end the process there to see what a crash leaves.
using RecordSaveStepFunction = void (*)(const char* step);
extern RecordSaveStepFunction RecordSaveStep;

// The two tables as the file's 760 bytes, and back (names longer than 14 read as 14).
void EncodeRecordFile(uint8_t* bytes);
void DecodeRecordFile(const uint8_t* bytes);
