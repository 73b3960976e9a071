// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/directory_bytes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "hall/verifying/challenge.h"

namespace hall {
namespace {

// No replay comes near it; a bigger file in the folder is nobody's replay.
constexpr off_t kMostBytes = off_t{1} << 21;

// `error` is the errno of what failed: a full disk or a quota is the
// sender's to wait out (StoreFull), anything else the hall's fault.
[[noreturn]] void Fail(const std::string& what, int error = errno) {
  std::string message = "the replays' folder: " + what + ": " + std::strerror(error);
  if (error == ENOSPC || error == EDQUOT) throw StoreFull(message);
  throw std::runtime_error(message);
}

// How many random bytes a temporary name carries (twice as many hex digits).
constexpr std::size_t kTemporaryRandomBytes = 8;

// A temporary name of Put's: a dot, the hash, a dot, the random digits.
bool IsTemporaryName(std::string_view name) {
  constexpr std::size_t kRandomDigits = 2 * kTemporaryRandomBytes;
  if (name.size() != 1 + 64 + 1 + kRandomDigits || name[0] != '.' || name[65] != '.') return false;
  if (!IsSha256Hex(name.substr(1, 64))) return false;
  for (char c : name.substr(66))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Closes a descriptor when it goes.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

class DirectoryBytes final : public ReplayBytesStore {
 public:
  explicit DirectoryBytes(const std::string& path) : path_(path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) Fail("making " + path);
    dir_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) Fail("opening " + path);
    RemoveLeftTemporaries();
  }
  ~DirectoryBytes() override { ::close(dir_); }
  DirectoryBytes(const DirectoryBytes&) = delete;
  DirectoryBytes& operator=(const DirectoryBytes&) = delete;

  void Put(const std::string& sha256, const std::vector<std::uint8_t>& bytes) override {
    if (!IsSha256Hex(sha256)) throw std::runtime_error("the replays' folder: a replay's name is its SHA-256 in hex");
    struct stat st {};
    // Kept already. Anything but a plain file under the name is no replay
    // (a link, a FIFO someone made): the rename below puts the replay there.
    if (::fstatat(dir_, sha256.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) return;
    std::string temporary;
    Fd file = MakeTemporary(sha256, temporary);
    std::size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      const int error = n == 0 ? EIO : errno;
      if (n <= 0) {
        ::unlinkat(dir_, temporary.c_str(), 0);
        Fail("writing " + sha256, error);
      }
      written += static_cast<std::size_t>(n);
    }
    // On disk before it has its name, and its name on disk before Put
    // returns: the job that refers to it is committed only after.
    if (::fsync(file.fd) != 0 || ::renameat(dir_, temporary.c_str(), dir_, sha256.c_str()) != 0) {
      const int error = errno;
      ::unlinkat(dir_, temporary.c_str(), 0);
      Fail("keeping " + sha256, error);
    }
    if (::fsync(dir_) != 0) Fail("syncing " + path_);
  }

  std::optional<std::vector<std::uint8_t>> Get(const std::string& sha256) override {
    if (!IsSha256Hex(sha256)) return std::nullopt;
    // Only a plain file is opened: a FIFO under a hash's name held the
    // thread that opened it until a writer came, and a device may do
    // anything when opened. O_NONBLOCK still, should one take the file's
    // place between the look and the open; fstat then tells.
    struct stat named {};
    if (::fstatat(dir_, sha256.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      Fail("reading " + sha256);
    }
    if (!S_ISREG(named.st_mode)) return std::nullopt;
    Fd file(::openat(dir_, sha256.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
      // ELOOP: a link, ENXIO: a socket, put there since the look.
      if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return std::nullopt;
      Fail("reading " + sha256);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMostBytes) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) Fail("reading " + sha256);
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

 private:
  // A name no replay has (it starts with a dot), and one of its own for
  // each writer, so that two sending the same replay at once do not meet.
  // Its writer holds a lock on it while it lives, which tells a hall
  // starting beside a live one whose temporaries are whose: the lock goes
  // with the process, so a temporary nobody holds was left by one killed.
  Fd MakeTemporary(const std::string& sha256, std::string& temporary) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      temporary = "." + sha256 + "." + RandomHex(kTemporaryRandomBytes);
      Fd file(::openat(dir_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (file.fd < 0) Fail("making a file in " + path_);
      if (::flock(file.fd, LOCK_EX) != 0) {
        const int error = errno;
        ::unlinkat(dir_, temporary.c_str(), 0);
        Fail("locking a file in " + path_, error);
      }
      // A hall starting at this moment may have locked and removed it
      // between its making and the lock: then it is no one's, and another is made.
      struct stat st {};
      if (::fstat(file.fd, &st) != 0) Fail("making a file in " + path_);
      if (st.st_nlink > 0) return Fd(std::exchange(file.fd, -1));
    }
    throw std::runtime_error("the replays' folder: a file made in " + path_ + " went at once, three times");
  }

  // The temporaries of halls killed while they wrote: nothing refers to
  // them, and each holds a replay's bytes. Those whose writer is alive
  // (another hall on the same folder) are held locked, and stay.
  void RemoveLeftTemporaries() {
    const int listing = ::dup(dir_);
    if (listing < 0) Fail("reading " + path_);
    DIR* folder = ::fdopendir(listing);
    if (!folder) {
      const int error = errno;
      ::close(listing);
      Fail("reading " + path_, error);
    }
    std::vector<std::string> names;
    while (const dirent* found = ::readdir(folder))
      if (IsTemporaryName(found->d_name)) names.emplace_back(found->d_name);
    ::closedir(folder);
    for (const std::string& name : names) {
      struct stat st {};
      if (::fstatat(dir_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
      if (!S_ISREG(st.st_mode)) {  // no Put made it
        ::unlinkat(dir_, name.c_str(), 0);
        continue;
      }
      Fd file(::openat(dir_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (file.fd < 0) continue;
      // Removed while locked, so that its writer, when it locks it after,
      // finds it gone (MakeTemporary).
      if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir_, name.c_str(), 0);
    }
  }

  std::string path_;
  int dir_ = -1;
};

}  // namespace

bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::unique_ptr<ReplayBytesStore> OpenDirectoryBytes(const std::string& path) {
  if (path.empty()) throw std::runtime_error("the replays' folder: none named");
  return std::make_unique<DirectoryBytes>(path);
}

}  // namespace hall
