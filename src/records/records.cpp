// The two tables of the 20 best results and their file, "cgaflk.hit": 40
// records of 19 bytes, the tables' entries taken in turn, no header.
#include "records/records.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pc.h"

OneBased<RecordEntry, 20> TimeRecords;
OneBased<RecordEntry, 20> ScoreRecords;

namespace {

constexpr int kNameBytes = 14;

// One record: the name's length, 14 bytes of name, the value least significant byte first.
void DecodeRecord(const uint8_t* r, RecordEntry& entry) {
  // A damaged file may claim a longer name than a record holds; it gets the 14 there are.
  int length = r[0] > kNameBytes ? kNameBytes : r[0];
  entry.Name = PString(r + 1, static_cast<std::size_t>(length));
  uint32_t v = static_cast<uint32_t>(r[15]) | static_cast<uint32_t>(r[16]) << 8 |
               static_cast<uint32_t>(r[17]) << 16 | static_cast<uint32_t>(r[18]) << 24;
  entry.Value = static_cast<int32_t>(v);
}

void EncodeRecord(const RecordEntry& entry, uint8_t* r) {
  int length = entry.Name.length > kNameBytes ? kNameBytes : entry.Name.length;
  std::memset(r, 0, kRecordBytes);  // the bytes after the name mean nothing; zeros keep files alike
  r[0] = static_cast<uint8_t>(length);
  std::memcpy(r + 1, entry.Name.bytes, static_cast<std::size_t>(length));
  uint32_t v = static_cast<uint32_t>(entry.Value);
  for (int k = 0; k < 4; ++k) r[15 + k] = static_cast<uint8_t>(v >> (8 * k));
}

// The program cannot go on with this file: one line that says what and what
// to do, then exit code 1.
[[noreturn]] void RecordFileFailure(const char* what, const char* advice) {
  std::fprintf(stderr, "floksi: %s %s; %s\n", kRecordFileName, what, advice);
  std::fflush(stderr);
  EndProgram(1);
}

}  // namespace

void EncodeRecordFile(uint8_t* file) {
  for (int i = 1; i <= 20; ++i) {
    EncodeRecord(TimeRecords[i], file + 38 * (i - 1));
    EncodeRecord(ScoreRecords[i], file + 38 * (i - 1) + kRecordBytes);
  }
}

void DecodeRecordFile(const uint8_t* file) {
  for (int i = 1; i <= 20; ++i) {
    DecodeRecord(file + 38 * (i - 1), TimeRecords[i]);
    DecodeRecord(file + 38 * (i - 1) + kRecordBytes, ScoreRecords[i]);
  }
}

void LoadRecords() {
  uint8_t file[kRecordFileBytes];
  RecordFileResult result = ReadRecordFile(kRecordFileName, file);
  char what[160];
  switch (result.outcome) {
    case RecordFileResult::Absent:
      // No file, or one we may not write (the game opens it for reading and
      // writing): the built-in tables, and the disk is left alone.
      MakeDefaultRecords();
      return;
    case RecordFileResult::Done:
      DecodeRecordFile(file);
      return;
    case RecordFileResult::Short:
      std::snprintf(what, sizeof what, "has %lld byte%s where %d are expected",
                    static_cast<long long>(result.size), result.size == 1 ? "" : "s",
                    kRecordFileBytes);
      RecordFileFailure(what, "move it away to start with fresh tables");
    case RecordFileResult::NotAFile:
      RecordFileFailure("is not a regular file", "move it away to start with fresh tables");
    case RecordFileResult::ReadFailed:
      std::snprintf(what, sizeof what, "cannot be read (%s)", std::strerror(result.error));
      RecordFileFailure(what, "move it away to start with fresh tables");
    case RecordFileResult::CloseFailed:
      std::snprintf(what, sizeof what, "could not be closed after reading (%s)",
                    std::strerror(result.error));
      RecordFileFailure(what, "move it away to start with fresh tables");
    default:
      break;
  }
  RecordFileFailure("could not be read", "move it away to start with fresh tables");
}

void MakeDefaultRecords() {
  // The last letter is the Latin C (0x43), not the Cyrillic С: so it was.
  constexpr PString kTimeHolder = "ИБМ ПC"_cp866;
  static_assert(kTimeHolder.length == 6 && kTimeHolder.bytes[5] == 0x43);
  constexpr PString kScoreHolder = "IBM PC"_cp866;
  for (int i = 1; i <= 20; ++i) {
    TimeRecords[i].Name = kTimeHolder;
    TimeRecords[i].Value = 6000 + 700 * i + RandomBelow(700);
    ScoreRecords[i].Name = kScoreHolder;
    ScoreRecords[i].Value = 11000 - 500 * i - RandomBelow(500);
  }
}

void SaveRecords() {
  uint8_t file[kRecordFileBytes];
  EncodeRecordFile(file);
  RecordFileResult result = WriteRecordFile(kRecordFileName, file);
  if (result.outcome == RecordFileResult::Done) return;

  char what[200];
  const char* reason = std::strerror(result.error);
  switch (result.outcome) {
    case RecordFileResult::NotWritable:
      std::snprintf(what, sizeof what, "may not be written (%s), so the new record is not saved",
                    reason);
      RecordFileFailure(what, "make it writable or move it away before the next game");
    case RecordFileResult::NotAFile:
      RecordFileFailure(result.error == EISDIR
                            ? "is a directory, so the new record is not saved"
                            : "is not a regular file, so the new record is not saved",
                        "move it away before the next game");
    case RecordFileResult::CreateFailed:
      std::snprintf(what, sizeof what,
                    "cannot be saved: no new file can be made beside it (%s); the old file is "
                    "unchanged",
                    reason);
      RecordFileFailure(what, "make the current directory writable");
    case RecordFileResult::ReplaceFailed:
      std::snprintf(what, sizeof what,
                    "cannot be replaced by the new tables (%s); the old file is unchanged", reason);
      RecordFileFailure(what, "check the current directory");
    default: {
      bool full = result.error == ENOSPC || result.error == EDQUOT || result.error == EFBIG;
      std::snprintf(what, sizeof what,
                    "cannot be saved: writing the tables failed (%s); the old file is unchanged",
                    reason);
      RecordFileFailure(what, full ? "free some disk space" : "check the disk");
    }
  }
}
