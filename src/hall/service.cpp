// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/service.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "hall/log.h"
#include "hall/metrics.h"
#include "hall/moderation.h"
#include "hall/open_store.h"
#include "hall/pages.h"
#include "hall/senders.h"
#include "hall/service_testing.h"
#include "hall/store.h"
#include "hall/submission.h"
#include "hall/tables.h"
#include "hall/verifying/challenge.h"
#include "hall/wire.h"
#include "hall/workers.h"

namespace hall {

using json = nlohmann::ordered_json;

namespace {

// A challenge token is short ("v1." and four fields); more is no token.
constexpr std::size_t kLongestChallenge = 512;
// A worker's claim holds this much longer than a verification may last.
constexpr std::int64_t kLeaseMarginMs = 30000;
constexpr int kBusyRetryAfterS = 10;
// A full disk waits for its operator: longer than a busy queue.
constexpr int kFullRetryAfterS = 60;
// No round's replay comes near it.
constexpr std::size_t kMostReplayBytes = std::size_t{1} << 20;
// A round's bytes at its well's end: about a kilobyte for each second of
// play, so about a quarter of an hour. A longer round's mark is refused, and its
// witness is its arrival's, as without a mark.
constexpr std::size_t kMostRoundEndBytes = std::size_t{1} << 20;
// A moderator's reason, as the record keeps it: the page's field takes 500
// characters, of any script.
constexpr std::size_t kLongestWhy = 2000;

// What the tables, the front page and the queue's count were made from has
// changed when these count up: each is counted up after the change is
// committed, so that an answer made from the data before it is never kept.
struct Changes {
  std::atomic<std::uint64_t> tables{0};
  std::atomic<std::uint64_t> queue{0};
};

// The store as the hall's own writes reach it: every engine's, so that the
// answers kept in memory are dropped the moment a verdict, a moderation or
// a submission of this hall lands, whatever database is behind.
class WatchedStore final : public Store {
 public:
  WatchedStore(std::unique_ptr<Store> store, Changes& changes) : store_(std::move(store)), changes_(changes) {}

  std::int64_t NowMs() override { return store_->NowMs(); }
  std::string Secret(std::string (*make_secret)()) override { return store_->Secret(make_secret); }
  ReplayBytesStore& Bytes() override { return store_->Bytes(); }
  std::optional<Submitted> Submit(const std::string& id, const std::vector<std::uint8_t>& bytes,
                                  const std::string& challenge, std::size_t queue_bound,
                                  const std::string& sender_key) override {
    std::optional<Submitted> submitted = store_->Submit(id, bytes, challenge, queue_bound, sender_key);
    if (submitted && submitted->is_new) ++changes_.queue;
    return submitted;
  }
  std::size_t QueuedCount() override { return store_->QueuedCount(); }
  WaitingJobs Waiting() override { return store_->Waiting(); }
  int TakeSending(const std::string& sender, const SenderLimit& limit) override {
    return store_->TakeSending(sender, limit);
  }
  std::optional<Job> Claim(std::int64_t lease_ms) override { return store_->Claim(lease_ms); }
  bool StoreVerdict(const Job& job, const VerdictRecord& verdict) override {
    struct Counted {  // counted even when the store throws halfway: a change may have landed
      Changes& c;
      ~Counted() {
        ++c.tables;
        ++c.queue;
      }
    } counted{changes_};
    return store_->StoreVerdict(job, verdict);
  }
  void HandBack(const Job& job) override {
    store_->HandBack(job);
    ++changes_.queue;
  }
  void RecoverAfterStart() override {
    store_->RecoverAfterStart();
    ++changes_.queue;
  }
  std::optional<Entry> Find(const std::string& id) override { return store_->Find(id); }
  std::vector<TableRow> Table(Game game, std::int64_t since_ms, int limit) override {
    return store_->Table(game, since_ms, limit);
  }
  std::optional<int> PlaceOf(const std::string& id) override { return store_->PlaceOf(id); }
  ModerationResult Moderate(const std::string& id, Moderation action, const ModerationNote& note) override {
    struct Counted {
      Changes& c;
      ~Counted() { ++c.tables; }
    } counted{changes_};
    return store_->Moderate(id, action, note);
  }
  std::vector<QueuedEntry> ModerationQueue(QueueState state, const std::string& after_id, int limit) override {
    return store_->ModerationQueue(state, after_id, limit);
  }
  std::vector<ModerationRecord> ModerationsOf(const std::string& id) override { return store_->ModerationsOf(id); }
  std::size_t ForEachKept(const std::function<void(const KeptReplay&)>& each) override {
    return store_->ForEachKept(each);
  }
  bool Import(const KeptReplay& kept) override {
    struct Counted {
      Changes& c;
      ~Counted() {
        ++c.tables;
        ++c.queue;
      }
    } counted{changes_};
    return store_->Import(kept);
  }
  // A mark changes no table and no queue: nothing kept is dropped for it.
  bool MarkRoundEnd(const std::string& challenge, const std::string& round) override {
    return store_->MarkRoundEnd(challenge, round);
  }
  std::optional<MarkedEnd> RoundEndOf(const std::string& challenge) override { return store_->RoundEndOf(challenge); }
  void SetReceivedMsForTest(const std::string& id, std::int64_t received_ms) override {
    store_->SetReceivedMsForTest(id, received_ms);
    ++changes_.tables;
  }

