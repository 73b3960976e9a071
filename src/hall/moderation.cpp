// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/moderation.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cctype>
#include <charconv>
#include <ctime>
#include <set>

#include "hall/pages.h"
#include "hall/submission.h"
#include "hall/tables.h"

namespace hall {
namespace {

// The result is the 32 raw bytes, not hex, and may hold zero bytes, so it must be handled by its
// size and never as a C string.
std::string Sha256(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

// HMAC-SHA256 as 64 lowercase hex digits. Each byte gives its high half first: 0xa7 becomes "a7".
std::string HmacHex(const std::string& key, std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// The scheme's name in any case, then white space, then what it carries.
std::optional<std::string> Credentials(const std::string& authorization, std::string_view scheme) {
  // The length is tested first so that the index just past the scheme is in range. The white space
  // there keeps "Bearerx" from passing as "Bearer".
  if (authorization.size() <= scheme.size() || !IsSpace(authorization[scheme.size()])) return std::nullopt;
  // Only the header's letters are lowered, so `scheme` must be passed in lowercase or nothing
  // matches.
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != scheme[i]) return std::nullopt;
  std::string_view rest = std::string_view(authorization).substr(scheme.size());
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  // "Bearer " with nothing after it gives an empty string, not nullopt. White space at the end
  // stays in the result.
  return std::string(rest);
}

std::optional<std::string> Base64Decoded(std::string_view text) {
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    // Padding has been stripped from the end by now, so a '=' further in is refused here, as are a
    // line break and the '-' and '_' of the URL alphabet.
    if (v < 0) return std::nullopt;
    // Only the low `count` bits are still to be written out. Older ones are shifted off the top,
    // which is well defined because the type is unsigned.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    // "TWE=" loses its '='. After 'T' and 'W' there are 12 bits: 'M' goes out and 4 stay. 'E'
    // makes 10: 'a' goes out, and the 2 left over are dropped.
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xff);
    }
  }
  if (count >= 6) return std::nullopt;  // a lone sixth of a byte is no base64
  return out;
}

// A form's name or value; one with a bad escape, which no browser sends, is
// taken as it came.
std::string FormDecoded(std::string_view text) { return Decode(text).value_or(std::string(text)); }

std::string WhenText(std::int64_t ms) { return UtcText(ms, "%Y-%m-%d %H:%M UTC"); }

// With no default in the switch, a compiler that checks enum switches can point out a state added
// later without a title.
const char* StateTitle(QueueState state) {
  switch (state) {
    case QueueState::held: return "Ждут модератора";
    case QueueState::listed: return "В таблицах";
    case QueueState::hidden: return "Скрытые";
  }
  return "";
}

}  // namespace

