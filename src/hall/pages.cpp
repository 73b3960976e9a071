// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/pages.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

namespace hall {
namespace {

// The one style of the pages. The policy allows it by its hash, so that no
// other style, and no script at all, can run in them.
constexpr std::string_view kStyle =
    "body{font-family:monospace;background:#000;color:#5ff;margin:1em}"
    "a{color:#f5f}h1{color:#fff;font-size:1.3em}"
    ".tables{display:flex;gap:3em;flex-wrap:wrap}"
    "table{border-collapse:collapse}td,th{padding:0 .6em;text-align:left;white-space:pre}"
    ".tabs a,.tabs b{margin-right:1em}.trust{color:#aaa}"
    "iframe{width:660px;height:440px;border:0;max-width:100%}"
    ".entry{border-top:1px solid #555;margin-top:1em}"
    "form input[type=text]{display:block;width:100%;box-sizing:border-box;margin:.4em 0}"
    "button,input{font:inherit;padding:.5em .8em;margin:0 .4em .4em 0}";

std::string StyleHash() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(kStyle.data(), kStyle.size(), digest, &size, EVP_sha256(), nullptr);
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  int length = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
  return std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length));
}

std::string Head(const std::string& title) {
  return "<!DOCTYPE html>\n<html lang=\"ru\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" + HtmlEscape(title) + "</title><style>" + std::string(kStyle) +
         "</style></head><body>\n";
}

const char* TrustText(const std::string& trust) {
  if (trust == "witnessed") return "засвидетельствовано";
  if (trust == "verified") return "проверено";
  return "";
}

const char* StateText(const std::string& state) {
  if (state == "queued") return "ждёт проверки";
  if (state == "verifying") return "проверяется";
  if (state == "listed") return "в таблице";
  if (state == "held") return "ждёт модератора";
  if (state == "refused") return "отвергнуто";
  if (state == "copy") return "копия другой записи";
  return "";
}

const char* PeriodTitle(Period period) {
  switch (period) {
    case Period::all: return "Все время";
    case Period::year: return "Год";
    case Period::month: return "Месяц";
    case Period::week: return "Неделя";
  }
  return "";
}

std::string ShownName(const std::string& name, bool anonymised) {
  return anonymised ? kAnonymousName : name;
}

std::string TableHtml(const char* title, Game game, const std::vector<TableRow>& rows) {
  std::string html = "<section><h1>" + std::string(title) + "</h1><table>\n";
  int place = 0;
  for (const TableRow& row : rows) {
    ++place;
    html += "<tr><td>" + std::to_string(place) + "</td><td><a href=\"/replay/" + row.id + "\">" +
            HtmlEscape(ShownName(row.name, row.anonymised)) + "</a></td><td>" +
            (game == Game::speed ? TimeText(row.value) : ScoreText(row.value)) + "</td><td>" +
            HtmlEscape(row.date) + "</td><td class=\"trust\">" + TrustText(row.trust) + "</td></tr>\n";
  }
  if (rows.empty()) html += "<tr><td>пока никого</td></tr>\n";
  return html + "</table></section>\n";
}

std::string Fact(const char* label, const std::string& value) {
  return "<tr><th>" + std::string(label) + "</th><td>" + HtmlEscape(value) + "</td></tr>\n";
}

}  // namespace

std::string ShownText(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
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
    bool good = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; good && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      good = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    // Overlong forms, UTF-16's surrogates and what is past U+10FFFF are no UTF-8.
    good = good && !(length == 3 && point < 0x800) && !(length == 4 && (point < 0x10000 || point > 0x10FFFF)) &&
           !(point >= 0xD800 && point <= 0xDFFF);
    const bool control = point < 0x20 || (point >= 0x7F && point <= 0x9F);
    const bool direction = point == 0x061C || point == 0x200E || point == 0x200F ||
                           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069) ||
                           point == 0x2028 || point == 0x2029;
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

const std::string& FormPagePolicy() {
  static const std::string policy = "default-src 'none'; style-src 'sha256-" + StyleHash() +
                                    "'; frame-src 'self'; base-uri 'none'; form-action 'self'; "
                                    "frame-ancestors 'none'";
  return policy;
}

const std::string& PagePolicy() {
  static const std::string policy = "default-src 'none'; style-src 'sha256-" + StyleHash() +
                                    "'; frame-src 'self'; base-uri 'none'; form-action 'none'; "
                                    "frame-ancestors 'none'";
  return policy;
}

std::string FrontPage(Period period, const std::vector<TableRow>& speed, const std::vector<TableRow>& score) {
  std::string html = Head("floksi: рекордсмены");
  html += "<nav class=\"tabs\">";
  for (Period p : {Period::all, Period::year, Period::month, Period::week}) {
    if (p == period)
      html += std::string("<b>") + PeriodTitle(p) + "</b>";
    else
      html += std::string("<a href=\"/?period=") + PeriodName(p) + "\">" + PeriodTitle(p) + "</a>";
  }
  html += "<a href=\"/play/\">Играть</a></nav>\n<div class=\"tables\">\n";
  html += TableHtml("Рекордсмены по времени", Game::speed, speed);
  html += TableHtml("Рекордсмены по очкам", Game::score, score);
  return html + "</div>\n</body></html>\n";
}

std::string ReplayPage(const Entry& entry, std::optional<int> place, bool released) {
  std::string html = Head("floksi: повтор");
  html += "<nav class=\"tabs\"><a href=\"/\">← К таблицам</a></nav>\n";
  if (entry.hidden) return html + "<p>Эта запись скрыта модератором.</p>\n</body></html>\n";
  html += "<table>\n";
  html += Fact("Состояние", StateText(entry.state));
  if (entry.state == "copy")
    return html + "<tr><th>Запись</th><td><a href=\"/replay/" + HtmlEscape(entry.copy_of) + "\">" +
           HtmlEscape(entry.copy_of) + "</a></td></tr>\n</table>\n</body></html>\n";
  const bool judged = entry.state == "listed" || entry.state == "held";
  if (judged && entry.has_verdict) {
    auto facts = nlohmann::json::parse(entry.verdict.facts, nullptr, false);
    if (facts.is_object()) {
      auto text = [&](const char* name) {
        auto f = facts.find(name);
        if (f == facts.end()) return std::string();
        return f->is_string() ? f->get<std::string>() : f->dump();
      };
      auto number = [&](const char* name) -> std::int64_t {
        auto f = facts.find(name);
        return f != facts.end() && f->is_number_integer() ? f->get<std::int64_t>() : 0;
      };
      const bool speed = text("game") == "speed";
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
    if (place) html += Fact("Место", std::to_string(*place));
    if (released) html += Fact("Модерация", "выпущено модератором");
  }
  if (entry.has_verdict && entry.state != "listed" && !entry.verdict.reason.empty())
    html += Fact("Причина", entry.verdict.reason);
  html += "</table>\n";
  if (judged)
    html += "<iframe src=\"/play/?replay=/api/replays/" + entry.id + "/file\" title=\"Повтор\"></iframe>\n";
  return html + "</body></html>\n";
}

std::string ErrorPage(const std::string& message) {
  return Head("floksi: ошибка") + "<p>" + HtmlEscape(message) + "</p>\n<p><a href=\"/\">К таблицам</a></p>\n</body></html>\n";
}

}  // namespace hall
