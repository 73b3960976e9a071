// SPDX-License-Identifier: GPL-2.0-or-later
// The record file on disk: the only place the game touches files. Plain
// POSIX calls on the relative name, so the file lies in the current directory.
//
// A save never resolves a symbolic link itself: the file is opened through its
// name, so the kernel follows a link with all its protections, and whatever
// cannot be replaced without changing what the file is (a link, a file with
// other hard links, another user's file) is rewritten in place, as the game
// always did. Two games saving at once take turns on a lock of the file and
// each merges its record into what the other left.
#include "platform/pc/record_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/base/descriptor.h"
#include "platform/base/xdg.h"

namespace {

long PlainWrite(int fd, const void* data, std::size_t bytes, long offset) {
  return ::pwrite(fd, data, bytes, offset);
}

RecordFileResult Failed(RecordFileResult::Outcome outcome, int error) {
  RecordFileResult r;
  r.outcome = outcome;
  r.error = error;
  return r;
}

std::string BaseOf(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A save in progress writes ".cgaflk.hit.saving-XXXXXX": hidden, and in a
// form no other program uses, so that a start may remove what a killed save
// left without ever touching a file that is not ours.
constexpr const char kTempMiddle[] = ".saving-";
constexpr std::size_t kTempRandom = 6;  // mkstemp's six letters and digits

std::string TempPrefix(const std::string& name) {
  return DirectoryOfFile(name) + "/." + BaseOf(name) + kTempMiddle;
}

bool IsOurTempName(const std::string& entry, const std::string& base) {
  const std::string prefix = "." + base + kTempMiddle;
  if (entry.size() != prefix.size() + kTempRandom || entry.compare(0, prefix.size(), prefix) != 0)
    return false;
  for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(entry[i]);
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

// Locks are held for the few milliseconds of a save; a game that holds one
// for ten seconds has hung, and the player hears of it instead of waiting.
constexpr int kLockWaitMs = 10000;

bool Lock(int fd, int how) {
  for (int waited = 0;; waited += 5) {
    if (::flock(fd, how | LOCK_NB) == 0) return true;
    if (errno == EINTR) continue;
    // A file system without locks: the save goes on as the game's did.
    if (errno != EWOULDBLOCK) return true;
    if (waited >= kLockWaitMs) return false;
    struct timespec pause = {0, 5 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
}

// Every save holds a lock on its temporary file for as long as the file
// exists, so one that nobody holds was left by a save that died.
void RemoveLeftovers(const std::string& name) {
  const std::string dir_name = DirectoryOfFile(name);
  const std::string base = BaseOf(name);
  DIR* dir = ::opendir(dir_name.c_str());
  if (!dir) return;
  while (const struct dirent* e = ::readdir(dir)) {
    if (!IsOurTempName(e->d_name, base)) continue;
    int fd = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    Descriptor temp(fd);
    struct stat st, now;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kRecordFileBytes) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) continue;  // a save of another game, going on now
    if (::fstatat(::dirfd(dir), e->d_name, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        now.st_dev != st.st_dev || now.st_ino != st.st_ino)
      continue;
    ::unlinkat(::dirfd(dir), e->d_name, 0);
  }
  ::closedir(dir);
}

bool ReadWhole(int fd, uint8_t* bytes, std::size_t& got, int& error) {
  got = 0;
  while (got < static_cast<std::size_t>(kRecordFileBytes)) {
    ssize_t n = ::pread(fd, bytes + got, kRecordFileBytes - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      return false;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteWhole(int fd, const uint8_t* bytes, int& error) {
  std::size_t put = 0;
  while (put < static_cast<std::size_t>(kRecordFileBytes)) {
    long n = RecordFileWrite(fd, bytes + put, kRecordFileBytes - put, static_cast<long>(put));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      return false;
    }
    put += static_cast<std::size_t>(n);
  }
  return true;
}

// ENOSPC means no room for the data or no inode for a new file; the player
// needs to know which.
RecordFileResult SpaceAware(RecordFileResult r, const std::string& dir) {
  struct statvfs fs;
  if (r.error == ENOSPC && ::statvfs(dir.c_str(), &fs) == 0 && fs.f_files > 0 && fs.f_favail == 0)
    r.inodes_out = true;
  return r;
}

void FlushDirectory(const std::string& dir_name) {
  // The rename itself reaches the disk with the directory. Not every file
  // system can flush a directory; the tables are in place either way.
  int dir = ::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

// A new, locked temporary file beside `name`, or -1 with errno set.
int MakeTemp(const std::string& name, std::string& temp) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    temp = TempPrefix(name) + std::string(kTempRandom, 'X');
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // A start of another game may have taken it for a leftover in the moment
    // before the lock: then it is gone, and another name is tried.
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &st) == 0 && st.st_nlink > 0) return fd;
    ::close(fd);
  }
  errno = EEXIST;
  return -1;
}

enum class Replacement { Done, Fallback, Failed };

// The new tables in a file of their own, made whole on disk; then `place`
// puts it where the old file was. Fallback: no such file could be made as it
// must be, and nothing is left of it.
template <typename Place>
Replacement WriteBeside(const std::string& name, const uint8_t* bytes, const struct stat* old,
                        RecordFileResult& r, Place place) {
  std::string temp;
  int fd = MakeTemp(name, temp);
  if (fd < 0) {
    r = SpaceAware(Failed(RecordFileResult::CreateFailed, errno), DirectoryOfFile(name));
    return Replacement::Fallback;
  }
  Descriptor file(fd);
  RecordSaveStep("created");
  auto give_up = [&](RecordFileResult::Outcome outcome, int error) {
    ::unlink(temp.c_str());
    r = SpaceAware(Failed(outcome, error), DirectoryOfFile(name));
    return Replacement::Fallback;
  };
  mode_t mode;
  if (old) {
    // The new file is what the old one was: its owner, its group, its mode.
    struct stat mine;
    if (::fstat(fd, &mine) != 0) return give_up(RecordFileResult::CreateFailed, errno);
    if ((mine.st_uid != old->st_uid || mine.st_gid != old->st_gid) &&
        ::fchown(fd, old->st_uid, old->st_gid) != 0)
      return give_up(RecordFileResult::CreateFailed, errno);
    mode = old->st_mode & 07777;
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;  // as a plain create would make it
  }
  if (::fchmod(fd, mode) != 0) return give_up(RecordFileResult::CreateFailed, errno);

  int error = 0;
  if (!WriteWhole(fd, bytes, error)) return give_up(RecordFileResult::WriteFailed, error);
  RecordSaveStep("written");
  if (::fsync(fd) != 0) return give_up(RecordFileResult::WriteFailed, errno);
  RecordSaveStep("flushed");
  Replacement done = place(temp);
  if (done != Replacement::Done) {
    ::unlink(temp.c_str());
    return done;
  }
  FlushDirectory(DirectoryOfFile(name));
  return Replacement::Done;
}

// The tables written into the open file itself: one write of the 760 bytes,
// flushed. Should the write stop short, the old bytes go back.
RecordFileResult RewriteInPlace(int fd, const uint8_t* bytes, const uint8_t* old,
                                std::size_t old_size, const std::string& name) {
  int error = 0;
  if (!WriteWhole(fd, bytes, error)) {
    if (old_size > 0) {
      ssize_t back = ::pwrite(fd, old, old_size, 0);
      (void)back;  // nothing more can be done; the message says what happened
    }
    return SpaceAware(Failed(RecordFileResult::WriteFailed, error), DirectoryOfFile(name));
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > kRecordFileBytes) {
    // What followed the 40th record meant nothing; the file is 760 bytes again.
    if (::ftruncate(fd, kRecordFileBytes) != 0) { /* harmless: the loader never reads it */ }
  }
  if (::fdatasync(fd) != 0)
    return SpaceAware(Failed(RecordFileResult::WriteFailed, errno), DirectoryOfFile(name));
  RecordSaveStep("rewritten");
  return {};
}

// The open failed: why, in terms the player can act on.
RecordFileResult OpenFailure(const char* name, int error) {
  struct stat link, dir;
  const bool is_link = ::lstat(name, &link) == 0 && S_ISLNK(link.st_mode);
  if (is_link) {
    char target[PATH_MAX];
    ssize_t n = ::readlink(name, target, sizeof target - 1);
    std::string where = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
    struct stat st;
    if (error == ENOENT || (error != EACCES && ::stat(name, &st) != 0 && errno == ENOENT)) {
      RecordFileResult r = Failed(RecordFileResult::DanglingLink, error);
      r.link = where;
      return r;
    }
    // A link planted in a directory open to all, by someone else: the kernel
    // (fs.protected_symlinks) refuses to follow it for us, and so do we.
    if (error == EACCES && ::stat(DirectoryOfFile(name).c_str(), &dir) == 0 &&
        (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH) && link.st_uid != ::geteuid() &&
        link.st_uid != dir.st_uid) {
      RecordFileResult r = Failed(RecordFileResult::LinkRefused, error);
      r.link = where;
      r.owner = link.st_uid;
      return r;
    }
  }
  if (error == EISDIR || error == ENXIO) return Failed(RecordFileResult::NotAFile, error);
  RecordFileResult r = Failed(RecordFileResult::NotWritable, error);
  struct stat st;
  if (::stat(name, &st) == 0) {
    r.mode = st.st_mode & 07777;
    r.owner = st.st_uid;
    if (S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) r.outcome = RecordFileResult::ReadOnly;
  }
  return r;
}

// No file yet: the new one goes in under the name only if the name is still
// free, so that a file another game made meanwhile is merged into, not lost.
Replacement CreateNew(const char* name, const uint8_t* bytes, RecordFileResult& r, bool& taken) {
  return WriteBeside(name, bytes, nullptr, r, [&](const std::string& temp) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, name, RENAME_NOREPLACE) == 0) {
      RecordSaveStep("renamed");
      return Replacement::Done;
    }
    int e = errno;
#else
    int e = EINVAL;  // a system without it (the browser's)
#endif
    if (e == EINVAL || e == ENOSYS) {
      // A file system without it: a hard link never replaces either.
      if (::link(temp.c_str(), name) == 0) {
        ::unlink(temp.c_str());
        RecordSaveStep("renamed");
        return Replacement::Done;
      }
      e = errno;
      if (e != EEXIST && ::rename(temp.c_str(), name) == 0) {
        RecordSaveStep("renamed");
        return Replacement::Done;
      }
    }
    if (e == EEXIST) {
      taken = true;
      return Replacement::Failed;
    }
    r = Failed(e == EISDIR ? RecordFileResult::NotAFile : RecordFileResult::ReplaceFailed, e);
    return Replacement::Failed;
  });
}

}  // namespace

