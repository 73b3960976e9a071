// SPDX-License-Identifier: GPL-2.0-or-later
// The hall's store: the replays it was sent, the queue of those still to be
// verified, their verdicts and the tables. One interface for every database
// engine (SQLite, and PostgreSQL, which many halls may share), so that the
// service never sees SQL. Every time in here is the database's
// clock, in milliseconds since 1970: the hosts' clocks may disagree, and
// the order of the tables must not depend on which host took a replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace hall {

// Replay bytes by their SHA-256 (hex), apart from the rest, so that they can
// move to a directory or an object store without the queue noticing.
class ReplayBytesStore {
 public:
  virtual ~ReplayBytesStore() = default;
  // Keeps the bytes under their hash; keeping the same bytes again does nothing.
  virtual void Put(const std::string& sha256, const std::vector<std::uint8_t>& bytes) = 0;
  virtual std::optional<std::vector<std::uint8_t>> Get(const std::string& sha256) = 0;
};

struct Submitted {
  bool is_new = false;   // false: the replay was known already
  std::string state;     // its state now
};

// The jobs waiting or being verified, and how long ago the oldest of them
// was received, by the database's clock (0 when there is none).
struct WaitingJobs {
  std::size_t count = 0;
  std::int64_t oldest_age_ms = 0;
};

// A job a worker holds: the claim is its own, and its verdict counts only
// while the claim holds.
struct Job {
  std::string replay_id;
  std::string claim;
  std::string challenge;        // the Floksi-Challenge it came with, or empty
  std::int64_t received_ms = 0;
  // The replay that used the challenge: the first the hall took in with it
  // (this one, or another when this came later with the same token).
  std::string challenge_used_by;
  // An entry verified again only for its round's digest (see StoreVerdict):
  // it stays as it is meanwhile.
  bool recheck = false;
};

struct VerdictRecord {
  std::string state;     // "listed" | "held" | "refused"
  std::string reason;
  std::string trust;     // "verified" | "witnessed" | "" when refused
  std::string facts;     // the verifier's JSON line, or "" when it gave none
  // What the tables need, taken from the facts (empty, 0 when it gave none).
  std::string game;      // "speed" | "score"
  std::int64_t result = 0;  // the speed game: the time in hundredths; the score game: the points
  std::string name;      // UTF-8
  std::string date;      // "YYYY-MM-DD"
  // The round's digest (64 hex digits) when the verifier gave one: the
  // hall's key of the round, whatever file it came in.
  std::string round;
  std::string witness_reason;  // why a round sent with a challenge is only verified
};

// One replay as the hall knows it.
struct Entry {
  std::string id;
  // "queued" | "verifying" | "listed" | "held" | "refused" | "copy" (its
  // round is another entry's: copy_of)
  std::string state;
  std::int64_t received_ms = 0;
  std::string copy_of;
  bool hidden = false;
  bool anonymised = false;
  bool has_verdict = false;
  VerdictRecord verdict;
};

enum class Game { speed, score };

// Every game of the tables, once: its name in a query, in a verdict's facts
// and in the store.
struct GameRow {
  Game game;
  const char* name;
};
inline constexpr GameRow kGames[] = {{Game::speed, "speed"}, {Game::score, "score"}};
inline constexpr int kGameCount = static_cast<int>(std::size(kGames));
constexpr const GameRow& GameOf(Game game) { return kGames[static_cast<int>(game)]; }

// A row of a table, best first.
struct TableRow {
  std::string id;
  std::string name;          // UTF-8, as the verifier derived it
  bool anonymised = false;
  std::int64_t value = 0;    // the speed game: hundredths of a second; the score game: points
  std::string date;          // the record's date, as the replay states it
  std::string trust;
};

// All a hall keeps of one replay but its bytes, as a copy moves it.
struct KeptReplay {
  Entry entry;                  // its state ("verifying" is copied as "queued"), moderation, verdict
  std::string challenge;
  std::int64_t decided_ms = 0;  // when its verdict was stored
  bool recheck = false;         // still to be verified again for its round's digest
};