 private:
  std::unique_ptr<Store> store_;
  Changes& changes_;
};

// Answers made once and given to everyone who asks the same, until what
// they were made from changes (`changes`) or they are `most_age` old: the
// periods' windows move with the clock, and a database other halls share
// changes without this one's knowing. With hundreds of clients asking for
// the same table, the database is asked about once a second instead of for
// each of them. An answer past its age is made again by one asker while
// the others are still given the old one; one that a change made wrong is
// given to nobody.
template <typename Value>
class Kept {
 public:
  Kept(const std::atomic<std::uint64_t>& changes, std::chrono::steady_clock::duration most_age)
      : changes_(changes), most_age_(most_age) {}

  template <typename Make>
  std::shared_ptr<const Value> Get(int key, Make make) {
    const auto now = std::chrono::steady_clock::now();
    // Read before the database is: a change committed after this moment
    // makes what is made below unfit to keep.
    const std::uint64_t seen = changes_.load();
    {
      std::lock_guard lock(mutex_);
      auto found = kept_.find(key);
      if (found != kept_.end() && found->second.changes == seen) {
        Slot& slot = found->second;
        if (now - slot.made < most_age_ || slot.remaking) return slot.value;
        slot.remaking = true;  // this asker makes it again; the rest keep the old one meanwhile
      }
    }
    std::shared_ptr<const Value> value;
    try {
      value = std::make_shared<const Value>(make());
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (auto found = kept_.find(key); found != kept_.end() && found->second.changes == seen)
        found->second.remaking = false;
      throw;
    }
    std::lock_guard lock(mutex_);
    Slot& slot = kept_[key];
    if (slot.value == nullptr || slot.changes <= seen) slot = Slot{value, seen, now, false};
    return value;
  }

 private:
  struct Slot {
    std::shared_ptr<const Value> value;
    std::uint64_t changes = 0;
    std::chrono::steady_clock::time_point made;
    bool remaking = false;
  };
  const std::atomic<std::uint64_t>& changes_;
  const std::chrono::steady_clock::duration most_age_;
  std::mutex mutex_;
  std::unordered_map<int, Slot> kept_;
};

// The key of a table's answer, or of the front page's (a period alone): a
// few hundred at most, whatever the query strings say.
int TableKey(const TableAsk& ask) {
  return (static_cast<int>(ask.game) * kPeriodCount + static_cast<int>(ask.period)) * (kMostTableRows + 1) +
         ask.limit;
}
int FrontKey(Period period) { return static_cast<int>(period); }

// A kept answer, and the bytes it is written as (with the fields Handle adds
// to every answer), made together once.
struct KeptPage {
  Response response;
  std::shared_ptr<const WireAnswer> wire;
};

constexpr auto kTablesMostAge = std::chrono::seconds(1);
constexpr auto kQueuedMostAge = std::chrono::milliseconds(100);

// Wrong moderator tokens, counted per sender in this hall's memory: ten at
// once, then one every six seconds. Only a wrong token counts, so the
// moderator at work is never held back by their own right one; but a sender
// held back is refused before its token is compared at all.
// A moderation by the name the API and the page's buttons give it.
std::optional<Moderation> ModerationNamed(std::string_view action) {
  if (action == "hide") return Moderation::hide;
  if (action == "anonymise") return Moderation::anonymise;
  if (action == "release") return Moderation::release;
  return std::nullopt;
}

class WrongTokens {
 public:
  static constexpr std::chrono::seconds kEach{6};
  static constexpr int kBurst = 10;

  // Seconds until the sender may try a token again; 0: now.
  int Wait(const std::string& sender) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = free_at_.find(sender);
    if (found == free_at_.end()) return 0;
    const auto over = found->second - now - kEach * (kBurst - 1);
    if (over <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::seconds>(over).count());
  }

  void Count(const std::string& sender) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Senders whose tries are all back are as good as none: swept away
    // before the map can grow past a few thousand.
    if (free_at_.size() >= 4096)
      std::erase_if(free_at_, [now](const auto& entry) { return entry.second <= now; });
    auto& free_at = free_at_.try_emplace(sender, now).first->second;
    free_at = std::max(free_at, now) + kEach;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::chrono::steady_clock::time_point> free_at_;
};

}  // namespace

class Hall {
 public:
  Hall(const HallOptions& options, VerifyFunction verify)
      : options_(options),
        store_(std::make_unique<WatchedStore>(OpenStore(options.db, options.replays_dir), changes_)),
        moderators_(options.moderator_token, options.moderator_tokens) {
    store_->RecoverAfterStart();
    secret_ = store_->Secret(NewSecret);
    if (!verify) {
      verify = [this](std::span<const std::uint8_t> bytes, const std::optional<Witness>& witness) {
        return VerifyInChild(options_.worker_path, bytes, options_.limits, witness, secret_);
      };
    }
    workers_ = std::make_unique<Workers>(*store_, std::move(verify), options.workers < 0 ? 0 : options.workers,
                                         static_cast<std::int64_t>(options.limits.wall_ms) + kLeaseMarginMs);
  }

