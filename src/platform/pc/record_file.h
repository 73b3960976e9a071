// SPDX-License-Identifier: GPL-2.0-or-later
// The file services the record tables need, as the PC offers them: the
// record file read and saved by its name, so that it lies in the current
// directory; a rescue copy of tables that could not be saved; and who the
// user is, for the messages. The game reaches the file through
// `RecordFiles` (records/records.h), which a replay points at memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The file: its name, and its 40 records of 19 bytes.
constexpr const char* kRecordFileName = "cgaflk.hit";
constexpr int kRecordBytes = 19;
constexpr int kRecordFileBytes = 40 * kRecordBytes;

// The results of the file services, each outcome a case the game's messages
// tell apart.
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

// The user the program runs as, and another by their number, as the
// messages name them: "name (uid N)", or "uid N" without a name.
std::string UserName(unsigned uid);
std::string CurrentUserName();