// How many replays one sender may send: `burst` at once, then `per_second`
// more each second.
struct SenderLimit {
  std::int64_t burst = 1000;
  std::int64_t per_second = 20;
};

// For the engines: senders' buckets that are full again are as good as
// none, and are cleared away after this many takes of one store.
inline constexpr std::uint64_t kSenderTakesBetweenSweeps = 4096;

// For the engines: the whole seconds until a bucket that holds
// `tokens_milli` thousandths of a replay holds one, at least 1.
int SecondsUntilToken(std::int64_t tokens_milli, const SenderLimit& limit);

// The mark of a round's end sent with a challenge, as the store keeps it:
// when the hall took it in, and the digest of the round it commits to.
struct MarkedEnd {
  std::int64_t at_ms = 0;
  std::string round;  // 64 hex digits
};

enum class Moderation { hide, anonymise, release };
enum class ModerationResult { done, unknown, not_held };

// "hide", "anonymise", "release": as the API and the record name them.
const char* ModerationName(Moderation action);

// Who moderated, and why in their own words: kept beside what was done.
struct ModerationNote {
  std::string moderator;  // the token's name
  std::string why;
};
// One row of the moderations' record.
struct ModerationRecord {
  std::string replay_id;
  std::string moderator;
  std::string action;  // "hide" | "anonymise" | "release"
  std::string why;
  std::int64_t at_ms = 0;
};

// What the moderator's queue lists: entries held for review, listed, or
// hidden (whatever their state).
enum class QueueState { held, listed, hidden };
struct QueuedEntry {
  Entry entry;
  // The sender's bucket as a keyed hash of its address: entries of one
  // sender share it, and the address cannot be read back from it.
  std::string sender;
};

class Store {
 public:
  virtual ~Store() = default;

  // The database's clock.
  virtual std::int64_t NowMs() = 0;
  // The hall's secret (challenges are signed with it): made by `make_secret`
  // at the first start, the same ever after.
  virtual std::string Secret(std::string (*make_secret)()) = 0;
  virtual ReplayBytesStore& Bytes() = 0;

  // Takes a replay in as queued and commits it; one that is known already
  // stays as it is. `queue_bound`: with that many jobs waiting or being
  // verified, a new replay is not taken (nullopt).
  // `sender_key`: who sent it, as the moderator's queue shows it (a keyed
  // hash, never an address).
  virtual std::optional<Submitted> Submit(const std::string& id, const std::vector<std::uint8_t>& bytes,
                                          const std::string& challenge, std::size_t queue_bound,
                                          const std::string& sender_key) = 0;
  // Jobs waiting or being verified.
  virtual std::size_t QueuedCount() = 0;
  // The same with the oldest job's age, for the operator's scrape.
  virtual WaitingJobs Waiting() = 0;
  // One more replay from `sender` (its address), if its limit allows: 0;
  // otherwise the whole seconds until it may send again. Every hall on the
  // database counts the same sender together.
  virtual int TakeSending(const std::string& sender, const SenderLimit& limit) = 0;

  // The oldest job waiting, or one whose worker's lease ran out, with a
  // new claim that holds for `lease_ms`.
  virtual std::optional<Job> Claim(std::int64_t lease_ms) = 0;
  // Stores the verdict if the claim still holds, and only then; true if it
  // was stored. A replay never gets a second verdict.
  //
  // One round is one entry: a proven verdict whose round is another
  // replay's makes the one the hall took in first the entry and the others
  // copies of it (state "copy", copy_of), decided in the same transaction,
  // whatever order their verifications end in. A job that is a recheck
  // (an entry kept from before rounds had digests) keeps its verdict and
  // takes only the round's digest from this one.
  virtual bool StoreVerdict(const Job& job, const VerdictRecord& verdict) = 0;
  // Puts the job back as queued, if the claim still holds.
  virtual void HandBack(const Job& job) = 0;
  // At the start, before any worker runs: jobs that a hall killed while
  // verifying held are queued again.
  virtual void RecoverAfterStart() = 0;

