// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/schema.h"

#include <string_view>

namespace hall {
namespace {

// The steps, with {BYTES}, {SEQUENCE_KEY} and {TABLE_NOT_KEPT} where the
// engines differ.
const char* const kSteps[] = {
    // 1: the replays, their bytes, the queue, the verdicts, the hall's settings.
    "CREATE TABLE hall_settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "CREATE TABLE replay_bytes (sha256 TEXT PRIMARY KEY, bytes {BYTES} NOT NULL);"
    // seq: the order the hall took them in, which breaks ties in the tables.
    "CREATE TABLE replays ("
    "  seq {SEQUENCE_KEY},"
    "  id TEXT NOT NULL UNIQUE,"
    "  received_ms BIGINT NOT NULL,"
    "  challenge TEXT NOT NULL DEFAULT '',"
    "  state TEXT NOT NULL,"
    "  claim TEXT,"
    "  lease_until_ms BIGINT,"
    "  hidden INTEGER NOT NULL DEFAULT 0,"
    "  anonymised INTEGER NOT NULL DEFAULT 0,"
    // Copied from the verdict for the tables: the game, and its result as a
    // key that sorts best first (the time; the points negated), so that one
    // index gives a table in its order without sorting it.
    "  game TEXT NOT NULL DEFAULT '',"
    "  rank_key BIGINT NOT NULL DEFAULT 0);"
    "CREATE INDEX replays_by_state ON replays (state, seq);"
    "CREATE INDEX replays_by_table ON replays (game, state, hidden, rank_key, received_ms, seq);"
    // Keyed by the replay: a second verdict for one replay cannot be stored.
    "CREATE TABLE verdicts ("
    "  replay_id TEXT PRIMARY KEY REFERENCES replays (id),"
    "  state TEXT NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  trust TEXT NOT NULL,"
    "  facts TEXT NOT NULL,"
    "  game TEXT NOT NULL,"
    "  result BIGINT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  date TEXT NOT NULL,"
    "  decided_ms BIGINT NOT NULL);",
    // 2: each sender's bucket of submissions, shared by the halls on the
    // database. Lost to a crash, it only forgives the senders: so it is not
    // worth a wait for the disk at every submission. In thousandths of a
    // replay, so that it fills a little at every millisecond.
    "CREATE {TABLE_NOT_KEPT} sender_buckets ("
    "  sender TEXT PRIMARY KEY,"
    "  tokens_milli BIGINT NOT NULL,"
    "  at_ms BIGINT NOT NULL,"
    "  granted INTEGER NOT NULL);",
    // 3: the halls alive on the database, each saying so every second, and
    // which hall holds a job: a hall that died loses its jobs as soon as it
    // stops saying so, instead of when their leases run out.
    "CREATE TABLE halls (instance TEXT PRIMARY KEY, alive_until_ms BIGINT NOT NULL);"
    "ALTER TABLE replays ADD COLUMN claimed_by TEXT;",
    // 4: one round, one entry; one challenge, one round. A replay's round
    // (the verifier's digest of its start and its log) and, for a copy of
    // another entry's round, that entry; each round's entry, the first the
    // hall took in (by seq); each challenge's first replay, decided when it
    // is taken in. The entries kept from before have no digest, which only
    // the verifier can make: they are verified again (recheck) for it while
    // they stay as they are, and the copies among them then become copies
    // of the first. Why a round sent with a challenge is only verified.
    "ALTER TABLE replays ADD COLUMN round_id TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE replays ADD COLUMN copy_of TEXT NOT NULL DEFAULT '';"
    "ALTER TABLE replays ADD COLUMN recheck INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE verdicts ADD COLUMN witness_reason TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX replays_by_round ON replays (round_id, seq);"
    "CREATE INDEX replays_to_recheck ON replays (recheck, seq);"
    "CREATE TABLE rounds (round_id TEXT PRIMARY KEY, entry_seq BIGINT NOT NULL);"
    "CREATE TABLE challenges_used (challenge TEXT PRIMARY KEY, replay_id TEXT NOT NULL);"
    "INSERT INTO challenges_used (challenge, replay_id) SELECT challenge, id FROM replays "
    "  WHERE seq IN (SELECT MIN(seq) FROM replays WHERE challenge <> '' GROUP BY challenge);"
    "UPDATE replays SET recheck = 1 WHERE state IN ('listed', 'held');",
    // 5: the first mark of its round's end each challenge was sent with, by
    // the database's clock, and the digest of the round it commits to: the
    // moment the well filled stands for the replay's arrival when the
    // replay is of that round.
    "CREATE TABLE challenge_ends (challenge TEXT PRIMARY KEY, at_ms BIGINT NOT NULL, round_id TEXT NOT NULL);",
    // 6: the moderator's queue and its record. Each replay's sender as a
    // keyed hash (never the address), so that a moderator sees which held
    // entries came from one sender; the hidden entries by the order they
    // came in; and every moderation: who (the token's name), what, when by
    // the database's clock, and why in the moderator's words.
    "ALTER TABLE replays ADD COLUMN sender_key TEXT NOT NULL DEFAULT '';"
    "CREATE INDEX replays_by_hidden ON replays (hidden, seq);"
    "CREATE TABLE moderations ("
    "  seq {SEQUENCE_KEY},"
    "  replay_id TEXT NOT NULL REFERENCES replays (id),"
    "  moderator TEXT NOT NULL,"
    "  action TEXT NOT NULL,"
    "  why TEXT NOT NULL,"
    "  at_ms BIGINT NOT NULL);"
    "CREATE INDEX moderations_by_replay ON moderations (replay_id, seq);",
};

void ReplaceAll(std::string& text, std::string_view word, std::string_view by) {
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + by.size()))
    text.replace(at, word.size(), by);
}

}  // namespace

std::vector<std::string> Migrations(const SqlDialect& dialect) {
  std::vector<std::string> steps;
  for (const char* step : kSteps) {
    std::string sql = step;
    ReplaceAll(sql, "{BYTES}", dialect.bytes_type);
    ReplaceAll(sql, "{SEQUENCE_KEY}", dialect.sequence_key);
    ReplaceAll(sql, "{TABLE_NOT_KEPT}", dialect.table_not_kept);
    steps.push_back(std::move(sql));
  }
  return steps;
}

}  // namespace hall
