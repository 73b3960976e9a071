// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/recorder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "game/round.h"
#include "platform/base/descriptor.h"
#include "platform/base/folder.h"
#include "platform/base/bytes.h"
#include "platform/pc/host.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "platform/pc/pc.h"
#include "platform/base/pstring.h"
#include "game/records/records.h"
#include "replay/log.h"
#include "replay/round_identity.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"

namespace {

bool Keeping = true;

// The round being logged, and the state it started from.
replay::LogWriter RoundLog;
bool RoundLogging = false;
uint64_t RoundStartCall = 0;
ReplayFile RoundHead;
// The round's bytes at the end of its well's play (RoundEndIdentity).
std::vector<uint8_t> EndIdentity;
// The round's record was saved: its replay is kept when the round is over
// (the tables drawn again, the menu back), or when the program ends before.
bool RecordPending = false;
RoundOutcome PendingOutcome;
std::string LastPath;

// A whole run being recorded.
replay::LogWriter RunLog;
std::FILE* RunFile = nullptr;
uint64_t RunHash = kFileHashStart;

}  // namespace

RoundStart StartOfRound() {
  RoundStart s;
  s.random = CurrentRandomOrigin();
  s.keys = WaitingKeys();
  s.game = static_cast<uint8_t>(GameMode);
  s.rank = static_cast<uint8_t>(Rank);
  s.debut = static_cast<uint8_t>(Debut);
  s.field = static_cast<uint8_t>(SelectedField);
  s.sound = static_cast<uint8_t>(SoundOn);
  EncodeRecordFile(s.tables.data());
  return s;
}

RoundOutcome OutcomeOfRound(uint8_t table, uint8_t place) {
  RoundOutcome o;
  o.game = static_cast<uint8_t>(GameMode);
  o.rank = static_cast<uint8_t>(Rank);
  o.debut = static_cast<uint8_t>(Debut);
  o.score = Score;
  o.time = ClockDifference(ClockNow, StartTime);
  o.rows = static_cast<uint16_t>(Lines);
  o.table = table;
  o.place = place;
  const RecordEntry& entry = table == 1 ? TimeRecords[place] : ScoreRecords[place];
  o.name = std::string(entry.Name.View());
  o.clock = ClockNow;
  return o;
}

namespace {

// The record file read at a whole run's start: the outcome and the bytes.
std::vector<uint8_t> RecordReadState(const RecordFileResult& result, const uint8_t* bytes) {
  ByteWriter w;
  w.U8(static_cast<uint8_t>(result.outcome));
  w.U32(static_cast<uint32_t>(result.error));
  w.U32(static_cast<uint32_t>(result.size));
  if (result.outcome == RecordFileResult::Done) w.Raw(bytes, kRecordFileBytes);
  return w.Bytes();
}

void WriteRun(const uint8_t* p, std::size_t n) {
  if (!RunFile) return;
  RunHash = FileHash(RunHash, p, n);
  std::fwrite(p, 1, n, RunFile);
}

void SpillRun(const std::vector<uint8_t>& bytes) { WriteRun(bytes.data(), bytes.size()); }

void KeepPendingReplay();

void EndRunRecording() {
  if (!RunFile) return;
  std::vector<uint8_t> rest = RunLog.Take();
  WriteRun(rest.data(), rest.size());
  uint8_t hash[8];
  for (int i = 0; i < 8; ++i) hash[i] = static_cast<uint8_t>(RunHash >> (8 * i));
  std::fwrite(hash, 1, sizeof hash, RunFile);
  if (std::fclose(RunFile) != 0) std::fprintf(stderr, "floksi: the recording could not be closed\n");
  RunFile = nullptr;
}

void Today(RoundOutcome& o) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  o.year = static_cast<uint16_t>(local.tm_year + 1900);
  o.month = static_cast<uint8_t>(local.tm_mon + 1);
  o.day = static_cast<uint8_t>(local.tm_mday);
}