  virtual std::optional<Entry> Find(const std::string& id) = 0;
  // Listed, unhidden entries of a game received at or after `since_ms`, best first;
  // an equal result below the one that came first.
  virtual std::vector<TableRow> Table(Game game, std::int64_t since_ms, int limit) = 0;
  // The place of a listed, unhidden entry in its game's table of all time.
  virtual std::optional<int> PlaceOf(const std::string& id) = 0;
  // Does it and records who did it and why in one transaction; a moderation
  // of an unknown replay, or a release of an entry not held, records nothing.
  virtual ModerationResult Moderate(const std::string& id, Moderation action, const ModerationNote& note) = 0;
  // Up to `limit` judged entries in `state`, in the order the hall took them
  // in, after the entry `after_id` (empty: from the first).
  virtual std::vector<QueuedEntry> ModerationQueue(QueueState state, const std::string& after_id, int limit) = 0;
  // Every moderation of one replay, oldest first.
  virtual std::vector<ModerationRecord> ModerationsOf(const std::string& id) = 0;

  // Every replay the hall keeps, in the order it took them in. Those whose
  // rows cannot be read (pages of a damaged SQLite file) are passed over:
  // how many, it returns.
  virtual std::size_t ForEachKept(const std::function<void(const KeptReplay&)>& each) = 0;
  // Takes in a replay copied from another hall as it was there (its bytes
  // are put first); one known here already is left as it is: false.
  virtual bool Import(const KeptReplay& kept) = 0;

  // The first mark of a round's end sent with `challenge` is kept, with the
  // database's clock: `round` is the digest of the round it commits to. A
  // later one for the same challenge changes nothing (false), whichever
  // hall of the database it comes to.
  virtual bool MarkRoundEnd(const std::string& challenge, const std::string& round) = 0;
  virtual std::optional<MarkedEnd> RoundEndOf(const std::string& challenge) = 0;

  // For tests: when the hall received a replay, as if it had been then.
  virtual void SetReceivedMsForTest(const std::string& id, std::int64_t received_ms) = 0;
};

// The database cannot be reached at the moment (its server went away or is
// starting again): nothing was decided, and the same call may succeed in a
// moment.
struct StoreUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The disk under the database or the replays' folder is full (SQLITE_FULL,
// ENOSPC, a quota, PostgreSQL's disk_full): what failed was not kept, and
// the same call succeeds once space is freed.
struct StoreFull : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Pages of the database's file are not what was written there: a request
// that reaches them fails, and a copy out of the file passes them over.
struct StoreDamaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whether OpenStore reads the whole database through before it gives it.
enum class StoreCheck {
  // A hall's start: a damaged SQLite file is refused with a line that names
  // it and says how to recover, instead of failing requests one by one.
  at_start,
  // A copy out of a damaged file takes what can still be read.
  none,
};

struct CopyCount {
  std::size_t replays = 0;     // read whole in the hall copied from
  std::size_t added = 0;       // new to the hall copied to
  std::size_t unreadable = 0;  // left behind: its row or its bytes on a damaged page
};
// Copies every replay of `from`, its bytes, verdict and moderation, into
// `to`, in the order `from` took them in, so that ties in the tables fall
// as they did. Copying again adds nothing. Out of a damaged file it copies
// what can be read and counts the rest. Throws std::runtime_error naming
// what failed (a replay whose bytes are missing among them: the folder of
// its bytes not named, most likely).
CopyCount CopyStore(Store& from, Store& to);

// A connection to the database that its server dropped, made again: the
// engine counts it, the hall's metrics read the count.
void CountStoreReconnection();
std::uint64_t StoreReconnections();

}  // namespace hall
