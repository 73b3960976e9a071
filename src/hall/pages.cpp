// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/pages.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace hall {
namespace {

// The one style of the pages. The policy allows it by its hash, so that no
// other style, and no script at all, can run in them. Text is 16 px (a
// phone zooms in on less), every link and button 44 px high at least, so
// that a thumb finds it. On a narrow screen the two tables are one at a
// time, the other a tab away (#speed, #score: :target, no script), and each
// entry's row wraps: place, name and result, then its date and trust.
constexpr std::string_view kStyle =
    "body{--pad:1em;font:16px/1.5 monospace;background:#000;color:#5ff;margin:0;"
    "padding:0 var(--pad) var(--pad)}a{color:#f5f}"
    "a,button,.tabs b{display:inline-flex;align-items:center;min-height:44px;min-width:44px}"
    "h1{color:#fff;font-size:1.3em;margin:.4em 0}"
    "nav{display:flex;flex-wrap:wrap;column-gap:1.5em}"
    ".tables{display:flex;gap:1em 3em;flex-wrap:wrap}.games{display:none}"
    "table{border-collapse:collapse}td,th{padding:0 .6em 0 0;text-align:left;white-space:pre}"
    "thead th{color:#aaa;font-weight:normal}.trust{color:#aaa}"
    ".viewer{display:block;width:100%;border:0;margin-bottom:1em;"
    "height:min(calc(100vh - 60px),calc((100vw - 2*var(--pad))*3/4 + 88px))}"
    "@media (pointer:coarse){.viewer{"
    "height:min(calc(100vh - 60px),calc((100vw - 2*var(--pad))*3/4 + 172px))}}"
    ".facts th{color:#aaa;font-weight:normal;white-space:normal}"
    ".facts td{white-space:normal;overflow-wrap:anywhere}"
    ".entry{border-top:1px solid #555;margin-top:1em}"
    "form input[type=text]{display:block;width:100%;box-sizing:border-box;margin:.4em 0}"
    "button,input{font:inherit;padding:.5em .8em;margin:0 .4em .4em 0}"
    "@media (max-width:40em){body{--pad:.5em}"
    ".viewer{height:min(calc(100vh - 60px),calc((100vw - 1em)*3/4 + 184px))}"
    ".games{display:flex}"
    ".tables:has(:target) section:not(:target),.tables:not(:has(:target)) #score{display:none}"
    "main:not(:has(#score:target)) .games a[href='#speed'],"
    "main:has(#score:target) .games a[href='#score']{color:#fff;text-decoration:none}"
    ".tables thead{position:absolute;width:1px;height:1px;overflow:hidden;"
    "clip-path:inset(50%)}"
    ".tables tr{display:flex;flex-wrap:wrap;column-gap:.6em;border-top:1px solid #333}"
    ".tables td{padding:0}"
    ".tables td:first-child{flex:0 0 2ch;text-align:right;align-self:center}"
    ".tables td:nth-child(2){flex:1 1 calc(100% - 10ch - 1.2em);min-width:0;"
    "white-space:pre-wrap;overflow-wrap:anywhere}.tables td:nth-child(3){align-self:center}"
    ".tables td:nth-child(4){margin-left:calc(2ch + .6em)}.tables td.trust{margin-left:auto}"
    ".tables td[colspan]{flex:1 1 auto;text-align:left}}";

// Shown only where the browser runs no script (<noscript>): the replay's
// frame, which would be a black box, goes.
constexpr std::string_view kNoScriptStyle = ".viewer{display:none}";

// The SHA-256 of `text` in base64, the form a policy's hash source takes. A browser hashes the
// exact content of a style element, so what is hashed here and what is written into the page must
// stay the same bytes.
std::string HashOf(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  // Base64 writes 4 characters for every 3 bytes begun, and EVP_EncodeBlock adds a NUL that its
  // returned length leaves out: a digest of 32 bytes gives 44 characters.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length));
}

// The policy's sources: the two styles by their hashes, and the hall itself
// to connect to. No script runs to connect, but tools that judge a page (an
// audit of how it is found) fetch its robots.txt under the page's policy.
std::string Sources() {
  return "style-src 'sha256-" + HashOf(kStyle) + "' 'sha256-" + HashOf(kNoScriptStyle) +
         "'; connect-src 'self'";
}

// Leaves the body open for the caller to fill and close. The title is escaped here, but
// `description` goes into its attribute as it is, so it must be fixed text without quotes or
// markup. Nothing may be added around kStyle inside its element, not even a line break, or its
// hash no longer matches and the browser drops the style.
std::string Head(const std::string& title, const char* description = nullptr) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + HtmlEscape(title) + "</title>" +
         (description ? std::string("<meta name=\"description\" content=\"") + description + "\">"
                      : std::string()) +
         "<style>" + std::string(kStyle) + "</style></head><body>\n";
}
// A word not known here gives an empty text, so the table's cell stays blank. TableHtml writes the
// result unescaped: keep these texts free of markup.
const char* TrustText(const std::string& trust) {
  if (trust == "witnessed") return "засвидетельствовано";
  if (trust == "verified") return "проверено";
  return "";
}