// A name's letters as they may stand in a file name: no slash, no control
// character, no blank (an underscore instead), never a leading dot.
std::string FileNamePart(const std::string& cp866) {
  std::string out;
  for (unsigned char c : cp866) {
    if (c < 32 || c == 127 || c == '/' || c == '\\' || c == ' ' || c == '*' || c == '?' ||
        c == ':' || c == '"' || c == '<' || c == '>' || c == '|')
      out += '_';
    else
      out += static_cast<char>(c);
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return Cp866ToUtf8(out);
}

bool IsKeptReplay(const char* name) {
  std::size_t n = std::strlen(name), s = std::strlen(kReplaySuffix);
  if (n < 10 + s || std::strcmp(name + n - s, kReplaySuffix) != 0) return false;
  for (int i = 0; i < 10; ++i)  // 2026-12-24
    if (i == 4 || i == 7 ? name[i] != '-' : name[i] < '0' || name[i] > '9') return false;
  return true;
}

// Keeps the newest kReplaysKept of our replays in the folder.
void Prune(int dir) {
  std::vector<std::string> names = NamesInFolder(dir, IsKeptReplay);
  // In name order, and a name begins with its date and time: oldest first.
  if (names.size() <= static_cast<std::size_t>(kReplaysKept)) return;
  for (std::size_t i = 0; i + kReplaysKept < names.size(); ++i) ::unlinkat(dir, names[i].c_str(), 0);
}

// A replay being written is ".saving-XXXXXX.tmp" in the folder: hidden, in a
// form no other program uses, and locked for as long as it exists, so that one
// nobody holds was left by a game that died while keeping it, and a start may
// remove it without ever touching a file that is not ours.
constexpr char kTempStart[] = ".saving-";
constexpr char kTempEnd[] = ".tmp";
constexpr std::size_t kTempLetters = 6;
constexpr char kTempAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsUnfinishedReplay(const char* name) {
  const std::size_t start = sizeof kTempStart - 1, end = sizeof kTempEnd - 1;
  const std::size_t n = std::strlen(name);
  if (n != start + kTempLetters + end || std::strncmp(name, kTempStart, start) != 0 ||
      std::strcmp(name + start + kTempLetters, kTempEnd) != 0)
    return false;
  for (std::size_t i = start; i < start + kTempLetters; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

// What a start of the game does in the folder: the unfinished replays of games
// that died while keeping them go. Never through a symbolic link, never a file
// another game holds (it is keeping its replay now), never one that was put in
// the place of the file looked at.
void RemoveUnfinishedReplays() {
  int dir = ::open(kReplayFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return;
  Descriptor folder(dir);
  for (const std::string& name : NamesInFolder(dir, IsUnfinishedReplay)) {
    int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    Descriptor temp(fd);
    struct stat st, now;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(kLargestReplay))
      continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // another game is keeping it now
    if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino)
      continue;
    ::unlinkat(dir, name.c_str(), 0);
  }
}

// A new file of our own in the folder, locked, or -1 with errno set. Its
// letters need not be hard to guess, only unlikely to be taken: the create
// refuses a name that is.
int MakeTemp(int dir, std::string& temp) {
  static uint64_t calls = 0;
  struct timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t x = (static_cast<uint64_t>(now.tv_sec) * 1000000007u) ^ static_cast<uint64_t>(now.tv_nsec) ^
               (static_cast<uint64_t>(::getpid()) << 32) ^ (++calls << 48);
  for (int attempt = 0; attempt < 20; ++attempt) {
    temp = kTempStart;
    for (std::size_t i = 0; i < kTempLetters; ++i) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      temp += kTempAlphabet[(x >> 33) % (sizeof kTempAlphabet - 1)];
    }
    temp += kTempEnd;
    int fd = ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return -1;
    }
    // A start of another game may have taken it for a leftover in the moment
    // before the lock: then it is gone, and another name is tried. A file
    // system without locks keeps the file unlocked, and no start removes it.
    const int lock_error = ::flock(fd, LOCK_EX) == 0 ? 0 : errno;
    struct stat st;
    if (lock_error != EINTR && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

// Why the folder cannot be opened, in terms the player can act on.
std::string FolderFailure(int error) {
  struct stat st;
  if (::lstat(kReplayFolder, &st) == 0) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link, which is not followed";
    if (!S_ISDIR(st.st_mode)) return "it is not a folder";
  }
  return std::strerror(error);
}

// Writes the replay into the folder beside the record file; the path, or
// empty with the cause in `why`.
std::string KeepReplay(const ReplayFile& file, std::string& why) {
  if (::mkdir(kReplayFolder, 0755) == 0) {
    // The new folder's own name reaches the disk with the directory it is in.
    int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (here >= 0) {
      ::fsync(here);
      ::close(here);
    }
  } else if (errno != EEXIST) {
    why = std::strerror(errno);
    return std::string();
  }
  int dir = ::open(kReplayFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    why = FolderFailure(errno);
    return std::string();
  }
  Descriptor folder(dir);
  const std::vector<uint8_t> bytes = EncodeReplay(file);
  // Written under a name of its own, flushed, then given its name, and the
  // folder flushed: a replay is whole or not there, and a start clears away
  // what a game killed meanwhile left (the page's storage sees the rename).
  std::string temp;
  int fd = MakeTemp(dir, temp);
  if (fd < 0) {
    why = std::strerror(errno);
    return std::string();
  }
  Descriptor held(fd);  // the lock goes with the descriptor, after the rename
  ReplaySaveStep("created");
  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size() && !error) {
    ssize_t k = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) error = errno;
    else if (k == 0) error = ENOSPC;
    else done += static_cast<std::size_t>(k);
  }
  if (!error) ReplaySaveStep("written");
  if (!error && ::fsync(fd) != 0) error = errno;
  if (!error) ReplaySaveStep("flushed");
  std::string base = ReplayFileName(file.outcome);
  std::string stem = base.substr(0, base.size() - std::strlen(kReplaySuffix));
  std::string name;
  for (int n = 1; !error; ++n) {
    name = n == 1 ? base : stem + "-" + std::to_string(n) + kReplaySuffix;
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (n < 100) continue;  // taken: the same second, game, result and name
      why = "100 replays of the same second, result and name are there already";
      ::unlinkat(dir, temp.c_str(), 0);
      return std::string();
    }
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) error = errno;
    break;
  }
  if (error) {
    ::unlinkat(dir, temp.c_str(), 0);
    why = std::strerror(error);
    return std::string();
  }
  ReplaySaveStep("renamed");
  // Not every file system can flush a folder; the replay is in place either way.
  ::fsync(dir);
  Prune(dir);
  return std::string(kReplayFolder) + "/" + name;
}

