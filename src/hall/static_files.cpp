// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace hall {
namespace {

// Answers requests below /play/ from one folder on disk. ServeStatic first checks the path as
// text, part by part, then Confined resolves it with realpath, so that symbolic links are followed
// before the result is compared with the real root. Folders lead to their index.html, and a folder
// named without its final slash is redirected. The type and caching headers come from the resolved
// file, whose bytes ReadWhole then loads, from a packed copy beside it if Accepts finds its coding
// in the header. Nothing is kept between requests.
constexpr std::string_view kPrefix = "/play";
// No file of the page comes near this; a bigger one is not ours to send.
constexpr off_t kMaxFileBytes = 64 << 20;

Response Plain(int status, std::string text) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(text) + "\n";
  return r;
}

std::string ContentType(std::string_view name) {
  struct Type {
    std::string_view ending, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".webmanifest", "application/manifest+json"},
      {".wasm", "application/wasm"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
      {".woff2", "font/woff2"},
  };
  // Endings are compared with their dot and case-sensitively: "app.mjs" does not match ".js",
  // since its last three bytes are "mjs".
  for (const Type& t : kTypes)
    if (name.size() >= t.ending.size() && name.substr(name.size() - t.ending.size()) == t.ending)
      return std::string(t.type);
  return "application/octet-stream";
}

// Whether the browser takes `coding` ("br", "gzip"): named in the header
// and not with q=0.
bool Accepts(std::string_view header, std::string_view coding) {
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    // The last item has no comma and must empty the header to end the loop: npos + 1 wraps to 0,
    // which would read the same header again.
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    std::size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (name != coding) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view params = item.substr(semi + 1);
    std::size_t q = params.find("q=");
    if (q == std::string_view::npos) return true;
    std::string_view value = params.substr(q + 2);
    // q=0, q=0.0, q=0.000: refused; anything else is some preference.
    bool zero = !value.empty() && value.front() == '0';
    // "0.000" stays zero and refuses; "0.05" stops at the 5 and accepts. An empty value counts as
    // accepting.
    for (std::size_t i = 1; zero && i < value.size() && value[i] != ' ' && value[i] != ';'; ++i)
      zero = value[i] == '.' || value[i] == '0';
    return !zero;
  }
  return false;
}

// The real path of `path` if it is a regular file inside `root_real`.
bool Confined(const std::string& root_real, const std::string& path, std::string& real,
              struct stat& st) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return false;
  real = buffer;
  // The slash is part of the comparison, so that with a root of /srv/page the file
  // /srv/page-old/a.js does not pass.
  if (real.compare(0, root_real.size() + 1, root_real + "/") != 0) return false;
  // The kind of file is left to the caller, which needs directories to pass so that it can
  // redirect them.
  return ::stat(real.c_str(), &st) == 0;
}

bool ReadWhole(const std::string& path, std::string& into) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  // Checked on the open descriptor, because the file may have been replaced since Confined looked
  // at the path.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFileBytes;
  if (ok) {
    into.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One read may return fewer bytes than asked for. An error or an early end leaves got short of
    // st_size, which makes the whole read fail below.
    while (got < into.size()) {
      ssize_t n = ::read(fd, into.data() + got, into.size() - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    into.resize(got);
    ok = got == static_cast<std::size_t>(st.st_size);
  }
  ::close(fd);
  return ok;
}

// Whether `name` is one with its content's hash in it (tools/name_page_files):
// floksi.HASH.js, floksi.HASH.wasm, page.HASH.js, HASH 12 hex digits.
bool HashNamed(std::string_view name) {
  for (std::string_view stem : {"floksi.", "page."}) {
    if (name.substr(0, stem.size()) != stem) continue;
    std::string_view rest = name.substr(stem.size());
    if (rest.size() < 13 || rest[12] != '.') return false;
    for (char c : rest.substr(0, 12))
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    std::string_view ending = rest.substr(12);
    return ending == ".js" || (stem == "floksi." && ending == ".wasm");
  }
  return false;
}

// A strong validator of the bytes sent (64-bit FNV-1a): the same file gives
// the same tag from every hall process, whatever its clock or disk.
std::string EntityTag(const std::string& body, const char* coding) {
  std::uint64_t h = 14695981039346656037ULL;
  for (unsigned char c : body) h = (h ^ c) * 1099511628211ULL;
  char tag[40];
  std::snprintf(tag, sizeof tag, "\"%016llx%s%s\"", static_cast<unsigned long long>(h), *coding ? "-" : "",
                coding);
  return tag;
}

// Whether If-None-Match names `tag` (or is "*").
bool Matches(std::string_view header, std::string_view tag) {
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.substr(0, 2) == "W/") item.remove_prefix(2);
    if (item == "*" || item == tag) return true;
  }
  return false;
}

