// SPDX-License-Identifier: GPL-2.0-or-later
// The two tables of the 20 best results and their file, "cgaflk.hit": 40
// records of 19 bytes, the tables' entries taken in turn, no header.
#include "game/records/records.h"


#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/pc/pc.h"

OneBased<RecordEntry, 20> TimeRecords;
OneBased<RecordEntry, 20> ScoreRecords;
RecordFileServices RecordFiles;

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

// The tables as this game last read or wrote them, and the file's bytes then
// (none: there was no whole file). A save compares the disk with them to see
// whether another game has saved meanwhile.
OneBased<RecordEntry, 20> BaseTimes, BaseScores;
uint8_t BaseFile[kRecordFileBytes];
bool BaseFileKnown = false;

void RememberBase(const uint8_t* file) {
  BaseTimes = TimeRecords;
  BaseScores = ScoreRecords;
  BaseFileKnown = file != nullptr;
  if (file) std::memcpy(BaseFile, file, kRecordFileBytes);
}

bool Same(const RecordEntry& a, const RecordEntry& b) {
  return a.Value == b.Value && a.Name.View() == b.Name.View();
}

// What this game did to a table since the base: nothing (0), one entry put
// in at place p with the rest moved down (p), or something else (-1).
int InsertedPlace(const OneBased<RecordEntry, 20>& now, const OneBased<RecordEntry, 20>& base) {
  int p = 1;
  while (p <= 20 && Same(now[p], base[p])) ++p;
  if (p > 20) return 0;
  for (int i = p + 1; i <= 20; ++i)
    if (!Same(now[i], base[i - 1])) return -1;
  return p;
}

// Puts `entry` into `table` by the game's own rule: below every entry that is
// as good or better, so the one that came in first stands higher.
void PlaceByRule(OneBased<RecordEntry, 20>& table, const RecordEntry& entry, bool lower_is_better) {
  int j = 20;
  while (j > 0 && (lower_is_better ? table[j].Value > entry.Value : table[j].Value < entry.Value))
    --j;
  if (j == 20) return;  // the other game's records have pushed it out
  for (int i = 20; i > j + 1; --i) table[i] = table[i - 1];
  table[j + 1] = entry;
}

// Under the file's lock: the tables to write, given the disk as it is now. A
// disk that is as this game left it gets this game's tables; one that
// another game changed gets this game's new entry placed into it.
void MergeWithDisk(const uint8_t* on_disk, uint8_t* out) {
  bool unchanged = on_disk ? BaseFileKnown && std::memcmp(on_disk, BaseFile, kRecordFileBytes) == 0
                           : true;  // no whole file there: ours are the only tables
  int time_place = InsertedPlace(TimeRecords, BaseTimes);
  int score_place = InsertedPlace(ScoreRecords, BaseScores);
  if (!unchanged && time_place >= 0 && score_place >= 0) {
    RecordEntry new_time = time_place ? TimeRecords[time_place] : RecordEntry();
    RecordEntry new_score = score_place ? ScoreRecords[score_place] : RecordEntry();
    DecodeRecordFile(on_disk);
    if (time_place) PlaceByRule(TimeRecords, new_time, true);
    if (score_place) PlaceByRule(ScoreRecords, new_score, false);
  }
  EncodeRecordFile(out);
}

std::string Me() { return "user " + CurrentUserName(); }

std::string Mode(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", mode & 07777);
  return text;
}

// The program cannot go on with this file: one line that names it, says what
// is wrong and what to do; then exit code 1.
[[noreturn]] void RecordFileFailure(const std::string& line) {
  ReportFailure("floksi: " + line);
  EndProgram(1);
}

