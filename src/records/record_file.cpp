// The record file on disk: the only place the game touches files. Plain POSIX
// calls on the relative name, so the file lies in the current directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "records/records.h"

namespace {

long PlainWrite(int fd, const void* data, std::size_t bytes) {
  return ::write(fd, data, bytes);
}

RecordFileResult Failed(RecordFileResult::Outcome outcome, int error) {
  RecordFileResult r;
  r.outcome = outcome;
  r.error = error;
  return r;
}

}  // namespace

RecordWriteFunction RecordFileWrite = PlainWrite;
RecordSaveStepFunction RecordSaveStep = [](const char*) {};

RecordFileResult ReadRecordFile(const char* name, uint8_t* bytes) {
  // Opened for reading and writing, as the game did: a file we may not write
  // counts as no file at all (and its first save will fail).
  int fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return Failed(RecordFileResult::Absent, errno);

  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno;
    ::close(fd);
    return Failed(RecordFileResult::NotAFile, e);
  }

  std::size_t got = 0;
  while (got < static_cast<std::size_t>(kRecordFileBytes)) {
    ssize_t n = ::read(fd, bytes + got, kRecordFileBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Failed(RecordFileResult::ReadFailed, e);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < static_cast<std::size_t>(kRecordFileBytes)) {
    ::close(fd);
    RecordFileResult r = Failed(RecordFileResult::Short, 0);
    r.size = st.st_size < kRecordFileBytes ? static_cast<long long>(st.st_size)
                                           : static_cast<long long>(got);
    return r;
  }
  // Whatever follows the 40th record is not read.
  if (::close(fd) != 0) return Failed(RecordFileResult::CloseFailed, errno);
  return {};
}

RecordFileResult WriteRecordFile(const char* link_name, const uint8_t* bytes) {
  // A record file that is a symbolic link (say, to tables kept elsewhere)
  // stays one: the tables replace the file it points to, in that file's own
  // directory, so the rename below stays atomic there.
  std::string target = link_name;
  struct stat link;
  if (::lstat(link_name, &link) == 0 && S_ISLNK(link.st_mode)) {
    char resolved[PATH_MAX];
    if (!::realpath(link_name, resolved)) return Failed(RecordFileResult::NotWritable, errno);
    target = resolved;
  }
  const char* name = target.c_str();
  const std::size_t slash = target.rfind('/');
  const std::string dir_name = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : target.substr(0, slash);

  // The game created the file anew, which fails on a file it may not write.
  // So we ask the same of the old file before putting a new one in its place.
  mode_t mode;
  int old = ::open(name, O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (old >= 0) {
    struct stat st;
    bool regular = ::fstat(old, &st) == 0 && S_ISREG(st.st_mode);
    ::close(old);
    if (!regular) return Failed(RecordFileResult::NotAFile, 0);
    mode = st.st_mode & 07777;  // the new file keeps the old one's permissions
  } else if (errno == ENOENT) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;  // as a plain create would make it
  } else if (errno == EISDIR || errno == ENXIO) {
    return Failed(RecordFileResult::NotAFile, errno);
  } else {
    return Failed(RecordFileResult::NotWritable, errno);
  }

  // The new tables go to a file of their own in the same directory, so the
  // rename below is atomic: a crash or a full disk leaves the old file whole.
  std::string temp = std::string(name) + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Failed(RecordFileResult::CreateFailed, errno);
  ::fchmod(fd, mode);
  RecordSaveStep("created");

  auto give_up = [&](RecordFileResult::Outcome outcome, int error, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return Failed(outcome, error);
  };

  std::size_t put = 0;
  while (put < static_cast<std::size_t>(kRecordFileBytes)) {
    long n = RecordFileWrite(fd, bytes + put, kRecordFileBytes - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(RecordFileResult::WriteFailed, n < 0 ? errno : ENOSPC, true);
    put += static_cast<std::size_t>(n);
  }
  RecordSaveStep("written");
  if (::fsync(fd) != 0) return give_up(RecordFileResult::WriteFailed, errno, true);
  RecordSaveStep("flushed");
  if (::close(fd) != 0) return give_up(RecordFileResult::WriteFailed, errno, false);
  RecordSaveStep("closed");
  if (::rename(temp.c_str(), name) != 0) {
    int e = errno;
    return give_up(e == EISDIR ? RecordFileResult::NotAFile : RecordFileResult::ReplaceFailed, e,
                   false);
  }

  // The rename itself reaches the disk with the directory. Not every file
  // system can flush a directory; the tables are in place either way.
  RecordSaveStep("renamed");
  int dir = ::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}
