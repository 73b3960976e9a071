// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/base/folder.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>

std::vector<std::string> NamesInFolder(int dir, bool (*ours)(const char* name)) {
  std::vector<std::string> names;
  // A copy of the descriptor, for closedir to close; it shares the folder's
  // place with `dir`, hence the rewind.
  int fd = ::dup(dir);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  ::rewinddir(d);
  while (const dirent* e = ::readdir(d))
    if (ours(e->d_name)) names.push_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}