// As with TrustText, an unknown state gives an empty text and never the stored word itself.
const char* StateText(const std::string& state) {
  if (state == "queued") return "ждёт проверки";
  if (state == "verifying") return "проверяется";
  if (state == "listed") return "в таблице";
  if (state == "held") return "ждёт модератора";
  if (state == "refused") return "отвергнуто";
  if (state == "copy") return "копия другой записи";
  return "";
}

const char* PeriodTitle(Period period) { return PeriodOf(period).title; }

// Both the tables and the entry's page take names through here, so an anonymised entry loses its
// name in both. The result is still unescaped.
std::string ShownName(const std::string& name, bool anonymised) {
  return anonymised ? kAnonymousName : name;
}

// One game's table, its head named for the screen readers (and shown on a
// wide screen); `id` is its tab's target.
std::string TableHtml(const char* id, const char* title, Game game, const std::vector<TableRow>& rows) {
  std::string html = std::string("<section id=\"") + id + "\"><h1>" + title +
                     "</h1><table>\n<thead><tr><th scope=\"col\">Место</th><th scope=\"col\">Имя</th>"
                     "<th scope=\"col\">" + (game == Game::speed ? "Время" : "Очки") +
                     "</th><th scope=\"col\">Дата</th><th scope=\"col\">Доверие</th></tr></thead>\n<tbody>\n";
  // Places are counted from the order of `rows`, which the caller must have sorted best first;
  // equal results still get successive places.
  int place = 0;
  for (const TableRow& row : rows) {
    ++place;
    html += "<tr><td>" + std::to_string(place) + "</td><td><a href=\"/replay/" + row.id + "\">" +
            HtmlEscape(ShownName(row.name, row.anonymised)) + "</a></td><td>" +
            (game == Game::speed ? TimeText(row.value) : ScoreText(row.value)) + "</td><td>" +
            HtmlEscape(row.date) + "</td><td class=\"trust\">" + TrustText(row.trust) + "</td></tr>\n";
  }
  // The cell spans all five columns of the head; a column added there changes this number too. The
  // narrow layout in kStyle finds this cell by its colspan.
  if (rows.empty()) html += "<tr><td colspan=\"5\">пока никого</td></tr>\n";
  return html + "</tbody></table></section>\n";
}

// Escapes the value itself, so callers pass raw text: escaped beforehand, an & would show as
// "&amp;". The label is written as it is.
std::string Fact(const char* label, const std::string& value) {
  return "<tr><th scope=\"row\">" + std::string(label) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
}

}  // namespace