// The round's log is done with; its memory goes with it.
void StopRoundLog() {
  outside::StopListening(&RoundLog);
  RoundLog = replay::LogWriter();
  RoundLogging = false;
}

void KeepPendingReplay() {
  if (!RecordPending) return;
  RecordPending = false;
  RoundLog.End(outside::CallsSoFar(), 0);
  ReplayFile file = RoundHead;
  file.outcome = PendingOutcome;
  file.log = RoundLog.Take();
  StopRoundLog();
  std::string why;
  LastPath = KeepReplay(file, why);
  // The record is saved whatever happens here; the player hears why its
  // replay is missing, and the game goes on.
  if (LastPath.empty()) {
    LastPath = "missing: " + why;
    host::Failure(("floksi: the record is saved, but its replay could not be kept in " +
                   RecordFilePath(kReplayFolder) + ": " + why)
                      .c_str());
  }
}

void OnProgramEnd(int) {
  KeepPendingReplay();
  EndRunRecording();
}

void OnRoundStarts() {
  if (!Keeping) return;
  outside::SetEndHook(OnProgramEnd);
  RecordPending = false;
  RoundHead = ReplayFile();
  RoundHead.kind = ReplayKind::Round;
  RoundHead.version = FLOKSI_VERSION;
  RoundHead.setup = CurrentMachineSetup();
  // The machine heard the round's start first: a round seeded from a hall's
  // challenge starts from that seed here (source Challenge, no draws).
  RoundHead.start = StartOfRound();
  EndIdentity.clear();
  RoundStartCall = outside::CallsSoFar();
  RoundLog.Start(RoundStartCall, host::NowUs());
  outside::Listen(&RoundLog);
  RoundLogging = true;
}

