// SPDX-License-Identifier: GPL-2.0-or-later
// What both engines share: the sender's tokens, a copy from one store into
// another, the names of moderations.
#include "hall/store.h"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <utility>

namespace hall {

int SecondsUntilToken(std::int64_t tokens_milli, const SenderLimit& limit) {
  if (limit.per_second <= 0) return 3600;
  const std::int64_t missing_milli = std::max<std::int64_t>(0, 1000 - tokens_milli);
  // The bucket gains per_second thousandths a millisecond.
  const std::int64_t wait_ms = (missing_milli + limit.per_second - 1) / limit.per_second;
  return static_cast<int>(std::clamp<std::int64_t>((wait_ms + 999) / 1000, 1, 3600));
}

CopyCount CopyStore(Store& from, Store& to) {
  CopyCount count;
  const std::size_t rows_passed_over = from.ForEachKept([&](const KeptReplay& kept) {
    std::optional<std::vector<std::uint8_t>> bytes;
    try {
      bytes = from.Bytes().Get(kept.entry.id);
    } catch (const StoreDamaged&) {
      ++count.unreadable;  // its bytes are on a damaged page: nothing to verify it by
      return;
    }
    if (!bytes) throw std::runtime_error("the hall copied from has no bytes for " + kept.entry.id);
    ++count.replays;
    // The bytes first, as a submission puts them: never an entry without them.
    to.Bytes().Put(kept.entry.id, *bytes);
    if (to.Import(kept)) ++count.added;
  });
  count.unreadable += rows_passed_over;
  return count;
}

const char* ModerationName(Moderation action) {
  switch (action) {
    case Moderation::hide: return "hide";
    case Moderation::anonymise: return "anonymise";
    case Moderation::release: return "release";
  }
  return "";
}

namespace {
std::atomic<std::uint64_t> g_reconnections{0};
}  // namespace

void CountStoreReconnection() { g_reconnections.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t StoreReconnections() { return g_reconnections.load(std::memory_order_relaxed); }

}  // namespace hall