// Decodes one UTF-8 sequence at a time, judges the code point it stands for, then copies the
// sequence whole or writes one U+FFFD in its place.
std::string ShownText(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Stays 0 for a byte that cannot begin a sequence: a stray continuation byte (0x80 to 0xBF),
    // 0xC0, 0xC1, or 0xF5 and above.
    std::size_t length = 0;
    char32_t point = 0;
    if (c < 0x80) {
      length = 1;
      point = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      point = c & 0x07;
    }
    // A sequence cut off by the end of the text fails here, before the loop could read past it.
    bool good = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; good && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits: for D1 8F the first byte leaves 0x11, and 0x11 << 6
      // | 0x0F is U+044F, "я".
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16's surrogates and what is past U+10FFFF are no UTF-8.
    good = good && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF)) &&
           !(point >= 0xD800 && point <= 0xDFFF);
    // Tested on the decoded point and not on bytes, since the controls from U+0080 to U+009F take
    // two bytes in UTF-8, while the same byte values occur inside ordinary letters.
    const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    const bool direction = point == 0x061C || point == 0x200E || point == 0x200F ||
                           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
                           point == 0x2028 || point == 0x2029;
    // Must come before the control test, as the point of a broken sequence means nothing. Only one
    // byte is skipped, so a good character after a broken start survives: D0 followed by "A" gives
    // U+FFFD and then "A".
    if (!good) {
      out += kReplacement;
      ++i;
      continue;
    }
    if (control || direction)
      out += kReplacement;
    else
      out.append(text.substr(i, length));
    i += length;
  }
  return out;
}

