// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/directory_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "hall/verifying/challenge.h"

namespace hall {
namespace {

// No replay comes near it; a bigger file in the folder is nobody's replay.
constexpr off_t kMostBytes = off_t{1} << 21;

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("the replays' folder: " + what + ": " + std::strerror(errno));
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
  }
  ~DirectoryBytes() override { ::close(dir_); }
  DirectoryBytes(const DirectoryBytes&) = delete;
  DirectoryBytes& operator=(const DirectoryBytes&) = delete;

  void Put(const std::string& sha256, const std::vector<std::uint8_t>& bytes) override {
    if (!IsSha256Hex(sha256)) throw std::runtime_error("the replays' folder: a replay's name is its SHA-256 in hex");
    struct stat st {};
    if (::fstatat(dir_, sha256.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return;  // kept already
    // A name no replay has (it starts with a dot), and one of its own for
    // each writer, so that two sending the same replay at once do not meet.
    const std::string temporary = "." + sha256 + "." + RandomHex(8);
    Fd file(::openat(dir_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0) Fail("making a file in " + path_);
    std::size_t written = 0;
    while (written < bytes.size()) {
      ssize_t n = ::write(file.fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::unlinkat(dir_, temporary.c_str(), 0);
        Fail("writing " + sha256);
      }
      written += static_cast<std::size_t>(n);
    }
    // On disk before it has its name, and its name on disk before Put
    // returns: the job that refers to it is committed only after.
    if (::fsync(file.fd) != 0 || ::renameat(dir_, temporary.c_str(), dir_, sha256.c_str()) != 0) {
      ::unlinkat(dir_, temporary.c_str(), 0);
      Fail("keeping " + sha256);
    }
    if (::fsync(dir_) != 0) Fail("syncing " + path_);
  }

  std::optional<std::vector<std::uint8_t>> Get(const std::string& sha256) override {
    if (!IsSha256Hex(sha256)) return std::nullopt;
    Fd file(::openat(dir_, sha256.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.fd < 0) {
      // ELOOP: a link under a hash's name, which no Put made.
      if (errno == ENOENT || errno == ELOOP) return std::nullopt;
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
