// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/base/xdg.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

// Finds per-user directories through environment variables and creates directory paths, signalling
// failure by an empty string or by false.
std::string XdgDirectory(const char* variable, const char* under_home) {
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/" + under_home;
  return "";
}

bool MakeDirectories(const std::string& path, unsigned mode) {
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" when at reaches size().
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at < path.size() && path[at] != '/') continue;
    std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
  }
  // EEXIST also comes back for a plain file, so the end result is checked.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}