// Cleans first, then escapes byte by byte. That cannot split a character, because the bytes of a
// multi-byte UTF-8 sequence are all 0x80 or above and never equal one of the five escaped here. A
// single pass also keeps the & of an entity just written from being escaped again.
std::string HtmlEscape(std::string_view raw) {
  const std::string text = ShownText(raw);
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string PageHead(const std::string& title) { return Head(title); }

// Built on the first call and kept, since the styles it hashes are constants. It differs from
// PagePolicy in form-action alone; a change to the other directives belongs in both.
const std::string& FormPagePolicy() {
  static const std::string policy = "default-src 'none'; " + Sources() +
                                    "; frame-src 'self'; base-uri 'none'; form-action 'self'; "
                                    "frame-ancestors 'none'";
  return policy;
}

// base-uri, form-action and frame-ancestors do not fall back to default-src, so each is spelled
// out. frame-src 'self' is what lets ReplayPage's player load.
const std::string& PagePolicy() {
  static const std::string policy = "default-src 'none'; " + Sources() +
                                    "; frame-src 'self'; base-uri 'none'; form-action 'none'; "
                                    "frame-ancestors 'none'";
  return policy;
}

std::string FrontPage(Period period, const std::vector<TableRow>& speed, const std::vector<TableRow>& score) {
  std::string html = Head("floksi: рекордсмены",
                          "Зал славы floksi: лучшие игры на скорость и на счёт за всё время, год, месяц и "
                          "неделю, каждая проверена по её повтору, и сами повторы.");
  html += "<header><nav class=\"tabs\" aria-label=\"Периоды\">";
  for (const PeriodRow& row : kPeriods) {
    const Period p = row.period;
    // The period being shown is plain bold text, not a link; kStyle gives it the same tab size as
    // the links.
    if (p == period)
      html += std::string("<b>") + PeriodTitle(p) + "</b>";
    else
      html += std::string("<a href=\"/?period=") + PeriodName(p) + "\">" + PeriodTitle(p) + "</a>";
  }
  html += "<a href=\"/play/\">Играть</a></nav></header>\n<main>\n"
          "<nav class=\"games\" aria-label=\"Таблицы\"><a href=\"#speed\">По времени</a>"
          "<a href=\"#score\">По очкам</a></nav>\n<div class=\"tables\">\n";
  // The names double as the sections' ids, so they must match the #speed and #score of the links
  // above and of kStyle's selectors.
  html += TableHtml(GameName(Game::speed), "Рекордсмены по времени", Game::speed, speed);
  html += TableHtml(GameName(Game::score), "Рекордсмены по очкам", Game::score, score);
  return html + "</div>\n</main>\n</body></html>\n";
}

// Has three ways out: a hidden entry shows only a notice, a copy only its state and a link to the
// entry it copies, and the rest the full table of facts.
std::string ReplayPage(const Entry& entry, std::optional<int> place, bool released) {
  std::string html = Head("floksi: повтор", "Повтор рекорда floksi, как он был сыгран: его имя, результат, "
                                            "проверка зала и сама игра.");
  html += "<header><nav class=\"tabs\"><a href=\"/\">← К таблицам</a></nav></header>\n<main>\n";
  // Returns what has been built up to the call with the closing tags added, so it must be the last
  // step of each way out.
  const auto end = [&html]() { return html + "</main>\n</body></html>\n"; };
  // Checked before anything else is written, so that a hidden entry gives away neither its state
  // nor its name nor its replay.
  if (entry.hidden) {
    html += "<p>Эта запись скрыта модератором.</p>\n";
    return end();
  }
  // Only these two states get the player and the verifier's facts; a queued or refused entry shows
  // its state without them.
  const bool judged = entry.state == "listed" || entry.state == "held";
  // The replay first, as large as the screen allows (the frame's page makes
  // the picture fit it), and its facts below.
  if (judged) {
    const std::string file = "/api/replays/" + entry.id + "/file";
    // The policy covers the style inside noscript as well: its text must remain exactly
    // kNoScriptStyle, whose hash Sources lists.
    html += "<iframe src=\"/play/?replay=" + file + "\" class=\"viewer\" title=\"Повтор\"></iframe>\n"
            "<noscript><style>" + std::string(kNoScriptStyle) +
            "</style><p>Чтобы смотреть повтор, нужен JavaScript; без него можно <a href=\"" + file +
            "\" download=\"" + entry.id + ".replay\">скачать файл повтора</a>.</p></noscript>\n";
  }
  html += "<table class=\"facts\">\n";
  html += Fact("Состояние", StateText(entry.state));
  if (entry.state == "copy") {
    html += "<tr><th scope=\"row\">Запись</th><td><a href=\"/replay/" + HtmlEscape(entry.copy_of) + "\">" +
            HtmlEscape(entry.copy_of) + "</a></td></tr>\n</table>\n";
    return end();
  }
  if (judged && entry.has_verdict) {
    // With exceptions turned off, malformed JSON comes back as a discarded value, which is no
    // object: the rows taken from the facts are then left out, and the trust below is still shown.
    auto facts = nlohmann::json::parse(entry.verdict.facts, nullptr, false);
    if (facts.is_object()) {
      // A missing fact gives an empty text. A string is taken bare, because dump() would keep its
      // JSON quotes; a number such as 1200 is dumped as "1200".
      auto text = [&](const char* name) {
        auto f = facts.find(name);
        if (f == facts.end()) return std::string();
        return f->is_string() ? f->get<std::string>() : f->dump();
      };
      // A fact that is missing or not a whole number counts as 0.
      auto number = [&](const char* name) -> std::int64_t {
        auto f = facts.find(name);
        return f != facts.end() && f->is_number_integer() ? f->get<std::int64_t>() : 0;
      };
      // Whatever is not the speed game's name, a missing one included, is shown as the score game.
      const bool speed = text("game") == GameOf(Game::speed).name;
      // The facts still hold the name as played, so the anonymised mark has to be applied here
      // again.
      html += Fact("Имя", ShownName(text("name"), entry.anonymised));
      html += Fact("Игра", speed ? "на скорость" : "на счет");
      html += Fact("Звание", text("rank"));
      html += Fact("Дебют", text("debut"));
      if (speed) html += Fact("Время", TimeText(number("time")));
      html += Fact("Очки", text("score"));
      html += Fact("Рядов", text("rows"));
      html += Fact("Дата", text("date"));
      html += Fact("Версия", text("version"));
    }
    html += Fact("Доверие", TrustText(entry.verdict.trust));
    if (!entry.verdict.witness_reason.empty())
      html += Fact("Не засвидетельствовано", entry.verdict.witness_reason);
    // An entry without a place gets no row at all.
    if (place) html += Fact("Место", std::to_string(*place));
    if (released) html += Fact("Модерация", "выпущено модератором");
  }
  // Stands outside the judged block so that a refused entry, which has no facts shown, still says
  // why. A held one gives its reason too; a listed one does not.
  if (entry.has_verdict && entry.state != "listed" && !entry.verdict.reason.empty())
    html += Fact("Причина", entry.verdict.reason);
  html += "</table>\n";
  return end();
}

// The message is escaped here, so callers pass it raw.
std::string ErrorPage(const std::string& message) {
  return Head("floksi: ошибка") + "<main><p>" + HtmlEscape(message) +
         "</p>\n<p><a href=\"/\">К таблицам</a></p></main>\n</body></html>\n";
}

}  // namespace hall
