// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>

#include "hall/moderation.h"
#include "hall/senders.h"
#include "platform/base/settings_file.h"

namespace hall {
namespace {

// Turns the command line and the settings file into a ServerSettings, and gives up at the first
// bad value with a message naming where it stood. One table of keys ties each name to the places
// it may be given in and to a setter that checks the text before storing it, so both sources obey
// the same ranges. ReadServerSettings collects the options first, then applies the file, then the
// options, because whatever is applied last wins. Failures come back as false and a string, and
// may leave the settings half filled. Finding a default database stands apart and also makes
// folders on the disk.
template <typename Int>
bool ParseWhole(const std::string& text, Int lo, Int hi, Int& out) {
  Int value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars skips no spaces and takes no plus sign, and it stops at the first character that
  // does not fit: "12x" leaves ptr at the x and is refused. A number too big for Int comes back as
  // an error in ec. `out` is written only after every check, so a refused text leaves the old
  // value standing.
  if (text.empty() || ec != std::errc() || ptr != end || value < lo || value > hi) return false;
  out = value;
  return true;
}

// "ADDR:PORT", "[v6]:PORT". The address is checked by the listener itself.
bool ParseListen(const std::string& text, std::string& address, std::uint16_t& port) {
  // The last colon, since an IPv6 address has colons of its own: "[::1]:8080" splits into "[::1]"
  // and "8080". A colon in first place would mean an empty host.
  std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    // Under 3 characters there is nothing between the brackets.
    if (host.size() < 3 || host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  }
  // Only the characters of numeric addresses pass, so a host name such as "localhost" is refused
  // here.
  for (char c : host) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
              c == '.' || c == ':';
    if (!ok) return false;
  }
  unsigned value = 0;
  // The range makes the cast to 16 bits lossless. Address and port are set only once both parts
  // are good.
  if (!ParseWhole<unsigned>(text.substr(colon + 1), 0, 65535, value)) return false;
  address = host;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// Where a setting may be given: the settings file always; the command line
// too for most, but never for a secret, which every user of the machine
// could read there.
enum class Where { file_only, file_or_command_line };
// Whether a wrong value may be repeated in the error that names it.
enum class Value { shown, secret };

struct Key {
  const char* name;
  Where given;
  // Looked at only when an option from the command line fails. The file's reader adds `why` to its
  // error as it is, so the setter of a secret must itself keep the value out of `why`.
  Value value;
  // Gives false with `why` set to a phrase that follows the name and a colon, as in "workers: is
  // not a whole number from 1 to 256".
  std::function<bool(ServerSettings&, const std::string&, std::string&)> set;
};

// Makes the setter of a whole number that is a direct member of ServerSettings; a pointer to
// member cannot reach into the nested `hall`, whose numbers have setters of their own. Int is
// deduced from the member and from both bounds, so the bounds must be written in the member's
// exact type: a plain 1 beside a std::size_t member does not compile.
template <typename Int>
auto Whole(Int ServerSettings::*member, Int lo, Int hi) {
  return [member, lo, hi](ServerSettings& s, const std::string& v, std::string& why) {
    if (ParseWhole<Int>(v, lo, hi, s.*member)) return true;
    why = "is not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
    return false;
  };
}

auto Seconds(std::chrono::seconds ServerSettings::*member) {
  return [member](ServerSettings& s, const std::string& v, std::string& why) {
    int value = 0;
    if (!ParseWhole<int>(v, 1, 3600, value)) {
      why = "is not a whole number of seconds from 1 to 3600";
      return false;
    }
    s.*member = std::chrono::seconds(value);
    return true;
  };
}

// "on" or "off", nothing else: a setting that reveals or hides something is
// never guessed from "yes" or "1".
auto OnOff(bool& (*member)(ServerSettings&)) {
  // `member` is a function giving a reference, not a pointer to member, so that it can also reach
  // a switch inside `hall`, such as metrics.
  return [member](ServerSettings& s, const std::string& v, std::string& why) {
    if (v != "on" && v != "off") {
      why = "is neither on nor off";
      return false;
    }
    member(s) = v == "on";
    return true;
  };
}

// Built once, at the first call, and never changed after, so a pointer to one of its keys stays
// good for the whole run. A name missing here is unknown to the file and the command line alike.
const std::vector<Key>& Keys() {
  static const std::vector<Key> keys = {
      {"db", Where::file_or_command_line, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         // "sqlite:" is 7 characters long, so the bare prefix without a path is refused.
         bool sqlite = v.rfind("sqlite:", 0) == 0 && v.size() > 7;
         bool postgres = v.rfind("postgresql://", 0) == 0;
         if (!sqlite && !postgres) {
           why = "is not sqlite:PATH nor postgresql://...";
           return false;
         }
         s.hall.db = v;
         return true;
       }},
      {"listen", Where::file_or_command_line, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         if (ParseListen(v, s.listen_address, s.listen_port)) return true;
         why = "is not ADDRESS:PORT (a port from 0 to 65535)";
         return false;
       }},
      {"workers", Where::file_or_command_line, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         if (ParseWhole<int>(v, 1, 256, s.hall.workers)) return true;
         why = "is not a whole number from 1 to 256";
         return false;
       }},
      {"replays", Where::file_or_command_line, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         // An empty folder name already means "in the database" in HallOptions, so a setting left
         // blank is refused rather than quietly taken as that.
         if (v.empty()) {
           why = "is empty";
           return false;
         }
         s.hall.replays_dir = v;
         return true;
       }},
      {"page", Where::file_or_command_line, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         if (v.empty()) {
           why = "is empty";
           return false;
         }
         s.page_dir = v;
         return true;
       }},
      {"moderator_token", Where::file_only, Value::secret,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         // A short token can be guessed by anyone who can send requests.
         if (v.size() < 16) {
           why = "is shorter than 16 characters";
           return false;
         }
         s.hall.moderator_token = v;
         return true;
       }},
      {"moderator_tokens", Where::file_only, Value::secret,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         return ParseModeratorTokens(v, s.hall.moderator_tokens, why);
       }},
      {"queue_bound", Where::file_only, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         if (ParseWhole<std::size_t>(v, 1, 10000000, s.hall.queue_bound)) return true;
         why = "is not a whole number from 1 to 10000000";
         return false;
       }},
      {"trusted_proxies", Where::file_only, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         // Addresses, apart by spaces or commas; none: every sender is its
         // connection's own address.
         std::vector<std::string> proxies;
         std::size_t at = 0;
         while (at < v.size()) {
           const std::size_t end = std::min(v.find_first_of(" ,\t", at), v.size());
           if (end > at) {
             std::optional<std::string> address = NormalAddress(std::string_view(v).substr(at, end - at));
             if (!address) {
               why = "has \"" + v.substr(at, end - at) + "\", which is not an IP address";
               return false;
             }
             proxies.push_back(*address);
           }
           at = end + 1;
         }
         // Stored only when every address was good. It replaces the list, so a second
         // trusted_proxies line does not add to the first.
         s.hall.trusted_proxies = std::move(proxies);
         return true;
       }},
      {"max_connections", Where::file_only, Value::shown, Whole(&ServerSettings::max_connections, std::size_t{1}, std::size_t{100000})},
      {"max_connections_per_address", Where::file_only, Value::shown,
       Whole(&ServerSettings::max_connections_per_address, std::size_t{0}, std::size_t{100000})},
      {"http_threads", Where::file_only, Value::shown, Whole(&ServerSettings::http_threads, std::size_t{1}, std::size_t{256})},
      {"read_seconds", Where::file_only, Value::shown, Seconds(&ServerSettings::read_limit)},
      {"write_seconds", Where::file_only, Value::shown, Seconds(&ServerSettings::write_limit)},
      {"max_url_bytes", Where::file_only, Value::shown, Whole(&ServerSettings::max_url_bytes, std::size_t{256}, std::size_t{1} << 20)},
      {"max_field_bytes", Where::file_only, Value::shown, Whole(&ServerSettings::max_field_bytes, std::size_t{256}, std::size_t{1} << 20)},
      {"max_field_count", Where::file_only, Value::shown, Whole(&ServerSettings::max_field_count, std::size_t{8}, std::size_t{1000})},
      {"metrics", Where::file_only, Value::shown, OnOff([](ServerSettings& s) -> bool& { return s.hall.metrics; })},
      {"log_addresses", Where::file_only, Value::shown, OnOff([](ServerSettings& s) -> bool& { return s.log_addresses; })},
      {"verify_cpu_seconds", Where::file_only, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         if (ParseWhole<int>(v, 1, 3600, s.hall.limits.cpu_seconds)) return true;
         why = "is not a whole number from 1 to 3600";
         return false;
       }},
      {"verify_memory_mb", Where::file_only, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         std::size_t mb = 0;
         if (!ParseWhole<std::size_t>(v, 16, 65536, mb)) {
           why = "is not a whole number from 16 to 65536";
           return false;
         }
         // Megabytes of 2^20 bytes: 16 becomes 16777216.
         s.hall.limits.memory_bytes = mb << 20;
         return true;
       }},
      {"verify_wall_seconds", Where::file_only, Value::shown,
       [](ServerSettings& s, const std::string& v, std::string& why) {
         int seconds = 0;
         if (!ParseWhole<int>(v, 1, 3600, seconds)) {
           why = "is not a whole number from 1 to 3600";
           return false;
         }
         // At most 3600 * 1000 = 3600000, well within an int.
         s.hall.limits.wall_ms = seconds * 1000;
         return true;
       }},
  };
  return keys;
}

