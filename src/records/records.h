// SPDX-License-Identifier: GPL-2.0-or-later
// The two tables of the 20 best results and their file, "cgaflk.hit".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/base/one_based.h"
#include "platform/base/pstring.h"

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
// Takes the tables in memory as those on disk, as after a save (the start of
// a round's replay).
void RememberTablesAsSaved();

// The file services the tables need, in one place (record_file.cpp): plain
// POSIX calls on the relative name, so the file lies in the current directory.
struct RecordFileResult {
  enum Outcome {
    Done,          // read: 760 bytes read; write: the tables are on disk
    Absent,        // read: the file cannot be opened for reading and writing, or has no write bit
    Short,         // read: fewer than 760 bytes; size holds the file's size
    NotAFile,      // a directory or a device under the name (error: EISDIR for a directory)
    ReadFailed,    // read: a read failed
    CloseFailed,   // read: the close failed
    ReadOnly,      // write: the file has no write permission bit (mode holds its mode)
    NotWritable,   // write: opening the file for writing was refused (error)
    DanglingLink,  // write: the name is a symbolic link to nothing (link holds where it points)
    LinkRefused,   // write: the kernel will not follow the link for us (link, link_owner)
    CreateFailed,  // write: no file could be made in the directory (error)
    WriteFailed,   // write: writing or flushing the tables failed (error)
    ReplaceFailed, // write: the new file could not take the old one's place (error)
    Busy           // write: another program held the file locked for too long
  };
  Outcome outcome = Done;
  int error = 0;         // the errno of the failure
  long long size = 0;    // Short: the file's size in bytes
  unsigned mode = 0;     // ReadOnly, NotWritable: the file's permission bits
  unsigned owner = 0;    // ReadOnly, NotWritable: the file's owner; LinkRefused: the link's
  std::string link;      // DanglingLink, LinkRefused: what the link says
  bool inodes_out = false;  // error ENOSPC: it is the inodes that have run out, not the space
};

// Reads the first 760 bytes of the file; opens it for reading and writing, as
// the game did, and takes a file without any write permission bit as absent.
// Removes what an interrupted save of an earlier run left beside the file.
RecordFileResult ReadRecordFile(const char* name, uint8_t* bytes);

// Saves the tables. Under a lock on the file, `merge` is shown the file's 760
// bytes as they are on disk now (nullptr when there is no whole file) and
// fills in the 760 bytes to write. They replace the file atomically (a new
// file beside it, flushed, renamed over it, with the old one's owner, group
// and mode), or, where that cannot keep the file what it was (a symbolic link,
// other hard links, another owner, a directory that takes no new file), are
// written into the file itself in one write. A failure leaves the old file
// whole and no new file behind.
using RecordMerge = void (*)(const uint8_t* on_disk, uint8_t* to_write);
RecordFileResult WriteRecordFile(const char* name, RecordMerge merge);

// Where the tables are read at the start and saved: the file on disk (the
// two functions above), or, while a replay plays, the memory of the replay
// that stands for it, so that a replay never touches the player's file.
// Neither may wait (they are called through a pointer).
struct RecordFileServices {
  RecordFileResult (*read)(const char* name, uint8_t* bytes) = ReadRecordFile;
  RecordFileResult (*write)(const char* name, RecordMerge merge) = WriteRecordFile;
};
extern RecordFileServices RecordFiles;

// Keeps the 760 bytes of tables that could not be saved in the user's state
// directory ($XDG_STATE_HOME/floksi). The copy's path, or empty with `error` set.
std::string WriteRescueCopy(const uint8_t* bytes, std::string& error);

// The full path of the record file, for messages, and the directory of a path.
std::string RecordFilePath(const char* name);
std::string DirectoryOfFile(const std::string& path);

// The write the tables are written with (pwrite(2)); tests put a failing one here.
using RecordWriteFunction = long (*)(int fd, const void* data, std::size_t bytes, long offset);
extern RecordWriteFunction RecordFileWrite;
// Called after each step of a save ("locked", "created", "written", "flushed",
// "renamed", "rewritten", and "saved" at the end of every save that went
// through); tests end the process there to see what a crash leaves.
using RecordSaveStepFunction = void (*)(const char* step);
extern RecordSaveStepFunction RecordSaveStep;

// The two tables as the file's 760 bytes, and back (names longer than 14 read as 14).
void EncodeRecordFile(uint8_t* bytes);
void DecodeRecordFile(const uint8_t* bytes);