// A failed save, in plain words: what is wrong with the file, and what to do.
void DescribeSaveFailure(const RecordFileResult& r, const std::string& path, std::string& cause,
                         std::string& remedy) {
  const std::string dir = DirectoryOfFile(path);
  const char* reason = std::strerror(r.error);
  switch (r.outcome) {
    case RecordFileResult::ReadOnly:
      cause = "the file has no write permission (mode " + Mode(r.mode) + ")";
      remedy = "make it writable (chmod u+w " + path + ")";
      return;
    case RecordFileResult::DanglingLink:
      cause = "it is a symbolic link to " + r.link + ", which does not exist";
      remedy = "remove the link, or put the file it names in place";
      return;
    case RecordFileResult::LinkRefused:
      cause = "it is a symbolic link to " + r.link + ", made by " + UserName(r.owner) +
              " in a directory open to all, and the kernel does not let " + Me() +
              " follow it (fs.protected_symlinks)";
      remedy = "remove the link unless you made it, and play in a directory of your own";
      return;
    case RecordFileResult::NotAFile:
      cause = r.error == EISDIR ? "a directory stands in its place" : "it is not a regular file";
      remedy = "move it away";
      return;
    case RecordFileResult::Busy:
      cause = "another program has held the file locked for 10 seconds";
      remedy = "end the other game";
      return;
    default:
      break;
  }
  const bool writing_the_file = r.outcome == RecordFileResult::NotWritable;
  switch (r.error) {
    case EACCES:
    case EPERM:
      if (writing_the_file) {
        cause = "the file may not be written by " + Me() + " (it belongs to " +
                UserName(r.owner) + ", mode " + Mode(r.mode) + ")";
        remedy = "give that user the right to write it, or play in another directory";
      } else {
        cause = Me() + " may not make files in " + dir;
        remedy = "make the directory writable for that user, or play in another directory";
      }
      return;
    case EROFS:
      cause = dir + " is on a read-only file system";
      remedy = "play in another directory";
      return;
    case ENOSPC:
      if (r.inodes_out) {
        cause = "the file system of " + dir + " has no inodes left for a new file";
        remedy = "remove some files there";
      } else {
        cause = "no space is left on the disk of " + dir;
        remedy = "free some disk space";
      }
      return;
    case EDQUOT:
      cause = "the disk quota of " + Me() + " is used up";
      remedy = "remove some of that user's files";
      return;
    case EFBIG:
      cause = "files may not grow to 760 bytes here (" + std::string(reason) + ")";
      remedy = "raise the file size limit (ulimit -f)";
      return;
    default:
      cause = std::string("it could not be written (") + reason + ")";
      remedy = "check the disk";
  }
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
  RecordFileResult result = RecordFiles.read(kRecordFileName, file);
  const std::string path = RecordFilePath(kRecordFileName);
  const std::string advice = "; move it away to start with fresh tables";
  switch (result.outcome) {
    case RecordFileResult::Absent:
      // No file, or one we may not write (the game opens it for reading and
      // writing): the built-in tables, and the disk is left alone.
      MakeDefaultRecords();
      RememberBase(nullptr);
      return;
    case RecordFileResult::Done:
      DecodeRecordFile(file);
      RememberBase(file);
      return;
    case RecordFileResult::Short:
      RecordFileFailure(path + " has " + std::to_string(result.size) +
                        (result.size == 1 ? " byte" : " bytes") + " where " +
                        std::to_string(kRecordFileBytes) + " are expected" + advice);
    case RecordFileResult::NotAFile:
      RecordFileFailure(path + (result.error == EISDIR ? " is a directory" : " is not a regular file") +
                        ", not a record file" + advice);
    case RecordFileResult::ReadFailed:
      RecordFileFailure(path + " cannot be read (" + std::strerror(result.error) + ")" + advice);
    case RecordFileResult::CloseFailed:
      RecordFileFailure(path + " could not be closed after reading (" +
                        std::strerror(result.error) + ")" + advice);
    default:
      break;
  }
  RecordFileFailure(path + " could not be read" + advice);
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

void RememberTablesAsSaved() {
  uint8_t file[kRecordFileBytes];
  EncodeRecordFile(file);
  RememberBase(file);
}

void SaveRecords() {
  RecordFileResult result = RecordFiles.write(kRecordFileName, MergeWithDisk);
  uint8_t file[kRecordFileBytes];
  EncodeRecordFile(file);  // the tables as saved, or as they should have been
  if (result.outcome == RecordFileResult::Done) {
    RememberBase(file);
    return;
  }

  // Nothing the player typed is lost: the tables go to a copy of their own,
  // and the message says where.
  const std::string path = RecordFilePath(kRecordFileName);
  std::string cause, remedy, rescue_error;
  DescribeSaveFailure(result, path, cause, remedy);
  std::string rescue = WriteRescueCopy(file, rescue_error);
  std::string kept = rescue.empty()
                         ? "; the tables could not be kept elsewhere either: " + rescue_error
                         : "; the tables with it are kept in " + rescue + ": " + remedy +
                               ", then copy that file to " + path;
  RecordFileFailure("the new record is not saved in " + path + ": " + cause +
                    (rescue.empty() ? "; " + remedy : std::string()) + kept);
}