const Key* FindKey(const std::string& name) {
  for (const Key& key : Keys())
    if (name == key.name) return &key;
  return nullptr;
}

bool Apply(const Key& key, ServerSettings& s, const std::string& value, std::string& why) {
  return key.set(s, value, why);
}

// Settings go straight into `settings` as their lines are read, so after false those before the
// bad line are already changed. Every key is allowed here, whatever its `given` says, and a name
// given twice keeps the later value.
bool ReadSettingsFile(const std::string& path, ServerSettings& settings, std::string& error) {
  std::string first_error;  // the first bad line
  int result = settings_file::ParseFile(path, [&](int line, const char* section, const char* name, const char* value) {
    // The callback has no way to stop the parser, so the lines after the first bad one are passed
    // over here.
    if (!first_error.empty()) return;
    std::string at = path + ":" + std::to_string(line) + ": ";
    const Key* key = FindKey(name);
    // The order matters: an unknown key and a missing value must both be ruled out before Apply,
    // which dereferences the one and makes a string of the other.
    if (section && *section) {
      first_error = at + "[" + section + "]: the settings file has no sections";
    } else if (!key) {
      first_error = at + name + ": no such setting";
    } else if (!value) {
      first_error = at + name + ": has no value (name = value)";
    } else {
      std::string why;
      if (!Apply(*key, settings, value, why)) first_error = at + name + ": " + why;
    }
  });
  // -1 is taken as a failure with the file itself, explained by errno; any other result but 0 is
  // the number of a line the parser could not read.
  if (result == -1) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  if (!first_error.empty()) {
    error = first_error;
    return false;
  }
  if (result != 0) {
    error = path + ":" + std::to_string(result) + ": cannot read this line";
    return false;
  }
  return true;
}