  Response Route(const Request& r);
  std::shared_ptr<const WireAnswer> KeptWire(std::string_view path, std::string_view query);
  void Stop() { workers_->Stop(); }
  Store& store() { return *store_; }
  std::uint64_t table_changes() const { return changes_.tables.load(); }
  const HallOptions& options() const { return options_; }

 private:
  Response Submit(const Request& r);
  Response Replay(const std::string& id);
  Response ReplayFile(const std::string& id);
  Response Tables(const Request& r);
  KeptPage MakeTables(const TableAsk& ask);
  Response Challenge();
  Response MarkRoundEnd(const Request& r);
  Response Health();
  Response Moderate(const Request& r, const std::string& id);
  // The moderator's queue: the API's list, the page, and the page's forms.
  std::variant<std::string, Response> ModeratorOf(const Request& r, bool page, std::string* token = nullptr);
  Response ModerationList(const Request& r);
  Response ModerationPageOf(const Request& r);
  Response ModerationForm(const Request& r, const std::string& id);
  Response Front(const Request& r);
  KeptPage MakeFront(Period period);
  Response ReplayPageOf(const std::string& id);
  Response Metrics(const Request& r);
  json EntryJson(const Entry& e);

  HallOptions options_;
  Changes changes_;
  std::unique_ptr<Store> store_;  // a WatchedStore: every write through it drops what it changed below
  Kept<KeptPage> tables_{changes_.tables, kTablesMostAge};
  Kept<KeptPage> fronts_{changes_.tables, kTablesMostAge};
  Kept<std::size_t> queued_{changes_.queue, kQueuedMostAge};
  std::string secret_;
  Moderators moderators_;
  WrongTokens wrong_tokens_;
  std::unique_ptr<Workers> workers_;
};

namespace {

// Every string of an answer as ShownText gives it: names, versions and
// whatever else a replay's facts carry reach clients that print them.
json Shown(const json& value) {
  if (value.is_string()) return ShownText(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json out = json::array();
    for (const json& item : value) out.push_back(Shown(item));
    return out;
  }
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) out[ShownText(key)] = Shown(item);
    return out;
  }
  return value;
}