RecordWriteFunction RecordFileWrite = PlainWrite;
RecordSaveStepFunction RecordSaveStep = [](const char*) {};

std::string DirectoryOfFile(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
}

std::string RecordFilePath(const char* name) {
  if (name[0] == '/') return name;
  char here[PATH_MAX];
  if (!::getcwd(here, sizeof here)) return name;
  std::string dir = here;
  return dir + (dir == "/" ? "" : "/") + name;
}

RecordFileResult ReadRecordFile(const char* name, uint8_t* bytes) {
  RemoveLeftovers(name);
  // Opened for reading and writing, as the game did: a file we may not write
  // counts as no file at all (and its first save will fail).
  int fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed(RecordFileResult::Absent, errno);
  Descriptor file(fd);

  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Failed(RecordFileResult::NotAFile, errno);
  // Read-only is what the file's mode says, for root as for anyone.
  if ((st.st_mode & 0222) == 0) return Failed(RecordFileResult::Absent, EACCES);

  // A save of another game in the middle of rewriting the file is waited for.
  Lock(fd, LOCK_SH);
  std::size_t got = 0;
  int error = 0;
  if (!ReadWhole(fd, bytes, got, error)) return Failed(RecordFileResult::ReadFailed, error);
  if (got < static_cast<std::size_t>(kRecordFileBytes)) {
    RecordFileResult r = Failed(RecordFileResult::Short, 0);
    r.size = static_cast<long long>(got);
    return r;
  }
  // Whatever follows the 40th record is not read.
  file.fd = -1;
  if (::close(fd) != 0) return Failed(RecordFileResult::CloseFailed, errno);
  return {};
}