// The body read, its ETag and Cache-Control, or a 304 when the browser holds it.
Response Finish(Response r, const char* coding, const std::string& if_none_match) {
  std::string tag = EntityTag(r.body, coding);
  r.headers.emplace_back("ETag", tag);
  if (!if_none_match.empty() && Matches(if_none_match, tag)) {
    r.status = 304;
    r.body.clear();
  }
  return r;
}

}  // namespace

Response ServeStatic(const std::string& root, const std::string& path,
                     const std::string& accept_encoding, const std::string& if_none_match) {
  if (path == kPrefix) {
    Response r = Plain(301, "/play/");
    r.headers.emplace_back("Location", "/play/");
    return r;
  }
  if (path.compare(0, kPrefix.size() + 1, "/play/") != 0) return Plain(404, "not found");
  std::string rest = path.substr(kPrefix.size() + 1);
  // Each part of the path is a plain name: no "..", no hidden files, no
  // bytes a file name of the page never has.
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t slash = rest.find('/', start);
    std::string_view part(rest.data() + start,
                          (slash == std::string::npos ? rest.size() : slash) - start);
    if (part.empty() || part.front() == '.') return Plain(404, "not found");
    for (char c : part)
      if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) return Plain(404, "not found");
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  char buffer[PATH_MAX];
  if (root.empty() || !::realpath(root.c_str(), buffer)) return Plain(404, "the page is not built here");
  std::string root_real = buffer;

  bool folder_asked = rest.empty() || rest.back() == '/';
  std::string file = root_real + "/" + rest;
  std::string real;
  struct stat st {};
  if (!folder_asked) {
    if (!Confined(root_real, file, real, st)) return Plain(404, "not found");
    if (S_ISDIR(st.st_mode)) {
      Response r = Plain(301, path + "/");
      r.headers.emplace_back("Location", path + "/");
      return r;
    }
  } else {
    file += "index.html";
    if (!Confined(root_real, file, real, st)) return Plain(404, "not found");
  }
  if (!S_ISREG(st.st_mode)) return Plain(404, "not found");

  Response r;
  r.status = 200;
  r.content_type = ContentType(real);
  std::string name = real.substr(real.rfind('/') + 1);
  // The page's entry, its manifest and its service worker must be asked for
  // again each time, so that a new build reaches the players; they name the
  // program and the script by their content, which never change under a name.
  bool entry = name == "index.html" || name == "sw.js" || name == "manifest.webmanifest";
  r.headers.emplace_back("Cache-Control", entry              ? "no-cache"
                                          : HashNamed(name) ? "public, max-age=31536000, immutable"
                                                            : "public, max-age=604800");
  r.headers.emplace_back("Vary", "Accept-Encoding");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  struct Coding {
    const char* token;
    const char* ending;
  };
  for (Coding c : {Coding{"br", ".br"}, Coding{"gzip", ".gz"}}) {
    if (!Accepts(accept_encoding, c.token)) continue;
    std::string packed_real;
    struct stat packed_st {};
    if (!Confined(root_real, real + c.ending, packed_real, packed_st) || !S_ISREG(packed_st.st_mode))
      continue;
    if (ReadWhole(packed_real, r.body)) {
      r.headers.emplace_back("Content-Encoding", c.token);
      return Finish(std::move(r), c.token, if_none_match);
    }
  }
  if (!ReadWhole(real, r.body)) return Plain(404, "not found");
  return Finish(std::move(r), "", if_none_match);
}

}  // namespace hall