// Keeping ':' and white space out of names is what lets ParseModeratorTokens split its text on
// them, and FormToken use a line break as its separator.
bool IsModeratorName(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  // The cast matters: std::isalnum is undefined for a negative char, which a byte above 127 can
  // be.
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

bool ParseModeratorTokens(const std::string& text, std::vector<std::pair<std::string, std::string>>& named,
                          std::string& why) {
  // Pairs gather here and reach `named` only when the whole text is right, so after a failure the
  // caller's list is as it was.
  std::vector<std::pair<std::string, std::string>> found;
  std::set<std::string> names;
  std::set<std::string> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    if (IsSpace(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && !IsSpace(text[end])) ++end;
    const std::string item = text.substr(at, end - at);
    at = end;
    // The first colon divides the item, so a token may have colons of its own. Without any colon
    // `name` is the whole item, which the next test refuses.
    const std::size_t colon = item.find(':');
    const std::string name = item.substr(0, colon);
    if (colon == std::string::npos || !IsModeratorName(name)) {
      // The item is not quoted: with its colon forgotten, it could be a bare token.
      why = "is not NAME:TOKEN ... (a name of letters, digits, '-', '_', '.')";
      return false;
    }
    const std::string token = item.substr(colon + 1);
    // A short token can be guessed by anyone who can send requests.
    if (token.size() < 16) {
      why = "has a token shorter than 16 characters (" + name + ")";
      return false;
    }
    if (!names.insert(name).second) {
      why = "names " + name + " twice";
      return false;
    }
    // Who can give only one name for a token, so a shared one would put one moderator's deeds
    // under another's name.
    if (!tokens.insert(token).second) {
      why = "gives one token to two names (" + name + ")";
      return false;
    }
    found.emplace_back(name, token);
  }
  // Reached when the text is empty or only spaces and tabs.
  if (found.empty()) {
    why = "is empty";
    return false;
  }
  named = std::move(found);
  return true;
}

Moderators::Moderators(const std::string& single, const std::vector<std::pair<std::string, std::string>>& named) {
  // An unset single token must add no digest: the digest of an empty string would match an empty
  // token given to Who.
  if (!single.empty()) digests_.emplace_back("moderator", Sha256(single));
  for (const auto& [name, token] : named) digests_.emplace_back(name, Sha256(token));
}

std::optional<std::string> Moderators::Who(std::string_view token) const {
  // Every digest is compared, whichever matches: the time taken says
  // nothing of which one did.
  const std::string given = Sha256(token);
  // Points into `digests_`, and the name is copied out on return. Were two digests equal, the
  // later entry would win, as the loop does not stop at a match.
  const std::string* who = nullptr;
  for (const auto& [name, digest] : digests_)
    if (CRYPTO_memcmp(given.data(), digest.data(), given.size()) == 0) who = &name;
  if (who == nullptr) return std::nullopt;
  return *who;
}

std::optional<std::string> BearerToken(const std::string& authorization) {
  return Credentials(authorization, "bearer");
}

std::optional<std::string> BasicPassword(const std::string& authorization) {
  std::optional<std::string> encoded = Credentials(authorization, "basic");
  if (!encoded) return std::nullopt;
  std::optional<std::string> pair = Base64Decoded(*encoded);
  if (!pair) return std::nullopt;
  // The first colon ends the user's name, which is ignored, so the password may contain colons:
  // "x:ab:cd" gives "ab:cd".
  const std::size_t colon = pair->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return pair->substr(colon + 1);
}

// These are the words ParseQueueAsk accepts for `state`, and the page builds its links and forms
// from them, so the two must change together.
const char* QueueStateName(QueueState state) {
  switch (state) {
    case QueueState::held: return "held";
    case QueueState::listed: return "listed";
    case QueueState::hidden: return "hidden";
  }
  return "";
}

// Each pass cuts one pair off the front of `query`. An empty query gives the defaults; the first
// bad pair ends the parsing with `error` set.
std::optional<QueueAsk> ParseQueueAsk(std::string_view query, std::string& error) {
  QueueAsk ask;
  std::set<std::string> seen;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Stray ampersands, as in "state=held&&limit=5", are passed over.
    if (pair.empty()) continue;
    const std::size_t eq = pair.find('=');
    // The key is compared as sent and only the value is decoded, so a key with an escape in it is
    // refused as unknown.
    const std::string key(pair.substr(0, eq));
    const std::string value = eq == std::string_view::npos ? "" : FormDecoded(pair.substr(eq + 1));
    if (!seen.insert(key).second) {
      error = "a parameter is given twice";
      return std::nullopt;
    }
    if (key == "state") {
      if (value == "held")
        ask.state = QueueState::held;
      else if (value == "listed")
        ask.state = QueueState::listed;
      else if (value == "hidden")
        ask.state = QueueState::hidden;
      else {
        error = "state is held, listed or hidden";
        return std::nullopt;
      }
    } else if (key == "limit") {
      int limit = 0;
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), limit);
      // The number must take up the whole value: "50x" stops short of the end, "+5" and an empty
      // value do not parse, an overflow sets `ec`, and 0 and 201 are out of range.
      if (ec != std::errc() || end != value.data() + value.size() || limit < 1 || limit > kMostQueueRows) {
        error = "limit is a whole number from 1 to " + std::to_string(kMostQueueRows);
        return std::nullopt;
      }
      ask.limit = limit;
    } else if (key == "after") {
      if (!IsReplayId(value)) {
        error = "after is an entry's id";
        return std::nullopt;
      }
      ask.after = value;
    } else {
      error = "only state, limit and after are asked for here";
      return std::nullopt;
    }
  }
  return ask;
}