// Makes one level only, so the parent must exist. It tries mkdir first and asks afterwards, so a
// folder made by another process at the same moment counts as success. A folder that was there
// already keeps its own mode; 0700 is for new ones.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  struct stat st {};
  return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string DefaultDatabase(std::string& error) {
  std::string data;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // The XDG rules: a relative XDG_DATA_HOME is to be ignored.
  if (xdg && xdg[0] == '/') {
    data = xdg;
  } else if (home && home[0] == '/') {
    // Each level is made in turn, as mkdir makes no parents: a HOME of /home/u ends as
    // "sqlite:/home/u/.local/share/floksi-hall/hall.db".
    data = std::string(home) + "/.local";
    MakeFolder(data);
    data += "/share";
  } else {
    error = "no XDG_DATA_HOME nor HOME to keep the database in: name it with --db=sqlite:PATH";
    return "";
  }
  // The result is not looked at: if this folder is missing, making the one inside it fails below
  // and gives the error.
  MakeFolder(data);
  std::string folder = data + "/floksi-hall";
  if (!MakeFolder(folder)) {
    error = folder + ": " + std::strerror(errno);
    return "";
  }
  return "sqlite:" + folder + "/hall.db";
}

bool ReadServerSettings(int argc, char** argv, ServerSettings& settings, CommandLine& line,
                        std::string& error) {
  // An option whose name is known but whose value waits until the file has been read.
  struct Given {
    std::string arg;
    const Key* key;
    std::string value;
  };
  std::vector<Given> given;
  std::optional<std::string> settings_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // The loop goes on after --help and --version, so an unknown option beside them is still an
    // error.
    if (arg == "--help" || arg == "-h") {
      line.help = true;
      continue;
    }
    if (arg == "--version") {
      line.version = true;
      continue;
    }
    // The first equals sign ends the name, so a value may hold more of them, as a database's URL
    // can.
    std::size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) {
      error = arg + ": not an option (see --help)";
      return false;
    }
    // The leading dashes guarantee that eq is at least 2. In "--workers=4" eq is 9, and the 7
    // characters from 2 on are "workers".
    std::string name = arg.substr(2, eq - 2);
    std::string value = arg.substr(eq + 1);
    if (name == "settings") {
      settings_file = value;
      continue;
    }
    const Key* key = FindKey(name);
    // A setting meant for the file alone is refused like an unknown one, and the message leaves
    // out the value, which may be a secret.
    if (!key || key->given != Where::file_or_command_line) {
      error = "--" + name + ": no such option (see --help)";
      return false;
    }
    given.push_back({arg, key, value});
  }
  // Nothing has been applied yet: the file stays unread and the values given beside --help are not
  // checked.
  if (line.help || line.version) return true;

  // Set before the file and the options, so that either can override it. hardware_concurrency may
  // give 0 when the count is not known, hence the floor of 1.
  settings.hall.workers = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  if (settings_file && !ReadSettingsFile(*settings_file, settings, error)) return false;
  for (const Given& g : given) {
    std::string why;
    if (!Apply(*g.key, settings, g.value, why)) {
      error = (g.key->value == Value::secret ? "--" + std::string(g.key->name) : g.arg) + ": " + why;
      return false;
    }
  }
  // 0 stands for "not set": the file accepts only 1 to 256 for http_threads, so it cannot ask for
  // 0 itself.
  if (settings.http_threads == 0)
    settings.http_threads = std::max(2u, std::thread::hardware_concurrency());
  return true;
}