// The well is full: the round as it stands is what its replay will say up
// to here. A copy of the log is ended, so that readings it holds back for
// one record of many are in it, and the round's own log goes on.
void OnPlayEnds() {
  if (!RoundLogging) return;
  replay::LogWriter so_far = RoundLog;
  so_far.End(outside::CallsSoFar(), 0);
  if (!RoundIdentity(RoundHead.start, so_far.Bytes(), outside::CallsSoFar() - RoundStartCall, EndIdentity))
    EndIdentity.clear();
}

void OnRoundEnds() {
  KeepPendingReplay();
  if (RoundLogging) StopRoundLog();
}

void OnRecordSaved(uint8_t table, uint8_t place) {
  if (!RoundLogging) return;
  PendingOutcome = OutcomeOfRound(table, place);
  Today(PendingOutcome);
  RecordPending = true;
}

}  // namespace

ReplaySaveStepFunction ReplaySaveStep = [](const char*) {};

void KeepReplays(bool keep) {
  Keeping = keep;
  if (keep) RemoveUnfinishedReplays();
  outside::GameNews news;
  news.round_starts = OnRoundStarts;
  news.play_ends = OnPlayEnds;
  news.record_saved = OnRecordSaved;
  news.round_ends = OnRoundEnds;
  outside::HearGameNews(news);
}

const std::string& LastReplayPath() { return LastPath; }

const std::vector<uint8_t>& RoundEndIdentity() { return EndIdentity; }

bool StartRunRecording(const std::string& path, std::string& why) {
  RunFile = std::fopen(path.c_str(), "wb");
  if (!RunFile) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  ReplayFile head;
  head.kind = ReplayKind::Run;
  head.version = FLOKSI_VERSION;
  head.setup = CurrentMachineSetup();
  uint8_t bytes[kRecordFileBytes] = {};
  RecordFileResult read = ReadRecordFile(kRecordFileName, bytes);
  head.game_state = RecordReadState(read, bytes);
  RunHash = kFileHashStart;
  std::vector<uint8_t> encoded = EncodeReplayHead(head);
  WriteRun(encoded.data(), encoded.size());
  RunLog.Start(outside::CallsSoFar(), host::NowUs());
  outside::Listen(&RunLog);
  RunLog.SpillTo(SpillRun);
  outside::SetEndHook(OnProgramEnd);
  return true;
}

std::string ReplayFileName(const RoundOutcome& o) {
  char text[96];
  int32_t c = o.clock;
  std::snprintf(text, sizeof text, "%04u-%02u-%02u_%02d.%02d.%02d_", o.year, o.month, o.day,
                c / 360000, c / 6000 % 60, c / 100 % 60);
  std::string name = text;
  if (o.game == 1) {
    std::snprintf(text, sizeof text, "time_%dm%02d.%02ds", o.time / 6000, o.time / 100 % 60,
                  o.time % 100);
  } else {
    std::snprintf(text, sizeof text, "score_%d", o.score);
  }
  name += text;
  std::string holder = FileNamePart(o.name);
  if (!holder.empty()) name += "_" + holder;
  return name + kReplaySuffix;
}
