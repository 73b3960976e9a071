// SPDX-License-Identifier: GPL-2.0-or-later
// The user's own directories as the XDG rules name them: a variable such as
// XDG_STATE_HOME when it holds an absolute path, else a directory under HOME.
#pragma once

#include <string>

// `variable`'s value if it is an absolute path; otherwise HOME followed by
// `under_home` (".local/state"). Empty when neither can be had. A relative
// value is ignored, as the rules say: it would mean a different place in
// every directory the program is started from.
std::string XdgDirectory(const char* variable, const char* under_home);

// Makes `path` and every missing directory on the way to it, as mkdir -p
// does, the new ones with `mode`. False, with errno set, when it is not there
// in the end.
bool MakeDirectories(const std::string& path, unsigned mode);