// One sender gives the same key for as long as the secret stays, so entries can be matched without
// showing the address. The "sender" prefix keeps these HMACs apart from FormToken's under the same
// secret.
std::string SenderKey(const std::string& secret, const std::string& sender) {
  return HmacHex(secret, "sender\n" + sender).substr(0, 16);
}

// Nothing is stored: the same secret, name and token give the same value again, to be compared
// with what a form sends. Changing any of the three makes forms already served stop matching.
std::string FormToken(const std::string& secret, const std::string& moderator, std::string_view token) {
  return HmacHex(secret, "moderation form\n" + moderator + "\n" + Sha256(token));
}

// The sizes must be compared first, as CRYPTO_memcmp would read past the end of the shorter text.
bool SameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The names are looked up in lowercase, so the map's keys must be lowercase. A header that is
// absent decides nothing: with neither of the two sent the answer is true.
bool FromOwnSite(const std::map<std::string, std::string>& headers) {
  if (auto site = headers.find("sec-fetch-site"); site != headers.end() && site->second != "same-origin") return false;
  if (auto origin = headers.find("origin"); origin != headers.end()) {
    auto host = headers.find("host");
    if (host == headers.end() || host->second.empty()) return false;
    return origin->second == "https://" + host->second || origin->second == "http://" + host->second;
  }
  return true;
}

std::map<std::string, std::string> FormFields(std::string_view body) {
  std::map<std::string, std::string> fields;
  while (!body.empty()) {
    const std::size_t amp = body.find('&');
    std::string_view pair = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // A piece without '=' is dropped here, whereas ParseQueueAsk takes it as a key with an empty
    // value.
    if (eq == std::string_view::npos) continue;
    // try_emplace leaves a name already present alone, which is how the first of two wins. Names
    // are compared after decoding.
    fields.try_emplace(FormDecoded(pair.substr(0, eq)), FormDecoded(pair.substr(eq + 1)));
  }
  return fields;
}

nlohmann::ordered_json QueuedJson(const QueuedEntry& queued, const std::string& received) {
  const Entry& e = queued.entry;
  nlohmann::ordered_json j = {{"id", e.id}, {"state", e.state}, {"received", received}};
  if (!e.verdict.reason.empty()) j["reason"] = e.verdict.reason;
  // With exceptions turned off, facts that do not parse give a discarded value, which is no
  // object: the entry is still returned, without `outcome` and `facts`.
  nlohmann::ordered_json facts = nlohmann::ordered_json::parse(e.verdict.facts, nullptr, false);
  if (facts.is_object()) {
    nlohmann::ordered_json outcome = nlohmann::ordered_json::object();
    // The order of this list is the order in `outcome`, since ordered_json keeps insertion order.
    // Absent facts are left out, not given as null.
    for (const char* name : {"game", "rank", "debut", "score", "time", "rows", "name", "date", "rules", "version"})
      if (facts.contains(name)) outcome[name] = facts[name];
    j["outcome"] = outcome;
    // All the verifier found in the replay: what a moderator judges it by
    // (the name as the player gave it, even when the tables show "Аноним").
    j["facts"] = facts;
  }
  if (!e.verdict.trust.empty()) j["trust"] = e.verdict.trust;
  if (!e.verdict.witness_reason.empty()) j["witness_reason"] = e.verdict.witness_reason;
  if (e.hidden) j["hidden"] = true;
  if (e.anonymised) j["anonymised"] = true;
  j["sender"] = queued.sender;
  return j;
}

