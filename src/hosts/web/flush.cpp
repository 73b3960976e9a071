// SPDX-License-Identifier: GPL-2.0-or-later
// The page's flushes return at once. With ASYNCIFY a flush would wait for the
// browser's storage, unwinding the program's stack; but the saves of the
// tables and of a record's replay are reached through pointers (the record
// file's services, the game's news to the recorder), which such a wait may
// not pass: the page would stop dead. Nothing is lost: the page writes its
// directory back to the browser after every rename into it (runtime.js),
// and there every save ends with one (no links, no other owners in it).
#include <unistd.h>

extern "C" int fsync(int) {
  return 0;
}

extern "C" int fdatasync(int) {
  return 0;
}