RecordFileResult WriteRecordFile(const char* name, RecordMerge merge) {
  uint8_t out[kRecordFileBytes];
  // Each turn opens the file as it is now; a turn ends early when another
  // game put a new file in its place while this one waited for the lock.
  for (int turn = 0; turn < 100; ++turn) {
    // Through the name, never through a path resolved by hand: a link is
    // followed only where the kernel lets this user follow it.
    int fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      int error = errno;
      if (error != ENOENT) return OpenFailure(name, error);
      struct stat link;
      if (::lstat(name, &link) == 0) return OpenFailure(name, error);  // a link to nothing
      merge(nullptr, out);
      RecordFileResult r;
      bool taken = false;
      Replacement done = CreateNew(name, out, r, taken);
      if (taken) continue;  // another game made the file just now: merge into it
      if (done == Replacement::Done) {
        RecordSaveStep("saved");
        return {};
      }
      return r;
    }
    Descriptor file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
      return Failed(RecordFileResult::NotAFile, errno);
    if (!Lock(fd, LOCK_EX)) return Failed(RecordFileResult::Busy, errno);
    RecordSaveStep("locked");
    struct stat now;
    if (::stat(name, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) continue;
    ::fstat(fd, &st);  // the owner or mode may have changed while we waited
    if ((st.st_mode & 0222) == 0) {
      RecordFileResult r = Failed(RecordFileResult::ReadOnly, EACCES);
      r.mode = st.st_mode & 07777;
      r.owner = st.st_uid;
      return r;
    }

    uint8_t disk[kRecordFileBytes];
    std::size_t got = 0;
    int error = 0;
    if (!ReadWhole(fd, disk, got, error)) got = 0;
    merge(got == static_cast<std::size_t>(kRecordFileBytes) ? disk : nullptr, out);

    // Replacing keeps a file what it was only when it is a plain file of its
    // own that we can give the same owner; anything else is written in place.
    struct stat link;
    const bool plain = ::lstat(name, &link) == 0 && !S_ISLNK(link.st_mode) && st.st_nlink == 1;
    RecordFileResult r;
    if (plain) {
      Replacement done = WriteBeside(name, out, &st, r, [&](const std::string& temp) {
        if (::rename(temp.c_str(), name) != 0) {
          int e = errno;
          r = Failed(e == EISDIR ? RecordFileResult::NotAFile : RecordFileResult::ReplaceFailed, e);
          return Replacement::Failed;
        }
        RecordSaveStep("renamed");
        return Replacement::Done;
      });
      if (done == Replacement::Done) {
        RecordSaveStep("saved");
        return {};
      }
      if (done == Replacement::Failed) return r;
    }
    RecordFileResult in_place = RewriteInPlace(fd, out, disk, got, name);
    if (in_place.outcome != RecordFileResult::Done) return in_place;
    RecordSaveStep("saved");
    return {};
  }
  return Failed(RecordFileResult::Busy, EAGAIN);
}

