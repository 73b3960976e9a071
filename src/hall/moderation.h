// SPDX-License-Identifier: GPL-2.0-or-later
// The moderator's side of the hall: who holds a moderator's token, the
// queue of entries as the API and the page give it, and what keeps the
// page's forms from being sent by another site.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hall/store.h"

namespace hall {

// A moderator's name in the record: letters, digits, '-', '_', '.', at most 32.
bool IsModeratorName(std::string_view name);

// `moderator_tokens = NAME:TOKEN NAME:TOKEN ...` of the settings: false with
// `why` (which never repeats a token) when it is not that, a name is no
// name or comes twice, or a token is shorter than 16 characters.
bool ParseModeratorTokens(const std::string& text, std::vector<std::pair<std::string, std::string>>& named,
                          std::string& why);

// The moderators' tokens with their names, kept as SHA-256 digests. A token
// given is compared with every one of them in constant time, so that
// neither which one nor how much of it was right shows in the time taken.
class Moderators {
 public:
  // `single`: the one token of `moderator_token`, named "moderator".
  Moderators(const std::string& single, const std::vector<std::pair<std::string, std::string>>& named);
  bool empty() const { return digests_.empty(); }
  // The name of the token's holder; nullopt: no moderator's.
  std::optional<std::string> Who(std::string_view token) const;

 private:
  std::vector<std::pair<std::string, std::string>> digests_;  // name, SHA-256 of the token
};

// The token of `Authorization: Bearer TOKEN` (the scheme's name in any case).
std::optional<std::string> BearerToken(const std::string& authorization);
// The password of `Authorization: Basic BASE64(USER:PASSWORD)`: the page's
// login, where the browser asks for it and the token is the password.
std::optional<std::string> BasicPassword(const std::string& authorization);

// `?state=held|listed|hidden&limit=N&after=ID`, each at most once.
struct QueueAsk {
  QueueState state = QueueState::held;
  int limit = 50;
  std::string after;  // an entry's id, or empty: from the first
};
inline constexpr int kMostQueueRows = 200;
std::optional<QueueAsk> ParseQueueAsk(std::string_view query, std::string& error);
const char* QueueStateName(QueueState state);

// The sender's bucket as the queue shows it: 16 hex digits of an HMAC of
// its address under the hall's secret.
std::string SenderKey(const std::string& secret, const std::string& sender);

// The page's forms carry this: an HMAC under the hall's secret of the
// moderator's name and their token's digest, so that only a page served to
// that moderator's credentials can have it, and another site cannot.
std::string FormToken(const std::string& secret, const std::string& moderator, std::string_view token);
bool SameText(std::string_view a, std::string_view b);  // in constant time for equal lengths

// False when the browser says the request came from another site: a
// `Sec-Fetch-Site` other than same-origin, or an `Origin` other than the
// `Host` it was sent to.
bool FromOwnSite(const std::map<std::string, std::string>& headers);

// The fields of an application/x-www-form-urlencoded body, decoded; of a
// field given twice the first.
std::map<std::string, std::string> FormFields(std::string_view body);

// One entry of the queue as the API gives it.
nlohmann::ordered_json QueuedJson(const QueuedEntry& queued, const std::string& received);

// The moderator's page: the queue of one state, each entry with its replay a
// click away and its buttons.
struct ModerationView {
  QueueAsk ask;
  std::vector<QueuedEntry> entries;
  bool more = false;       // a page after this one
  std::string moderator;   // who is logged in
  std::string form_token;
};
std::string ModerationPage(const ModerationView& view);

}  // namespace hall