// Names, reasons, trust and senders are escaped on their way into the HTML. Entry ids and
// `form_token` go in as they are, so they must hold no characters that HTML treats specially.
std::string ModerationPage(const ModerationView& view) {
  std::string html = PageHead("floksi: модерация");
  html += "<nav class=\"tabs\">";
  for (QueueState s : {QueueState::held, QueueState::listed, QueueState::hidden}) {
    if (s == view.ask.state)
      html += std::string("<b>") + StateTitle(s) + "</b>";
    else
      html += std::string("<a href=\"/moderation?state=") + QueueStateName(s) + "\">" + StateTitle(s) + "</a>";
  }
  html += "<a href=\"/\">К таблицам</a></nav>\n<p class=\"trust\">Модератор: " + HtmlEscape(view.moderator) + "</p>\n";
  if (view.entries.empty()) html += "<p>Здесь никого.</p>\n";
  for (const QueuedEntry& q : view.entries) {
    const Entry& e = q.entry;
    auto facts = nlohmann::json::parse(e.verdict.facts, nullptr, false);
    // A string comes back without its quotes, any other value as its JSON text (3 as "3"), and a
    // missing one as empty.
    auto text = [&](const char* name) {
      if (!facts.is_object()) return std::string();
      auto f = facts.find(name);
      if (f == facts.end()) return std::string();
      return f->is_string() ? f->get<std::string>() : f->dump();
    };
    // A fact that is missing or not an integer counts as 0, so an entry with unreadable facts
    // still gets its row.
    auto number = [&](const char* name) -> std::int64_t {
      if (!facts.is_object()) return 0;
      auto f = facts.find(name);
      return f != facts.end() && f->is_number_integer() ? f->get<std::int64_t>() : 0;
    };
    // Anything but the speed game, missing facts included, is shown by its score.
    const bool speed = text("game") == GameOf(Game::speed).name;
    html += "<section class=\"entry\"><h1>" + HtmlEscape(text("name")) + "</h1>\n<table>\n";
    html += "<tr><th>Игра</th><td>" + std::string(speed ? "на скорость " + TimeText(number("time"))
                                                        : "на счет " + ScoreText(number("score"))) +
            "</td></tr>\n";
    if (!e.verdict.reason.empty()) html += "<tr><th>Причина</th><td>" + HtmlEscape(e.verdict.reason) + "</td></tr>\n";
    html += "<tr><th>Доверие</th><td>" + HtmlEscape(e.verdict.trust) + "</td></tr>\n";
    html += "<tr><th>Пришло</th><td>" + WhenText(e.received_ms) + "</td></tr>\n";
    html += "<tr><th>Отправитель</th><td>" + HtmlEscape(q.sender.empty() ? "?" : q.sender) + "</td></tr>\n";
    if (e.anonymised) html += "<tr><th>Имя</th><td>скрыто</td></tr>\n";
    html += "</table>\n<p><a href=\"/play/?replay=/api/replays/" + e.id + "/file\">Смотреть повтор</a> · <a href=\"/replay/" +
            e.id + "\">Страница записи</a></p>\n";
    // One form, one button for each action: the reason typed once goes
    // with whichever is pressed.
    html += "<form method=\"post\" action=\"/moderation/" + e.id + "\">"
            "<input type=\"hidden\" name=\"csrf\" value=\"" + view.form_token + "\">"
            "<input type=\"hidden\" name=\"state\" value=\"" + QueueStateName(view.ask.state) + "\">"
            "<input type=\"text\" name=\"why\" maxlength=\"500\" placeholder=\"Почему\" aria-label=\"Почему\">";
    // The buttons follow the entry's state: a held one that is not hidden has release and hide, a
    // hidden one has neither, and anonymise shows until it has been done.
    if (e.state == "held" && !e.hidden)
      html += "<button name=\"action\" value=\"release\">Выпустить</button>";
    if (!e.hidden) html += "<button name=\"action\" value=\"hide\">Скрыть</button>";
    if (!e.anonymised) html += "<button name=\"action\" value=\"anonymise\">Анонимизировать</button>";
    html += "</form></section>\n";
  }
  // The last entry shown becomes the `after` of the next page. The emptiness test guards back(),
  // which is undefined on an empty vector.
  if (view.more && !view.entries.empty())
    html += std::string("<p><a href=\"/moderation?state=") + QueueStateName(view.ask.state) +
            "&amp;after=" + view.entries.back().entry.id + "\">Дальше</a></p>\n";
  return html + "</body></html>\n";
}

}  // namespace hall
