// SPDX-License-Identifier: GPL-2.0-or-later
// A settings file of lines `name = value`, read with libinih the one way
// both the window and the hall of fame read theirs: "#" comments at the
// start of a line and after a blank, no values over several lines, and a
// line without "=" handed on (value nullptr) so that it can be named, with
// the number of the line each value is on. Header only: the hall takes it
// without linking anything of the game's.
#pragma once

#include <ini.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace settings_file {

inline void SetUpParser() {
  static char comments[] = "#";
  ini_start_comment_prefixes = comments;
  ini_inline_comment_prefixes = comments;
  ini_allow_inline_comments = true;
  ini_allow_multiline = false;
  ini_allow_no_value = true;
  ini_stop_on_first_error = false;
  ini_use_stack = false;  // lines as long as a key map needs
  ini_allow_realloc = true;
  ini_max_line = 4096;
}

// Counts the lines as inih reads them: with values on one line only, a
// handler call belongs to the line just read.
struct FileReader {
  std::FILE* file;
  int line = 0;
};

inline char* ReadLine(char* into, int size, void* stream) {
  FileReader* r = static_cast<FileReader*>(stream);
  char* got = std::fgets(into, size, r->file);
  if (got && (std::strchr(into, '\n') || std::feof(r->file))) ++r->line;
  return got;
}

template <typename OnValue>
struct Parse {
  FileReader reader;
  OnValue on_value;
  static int Handler(void* user, const char* section, const char* name, const char* value) {
    Parse* p = static_cast<Parse*>(user);
    p->on_value(p->reader.line, section, name, value);
    return 1;
  }
};

// Parses `path`, calling on_value(line, section, name, value or nullptr) for
// each line with a name; gives inih's answer (0, a line with an error, -1: no
// file, errno saying why).
template <typename OnValue>
int ParseFile(const std::string& path, OnValue on_value) {
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) return -1;
  SetUpParser();
  Parse<OnValue> p{{file}, on_value};
  int result = ini_parse_stream(ReadLine, &p.reader, &Parse<OnValue>::Handler, &p);
  std::fclose(file);
  return result;
}

}  // namespace settings_file