// Names and defaults are written out by hand here: a change to Keys or to the defaults in
// ServerSettings needs the same change in this text.
std::string HelpText() {
  return "Usage: floksi-hall [--db=sqlite:PATH] [--listen=ADDR:PORT] [--workers=N]\n"
         "                   [--settings=FILE] [--replays=DIR] [--page=DIR]\n"
         "The hall of fame: takes the replays of records, plays each one and lists\n"
         "only what the game would have given.\n"
         "\n"
         "  --db=sqlite:PATH    the database (default $XDG_DATA_HOME/floksi-hall/hall.db;\n"
         "                      or postgresql://...)\n"
         "  --listen=ADDR:PORT  where to listen (default 127.0.0.1:8866; port 0: any free)\n"
         "  --workers=N         replays verified at once (default one a core)\n"
         "  --settings=FILE     lines `name = value`: db, listen, workers, replays, page,\n"
         "                      moderator_token, moderator_tokens, queue_bound, trusted_proxies,\n"
         "                      max_connections, max_connections_per_address,\n"
         "                      http_threads, read_seconds,\n"
         "                      write_seconds, max_url_bytes, max_field_bytes,\n"
         "                      max_field_count, verify_cpu_seconds, verify_memory_mb,\n"
         "                      verify_wall_seconds, metrics, log_addresses\n"
         "                      (the command line wins over the file)\n"
         "  --replays=DIR       keep the replays' files in DIR (default: in the database)\n"
         "  --page=DIR          the game's page, served under /play/\n"
         "  --help, --version\n"
         "\n"
         "Commands (backup and check read the hall's --db, --replays and --settings):\n"
         "  floksi-hall backup --to=FILE [--to-replays=DIR]\n"
         "                      a consistent copy of the hall while it runs\n"
         "  floksi-hall check   reads the database through and counts its replays\n"
         "  floksi-hall copy --from=DB --to=DB [--from-replays=DIR] [--to-replays=DIR]\n"
         "                      every replay of one hall's database into another's\n";
}

}  // namespace hall