std::string WriteRescueCopy(const uint8_t* bytes, std::string& error) {
  std::string dir = XdgDirectory("XDG_STATE_HOME", ".local/state");
  if (dir.empty()) {
    error = "neither XDG_STATE_HOME nor HOME is set";
    return "";
  }
  dir += "/floksi";
  if (!MakeDirectories(dir, 0700)) {
    error = "cannot make " + dir + ": " + std::strerror(errno);
    return "";
  }
  // One copy a failed save, named by the moment: a later failure never
  // overwrites an earlier one.
  char stamp[32];
  std::time_t t = std::time(nullptr);
  struct tm local;
  localtime_r(&t, &local);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  for (int n = 0; n < 100; ++n) {
    // Appended, not added up: GCC 12 warns wrongly (-Wrestrict) of "-" + a string at -O2.
    std::string path = dir + "/cgaflk-" + stamp;
    if (n) path.append("-").append(std::to_string(n));
    path += ".hit";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) {
      error = "cannot make " + path + ": " + std::strerror(errno);
      return "";
    }
    std::size_t put = 0;
    while (put < static_cast<std::size_t>(kRecordFileBytes)) {
      ssize_t w = ::write(fd, bytes + put, kRecordFileBytes - put);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      put += static_cast<std::size_t>(w);
    }
    bool whole = put == static_cast<std::size_t>(kRecordFileBytes) && ::fsync(fd) == 0;
    int e = errno;
    ::close(fd);
    if (!whole) {
      ::unlink(path.c_str());
      error = "cannot write " + path + ": " + std::strerror(e);
      return "";
    }
    return path;
  }
  error = "too many rescue copies in " + dir;
  return "";
}

std::string UserName(unsigned uid) {
  const struct passwd* pw = ::getpwuid(static_cast<uid_t>(uid));
  std::string id = "uid " + std::to_string(uid);
  return pw && pw->pw_name ? std::string(pw->pw_name) + " (" + id + ")" : id;
}

std::string CurrentUserName() { return UserName(::geteuid()); }