Response Json(int status, const json& body) {
  Response r;
  r.status = status;
  r.body = Shown(body).dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

Response Error(int status, const std::string& message) { return Json(status, json{{"error", message}}); }

Response Page(int status, std::string html) {
  Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(html);
  r.headers.emplace_back("Content-Security-Policy", PagePolicy());
  r.headers.emplace_back("Cache-Control", "no-cache");
  return r;
}

// The tables and the replays' pages are for everyone to find; the API and
// the moderator's page are no pages to list.
Response Robots() {
  Response r;
  r.status = 200;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "User-agent: *\nDisallow: /api/\nDisallow: /moderation\n";
  r.headers.emplace_back("Cache-Control", "public, max-age=86400");
  return r;
}

Response NotAllowed(const char* allow) {
  Response r = Error(405, "this method is not allowed here");
  r.headers.emplace_back("Allow", allow);
  return r;
}

std::string IsoUtc(std::int64_t ms) { return UtcText(ms, "%Y-%m-%dT%H:%M:%SZ"); }

// Every answer's fields of its own, whatever made it.
Response Finished(Response r) {
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  return r;
}

KeptPage Keep(Response response) {
  auto wire = std::make_shared<const WireAnswer>(Finished(response));
  return KeptPage{std::move(response), std::move(wire)};
}

std::optional<std::string> Header(const Request& r, const char* name) {
  auto found = r.headers.find(name);
  if (found == r.headers.end()) return std::nullopt;
  return found->second;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

Response Hall::Route(const Request& r) {
  const std::string& path = r.path;
  const bool get = r.method == "GET";
  const bool post = r.method == "POST";
  if (path == "/api/replays") return post ? Submit(r) : NotAllowed("POST");
  if (StartsWith(path, "/api/replays/")) {
    std::string rest = path.substr(std::string_view("/api/replays/").size());
    bool file = false;
    if (rest.size() > 5 && rest.compare(rest.size() - 5, 5, "/file") == 0) {
      rest.resize(rest.size() - 5);
      file = true;
    }
    if (!IsReplayId(rest)) return Error(404, "no such replay");
    if (!get) return NotAllowed("GET");
    return file ? ReplayFile(rest) : Replay(rest);
  }
  if (path == "/api/tables") return get ? Tables(r) : NotAllowed("GET");
  if (path == "/api/challenge") return get ? Challenge() : NotAllowed("GET");
  if (path == "/api/challenge/end") return post ? MarkRoundEnd(r) : NotAllowed("POST");
  if (path == "/api/health") return get ? Health() : NotAllowed("GET");
  if (StartsWith(path, "/api/moderation/")) {
    std::string id = path.substr(std::string_view("/api/moderation/").size());
    if (!IsReplayId(id)) return Error(404, "no such replay");
    return post ? Moderate(r, id) : NotAllowed("POST");
  }
  if (path == "/api/moderation") return get ? ModerationList(r) : NotAllowed("GET");
  if (path == "/moderation") return get ? ModerationPageOf(r) : NotAllowed("GET");
  if (StartsWith(path, "/moderation/")) {
    std::string id = path.substr(std::string_view("/moderation/").size());
    if (!IsReplayId(id)) return Page(404, ErrorPage("Такого повтора здесь нет."));
    return post ? ModerationForm(r, id) : NotAllowed("POST");
  }
  if (path == "/") return get ? Front(r) : NotAllowed("GET");
  if (path == "/robots.txt") return get ? Robots() : NotAllowed("GET");
  if (StartsWith(path, "/replay/")) {
    std::string id = path.substr(std::string_view("/replay/").size());
    if (!IsReplayId(id)) return Page(404, ErrorPage("Такого повтора здесь нет."));
    return get ? ReplayPageOf(id) : NotAllowed("GET");
  }
  if (path == "/metrics") return Metrics(r);
  if (StartsWith(path, "/api/")) return Error(404, "no such route");
  return Page(404, ErrorPage("Такой страницы здесь нет."));
}

// The operator's scrape: only when the settings ask for it, and only to a
// scraper on this machine or a trusted proxy, asking for itself. A request a
// proxy passes on for a client carries X-Forwarded-For (the proxy example
// sets it on every request): that client is a stranger, whatever the
// connection's address. To anyone else there is no such page.
Response Hall::Metrics(const Request& r) {
  const std::optional<std::string> peer = NormalAddress(r.peer);
  const auto& proxies = options_.trusted_proxies;
  const bool near = peer && (StartsWith(*peer, "127.") || *peer == "::1" ||
                             std::find(proxies.begin(), proxies.end(), *peer) != proxies.end());
  const bool forwarded = r.headers.count("x-forwarded-for") != 0 || r.headers.count("forwarded") != 0;
  if (!options_.metrics || !near || forwarded) return Page(404, ErrorPage("Такой страницы здесь нет."));
  if (r.method != "GET") return NotAllowed("GET");
  QueueFigures queue;
  try {
    const WaitingJobs waiting = store_->Waiting();
    queue = QueueFigures{true, waiting.count, waiting.oldest_age_ms};
  } catch (const StoreFull&) {
    CountStoreError(StoreError::full);
  } catch (const StoreUnavailable&) {
    CountStoreError(StoreError::unavailable);
  } catch (const std::exception&) {
    // The rest of the scrape is still worth having; the failure is counted.
    CountStoreError(StoreError::failed);
  }
  Response answer;
  answer.content_type = std::string(kMetricsContentType);
  answer.body = MetricsText(queue);
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

Response Hall::Submit(const Request& r) {
  // Each sender has a bucket of submissions, kept in the database, so
  // that one sender cannot flood the queue that all share whichever halls
  // it sends to.
  const std::string sender = SenderOf(r, options_.trusted_proxies);
  if (int wait_s = store_->TakeSending(sender, kSenderLimit)) {
    Response busy = Error(429, "too many replays from one sender: try again later");
    busy.headers.emplace_back("Retry-After", std::to_string(wait_s));
    return busy;
  }
  // The HTTP layer stops a longer body before reading it; this holds
  // whoever calls.
  if (r.body.size() > kMostReplayBytes) return Error(413, "a replay is at most 1 MiB");
  if (std::string why = ReplayShapeError(r.body); !why.empty()) return Error(400, why);
  std::string challenge = Header(r, "floksi-challenge").value_or("");
  if (challenge.size() > kLongestChallenge) return Error(400, "the Floksi-Challenge header is no challenge");
  const std::string id = ReplayId(r.body);
  std::vector<std::uint8_t> bytes(r.body.begin(), r.body.end());
  // The sender's bucket goes with it, for the moderator's queue.
  std::optional<Submitted> submitted =
      store_->Submit(id, bytes, challenge, options_.queue_bound, SenderKey(secret_, sender));
  if (!submitted) {
    Response busy = Error(503, "the hall has too many replays to verify: try again later");
    busy.headers.emplace_back("Retry-After", std::to_string(kBusyRetryAfterS));
    return busy;
  }
  if (submitted->is_new) workers_->Wake();
  return Json(submitted->is_new ? 202 : 200, json{{"id", id}, {"state", submitted->state}});
}

json Hall::EntryJson(const Entry& e) {
  json j = {{"id", e.id}, {"state", e.state}};
  // A copy of another entry's round shows that entry and nothing of its
  // own: a renamed copy must not put its name beside the round.
  if (e.state == "copy") {
    j["entry"] = e.copy_of;
    j["reason"] = "the same round as " + e.copy_of;
    return j;
  }
  const bool judged = e.state == "listed" || e.state == "held";
  if (e.has_verdict && e.state != "listed" && !e.verdict.reason.empty()) j["reason"] = e.verdict.reason;
  if (judged && e.has_verdict) {
    // The outcome is what the verifier derived, and nothing the file says.
    json facts = json::parse(e.verdict.facts, nullptr, false);
    if (facts.is_object()) {
      json outcome = json::object();
      for (const char* name : {"game", "rank", "debut", "score", "time", "rows", "name", "date", "rules", "version"})
        if (facts.contains(name)) outcome[name] = facts[name];
      if (e.anonymised && outcome.contains("name")) outcome["name"] = kAnonymousName;
      j["outcome"] = outcome;
      // How the wall and the round's clock compared, when a challenge came
      // with it: what the witness's tolerances are measured from.
      if (facts.contains("witness")) j["witness"] = facts["witness"];
    }
    if (!e.verdict.trust.empty()) j["trust"] = e.verdict.trust;
    if (!e.verdict.witness_reason.empty()) j["witness_reason"] = e.verdict.witness_reason;
  }
  if (e.state == "listed" && !e.hidden)
    if (std::optional<int> place = store_->PlaceOf(e.id)) j["place"] = *place;
  if (e.hidden) j["hidden"] = true;
  return j;
}

Response Hall::Replay(const std::string& id) {
  std::optional<Entry> e = store_->Find(id);
  if (!e) return Error(404, "no such replay");
  return Json(200, EntryJson(*e));
}

Response Hall::ReplayFile(const std::string& id) {
  std::optional<std::vector<std::uint8_t>> bytes = store_->Bytes().Get(id);
  if (!bytes || !store_->Find(id)) return Error(404, "no such replay");
  Response r;
  r.content_type = "application/octet-stream";
  r.body.assign(bytes->begin(), bytes->end());
  r.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + id + ".replay\"");
  // The bytes of an id never change.
  r.headers.emplace_back("Cache-Control", "public, max-age=31536000, immutable");
  return r;
}

Response Hall::Tables(const Request& r) {
  std::string error;
  std::optional<TableAsk> ask = ParseTableAsk(r.query, true, error);
  if (!ask) return Error(400, error);
  return tables_.Get(TableKey(*ask), [&] { return MakeTables(*ask); })->response;
}

KeptPage Hall::MakeTables(const TableAsk& ask) {
  std::vector<TableRow> rows = store_->Table(ask.game, PeriodStartMs(ask.period, store_->NowMs()), ask.limit);
  json entries = json::array();
  int place = 0;
  for (const TableRow& row : rows) {
    json entry = {{"place", ++place}, {"name", row.anonymised ? std::string(kAnonymousName) : row.name}};
    entry[ask.game == Game::speed ? "time" : "score"] = row.value;
    entry["date"] = row.date;
    entry["id"] = row.id;
    entry["trust"] = row.trust;
    entries.push_back(std::move(entry));
  }
  return Keep(Json(200, json{{"game", GameName(ask.game)}, {"period", PeriodName(ask.period)}, {"entries", entries}}));
}

Response Hall::Challenge() {
  hall::Challenge c = IssueChallenge(secret_, store_->NowMs());
  return Json(200, json{{"token", c.token}, {"seed", c.seed}, {"expires", IsoUtc(c.expires_ms)}});
}

// A client whose round took a challenge says so the moment its well fills,
// with the round as it stands (replay/round_identity.h): the hall keeps the
// first such mark of each of its tokens, when it came and the digest of what
// it was sent, and the witness takes the well's end from it instead of the
// replay's arrival when the replay is of that round. The sender learns
// nothing but whether it was taken.
Response Hall::MarkRoundEnd(const Request& r) {
  if (int wait_s = store_->TakeSending(SenderOf(r, options_.trusted_proxies), kSenderLimit)) {
    Response busy = Error(429, "too many requests from one sender: try again later");
    busy.headers.emplace_back("Retry-After", std::to_string(wait_s));
    return busy;
  }
  if (r.body.size() > kMostRoundEndBytes) return Error(413, "a round's end is at most 1 MiB");
  if (r.body.empty()) return Error(400, "the body must be the round as it stood at its well's end");
  const std::string token = Header(r, "floksi-challenge").value_or("");
  if (token.size() > kLongestChallenge) return Error(400, "the Floksi-Challenge header is no challenge");
  std::optional<hall::Challenge> challenge = ReadChallenge(secret_, token);
  if (!challenge || store_->NowMs() > challenge->expires_ms)
    return Error(400, "the Floksi-Challenge header is no challenge of this hall's");
  // The round's digest is the SHA-256 of these bytes, as a replay's id is of its own.
  store_->MarkRoundEnd(token, ReplayId(r.body));
  Response done;
  done.status = 204;
  return done;
}

Response Hall::Health() {
  return Json(200, json{{"ok", true}, {"queued", *queued_.Get(0, [&] { return store_->QueuedCount(); })}});
}

// The moderator whose token the request carries (Bearer for the API, the
// password of Basic for the page, where the browser asks for it), or the
// answer that refuses it.
std::variant<std::string, Response> Hall::ModeratorOf(const Request& r, bool page, std::string* token_out) {
  // The API's words, or the page's (in the pages' Russian).
  auto refuse = [page](int status, const std::string& message, const std::string& shown) {
    return page ? Page(status, ErrorPage(shown)) : Error(status, message);
  };
  if (moderators_.empty()) return refuse(403, "this hall has no moderator", "У этого зала нет модератора.");
  const std::string authorization = Header(r, "authorization").value_or("");
  std::optional<std::string> token = page ? BasicPassword(authorization) : BearerToken(authorization);
  auto ask = [&](const std::string& message, const std::string& shown) {
    Response denied = refuse(401, message, shown);
    denied.headers.emplace_back("WWW-Authenticate",
                                page ? "Basic realm=\"floksi-hall moderation\", charset=\"UTF-8\"" : "Bearer");
    return denied;
  };
  if (!token) return ask("moderation needs the moderator's token", "Войдите: пароль — токен модератора.");
  // A sender who gave wrong tokens is held back before the next is even
  // compared, so that guessing goes no faster than the bucket allows.
  const std::string sender = SenderOf(r, options_.trusted_proxies);
  if (int wait_s = wrong_tokens_.Wait(sender)) {
    Response busy = refuse(429, "too many wrong tokens from one sender: try again later",
                           "Слишком много неверных токенов: попробуйте позже.");
    busy.headers.emplace_back("Retry-After", std::to_string(wait_s));
    return busy;
  }
  std::optional<std::string> who = moderators_.Who(*token);
  if (!who) {
    wrong_tokens_.Count(sender);
    // The page asks again, so that a mistyped token can be typed anew.
    if (page) return ask("that is not a moderator's token", "Это не токен модератора.");
    return refuse(403, "that is not the moderator's token", "");
  }
  if (token_out) *token_out = *token;
  return *who;
}

Response Hall::Moderate(const Request& r, const std::string& id) {
  std::variant<std::string, Response> moderator = ModeratorOf(r, false);
  if (Response* refused = std::get_if<Response>(&moderator)) return std::move(*refused);
  json body = json::parse(r.body, nullptr, false);
  std::string action;
  if (body.is_object() && body.contains("action") && body["action"].is_string()) action = body["action"];
  std::optional<Moderation> named = ModerationNamed(action);
  if (!named) return Error(400, "the body must be {\"action\": \"hide\" | \"anonymise\" | \"release\"}");
  const Moderation m = *named;
  // Why, in the moderator's words: kept in the record beside who and what.
  std::string why;
  if (body.contains("why") && body["why"].is_string()) why = body["why"];
  if (why.size() > kLongestWhy) return Error(400, "why is at most 2000 bytes");
  switch (store_->Moderate(id, m, ModerationNote{std::get<std::string>(moderator), why})) {
    case ModerationResult::unknown: return Error(404, "no such replay");
    case ModerationResult::not_held: return Error(409, "only a held entry can be released");
    case ModerationResult::done: break;
  }
  std::optional<Entry> e = store_->Find(id);
  if (!e) return Error(404, "no such replay");
  return Json(200, EntryJson(*e));
}

Response Hall::Front(const Request& r) {
  std::string error;
  std::optional<TableAsk> ask = ParseTableAsk(r.query, false, error);
  if (!ask) return Page(400, ErrorPage("Нет такой таблицы: " + error));
  return fronts_.Get(FrontKey(ask->period), [&] { return MakeFront(ask->period); })->response;
}

KeptPage Hall::MakeFront(Period period) {
  const std::int64_t since_ms = PeriodStartMs(period, store_->NowMs());
  return Keep(Page(200, FrontPage(period, store_->Table(Game::speed, since_ms, kDefaultTableRows),
                                  store_->Table(Game::score, since_ms, kDefaultTableRows))));
}

// As Tables and Front decide, with the same keys: the kept bytes, or null
// where Route would answer anything else.
std::shared_ptr<const WireAnswer> Hall::KeptWire(std::string_view path, std::string_view query) {
  const bool front = path == "/";
  if (!front && path != "/api/tables") return nullptr;
  std::string error;
  std::optional<TableAsk> ask = ParseTableAsk(query, !front, error);
  if (!ask) return nullptr;
  std::shared_ptr<const KeptPage> kept =
      front ? fronts_.Get(FrontKey(ask->period), [&] { return MakeFront(ask->period); })
            : tables_.Get(TableKey(*ask), [&] { return MakeTables(*ask); });
  // The page's own count keeps the bytes alive as long as the page.
  return std::shared_ptr<const WireAnswer>(kept, kept->wire.get());
}

Response Hall::ReplayPageOf(const std::string& id) {
  std::optional<Entry> e = store_->Find(id);
  if (!e) return Page(404, ErrorPage("Такого повтора здесь нет."));
  std::optional<int> place;
  if (e->state == "listed" && !e->hidden) place = store_->PlaceOf(id);
  bool released = false;
  if (e->state == "listed" && !e->hidden)
    for (const ModerationRecord& m : store_->ModerationsOf(id)) released = released || m.action == "release";
  return Page(200, ReplayPage(*e, place, released));
}

namespace {

// The moderator's answers are theirs alone: kept by no cache on the way.
Response Private(Response r) {
  for (auto& [name, value] : r.headers)
    if (name == "Cache-Control") value = "no-store";
  if (std::none_of(r.headers.begin(), r.headers.end(), [](const auto& h) { return h.first == "Cache-Control"; }))
    r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Response FormPage(int status, std::string html) {
  Response r = Page(status, std::move(html));
  for (auto& [name, value] : r.headers)
    if (name == "Content-Security-Policy") value = FormPagePolicy();
  return Private(std::move(r));
}

}  // namespace

Response Hall::ModerationList(const Request& r) {
  std::variant<std::string, Response> moderator = ModeratorOf(r, false);
  if (Response* refused = std::get_if<Response>(&moderator)) return std::move(*refused);
  std::string error;
  std::optional<QueueAsk> ask = ParseQueueAsk(r.query, error);
  if (!ask) return Error(400, error);
  if (!ask->after.empty() && !store_->Find(ask->after)) return Error(400, "after names no entry of this hall");
  std::vector<QueuedEntry> entries = store_->ModerationQueue(ask->state, ask->after, ask->limit + 1);
  const bool more = entries.size() > static_cast<std::size_t>(ask->limit);
  if (more) entries.pop_back();
  json list = json::array();
  for (const QueuedEntry& q : entries) list.push_back(QueuedJson(q, IsoUtc(q.entry.received_ms)));
  json body = {{"state", QueueStateName(ask->state)}, {"entries", list}};
  if (more) body["next"] = entries.back().entry.id;
  return Private(Json(200, body));
}

Response Hall::ModerationPageOf(const Request& r) {
  std::string token;
  std::variant<std::string, Response> moderator = ModeratorOf(r, true, &token);
  if (Response* refused = std::get_if<Response>(&moderator)) return Private(std::move(*refused));
  std::string error;
  std::optional<QueueAsk> ask = ParseQueueAsk(r.query, error);
  if (!ask) return FormPage(400, ErrorPage("Нет такой очереди: " + error));
  ModerationView view;
  view.ask = *ask;
  view.entries = store_->ModerationQueue(ask->state, ask->after, ask->limit + 1);
  view.more = view.entries.size() > static_cast<std::size_t>(ask->limit);
  if (view.more) view.entries.pop_back();
  view.moderator = std::get<std::string>(moderator);
  view.form_token = FormToken(secret_, view.moderator, token);
  return FormPage(200, ModerationPage(view));
}

// A form of the page: taken only from the page itself, whose token only
// this moderator's credentials can have made, and never when the browser
// says it came from another site.
Response Hall::ModerationForm(const Request& r, const std::string& id) {
  std::string token;
  std::variant<std::string, Response> moderator = ModeratorOf(r, true, &token);
  if (Response* refused = std::get_if<Response>(&moderator)) return Private(std::move(*refused));
  const std::string& who = std::get<std::string>(moderator);
  std::map<std::string, std::string> fields = FormFields(r.body);
  if (!FromOwnSite(r.headers) || !SameText(fields["csrf"], FormToken(secret_, who, token)))
    return FormPage(403, ErrorPage("Эта форма пришла не со страницы модератора."));
  const std::string& action = fields["action"];
  std::optional<Moderation> named = ModerationNamed(action);
  if (!named) return FormPage(400, ErrorPage("Нет такого действия."));
  const Moderation m = *named;
  if (fields["why"].size() > kLongestWhy) return FormPage(400, ErrorPage("Причина длиннее 2000 байт."));
  switch (store_->Moderate(id, m, ModerationNote{who, fields["why"]})) {
    case ModerationResult::unknown: return FormPage(404, ErrorPage("Такого повтора здесь нет."));
    case ModerationResult::not_held: return FormPage(409, ErrorPage("Выпустить можно только ждущую запись."));
    case ModerationResult::done: break;
  }
  // Back to the queue it was pressed in, by a GET: reloading it sends nothing again.
  std::string state = "held";
  if (fields["state"] == "listed" || fields["state"] == "hidden") state = fields["state"];
  Response done = Private(Page(303, ""));
  done.headers.emplace_back("Location", "/moderation?state=" + state);
  return done;
}

namespace {

void CloseHall(Hall* hall) {
  if (!hall) return;
  hall->Stop();
  delete hall;
}

}  // namespace

std::unique_ptr<Hall, void (*)(Hall*)> OpenHallWith(const HallOptions& options, VerifyFunction verify) {
  return std::unique_ptr<Hall, void (*)(Hall*)>(new Hall(options, std::move(verify)), CloseHall);
}

std::unique_ptr<Hall, void (*)(Hall*)> OpenHall(const HallOptions& options) { return OpenHallWith(options, nullptr); }

Store& StoreOf(Hall& hall) { return hall.store(); }
std::uint64_t TableChangesOf(Hall& hall) { return hall.table_changes(); }

namespace {

// A request's id in the log: the one a trusted proxy gave it (nginx's
// $request_id, passed as X-Request-Id), so that its lines and the proxy's
// meet, or this hall's own count.
std::string RequestIdOf(const Request& r, const std::vector<std::string>& trusted_proxies) {
  auto given = r.headers.find("x-request-id");
  if (given != r.headers.end() && !given->second.empty() && given->second.size() <= 64) {
    const std::optional<std::string> peer = NormalAddress(r.peer);
    const bool plain = std::all_of(given->second.begin(), given->second.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
    if (plain && peer && std::find(trusted_proxies.begin(), trusted_proxies.end(), *peer) != trusted_proxies.end())
      return given->second;
  }
  static std::atomic<std::uint64_t> next{0};
  static const std::string process = std::to_string(getpid());
  return process + "-" + std::to_string(++next);
}

SubmissionAnswer SubmissionAnswerOf(int status, std::optional<StoreError> failure) {
  if (failure) {
    switch (*failure) {
      case StoreError::unavailable: return SubmissionAnswer::unavailable;
      case StoreError::full: return SubmissionAnswer::full;
      default: return SubmissionAnswer::failed;
    }
  }
  switch (status) {
    case 202: return SubmissionAnswer::accepted;
    case 200: return SubmissionAnswer::known;
    case 429: return SubmissionAnswer::limited;
    case 503: return SubmissionAnswer::busy;
    case 400:
    case 413: return SubmissionAnswer::refused;
    default: return SubmissionAnswer::failed;
  }
}

// The replay a request is about, from its path or its answer: the only part
// of either that the log repeats.
std::string ReplayOf(Route route, const std::string& path, const Response& r) {
  if (route == Route::submit) {
    json answer = json::parse(r.body, nullptr, false);
    if (answer.is_object() && answer.contains("id") && answer["id"].is_string()) return answer["id"];
    return "";
  }
  std::string_view rest = path;
  if (route == Route::replay_file) rest = rest.substr(0, rest.size() - std::string_view("/file").size());
  const std::string id(rest.substr(rest.rfind('/') + 1));
  return IsReplayId(id) ? id : "";
}

// What a request is worth a line for: a change (a replay taken in, a
// moderation), a refusal (one sender's many summarised) and a failure. A
// read answered well is the bulk of the traffic and gets none: the metrics
// count it.
void LogRequest(const Request& request, const Response& r, Route route, const std::string& error,
                std::chrono::steady_clock::duration took, const std::vector<std::string>& trusted_proxies) {
  const bool failed = r.status >= 500;
  const bool refused = r.status >= 400 && !failed;
  const bool changed = request.method == "POST" && r.status < 400 &&
                       !(route == Route::submit && r.status == 200);
  if (!failed && !refused && !changed) return;
  LogLine line(failed ? LogLevel::error : LogLevel::info,
               failed ? "request_failed" : refused ? "refused" : route == Route::submit ? "submitted" : "changed");
  line.Add("request", RequestIdOf(request, trusted_proxies))
      .Add("method", request.method == "GET" || request.method == "POST" ? request.method : std::string("other"))
      .Add("route", RoutePattern(route))
      .Add("status", r.status)
      .Seconds("duration", took);
  if (std::string replay = ReplayOf(route, request.path, r); !replay.empty()) line.Add("replay", replay);
  if (!error.empty()) line.Add("error", error);
  line.From(SenderOf(request, trusted_proxies), refused);
  Log(line);
}

}  // namespace

Response Handle(Hall& hall, const Request& request) {
  const auto started = std::chrono::steady_clock::now();
  Response r;
  std::string error;
  std::optional<StoreError> failure;
  try {
    r = hall.Route(request);
  } catch (const StoreUnavailable& e) {
    // The database is away for a moment (restarted, the network between):
    // the sender keeps its replay and tries again, nothing is lost.
    error = e.what();
    failure = StoreError::unavailable;
    r = Error(503, "the hall's database is not answering; try again shortly");
    r.headers.emplace_back("Retry-After", "5");
  } catch (const StoreFull& e) {
    // Nothing was kept, and nothing is wrong with the request: it is taken
    // once the operator has freed some space.
    error = e.what();
    failure = StoreError::full;
    r = Error(503, "the hall's disk is full; try again later");
    r.headers.emplace_back("Retry-After", std::to_string(kFullRetryAfterS));
  } catch (const std::exception& e) {
    error = e.what();
    failure = StoreError::failed;
    r = Error(500, "the hall failed to answer");
  } catch (...) {
    error = "an unknown failure";
    failure = StoreError::failed;
    r = Error(500, "the hall failed to answer");
  }
  try {
    if (failure) CountStoreError(*failure);
    const Route route = RouteOf(request.path);
    if (route == Route::submit && request.method == "POST") CountSubmission(SubmissionAnswerOf(r.status, failure));
    LogRequest(request, r, route, error, std::chrono::steady_clock::now() - started, hall.options().trusted_proxies);
  } catch (...) {
    // Only memory can run out here: the answer goes out all the same.
  }
  return Finished(std::move(r));
}

std::shared_ptr<const WireAnswer> KeptAnswer(Hall& hall, std::string_view path, std::string_view query) {
  try {
    return hall.KeptWire(path, query);
  } catch (...) {
    // Handle asks again, and says what failed.
    return nullptr;
  }
}

void StopHall(Hall& hall) { hall.Stop(); }

}  // namespace hall
