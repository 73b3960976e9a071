// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/player.h"

#include <algorithm>
#include <cstdio>

#include "platform/pc/host.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "platform/pc/pc.h"

namespace replay {

namespace {

// Not owned: whoever calls SetPlayer keeps the player alive and sets this back to nullptr before
// the player goes.
Player* Current = nullptr;
// While this is null, going back throws Restart out of Pace instead.
void (*RestartHandler)(uint64_t to_us) = nullptr;

// quarters_ starts at 4 and is only doubled or halved between these bounds, so it is one of 1, 2,
// 4, 8, 16 and 32, and never zero where it divides.
constexpr int kSlowest = 1, kFastest = 32;  // speed in quarters: x1/4 .. x8
constexpr uint64_t kSeekStepUs = 10000000;  // Left and Right: 10 s
constexpr uint64_t kLongestSleepUs = 50000;  // a viewer's key is answered within this
constexpr uint64_t kContactEveryUs = 4000;   // playing fast, the window still takes its events

constexpr uint8_t kSpace = 32, kPlus = 43, kEquals = 61, kMinus = 45, kEsc = 27;
constexpr uint8_t kLeftScan = 75, kRightScan = 77, kPlusScan = 78, kMinusScan = 74;

}  // namespace

void SetRestartHandler(void (*handler)(uint64_t to_us)) { RestartHandler = handler; }

Player* CurrentPlayer() { return Current; }
void SetPlayer(Player* player) { Current = player; }

// Hundredths are cut off, not rounded: 83456789 us is 8345 hundredths, shown as "1:23.45".
std::string MomentText(uint64_t time_us) {
  uint64_t hundredths = time_us / 10000;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02llu.%02llu",
                static_cast<unsigned long long>(hundredths / 6000),
                static_cast<unsigned long long>(hundredths / 100 % 60),
                static_cast<unsigned long long>(hundredths % 100));
  return text;
}

// The reset wipes every earlier setting, so LimitWork, EndsWhereItsLogEnds, SeekTo and SetNote
// have to come after Begin, as in PlayReplay. The first record must be fetched before OnCall looks
// for records at call 0.
void Player::Begin(const std::vector<uint8_t>* log, uint64_t calls_now, bool paced, bool watched) {
  *this = Player();
  watched_ = watched;
  log_ = log;
  reader_ = LogReader(log->data(), log->size());
  start_call_ = calls_now;
  paced_ = paced;
  anchor_host_us_ = last_contact_us_ = host::NowUs();
  Fetch();
  // What came before the first call (keys pressed while the program started).
  OnCall(calls_now, Call::KeyWaiting);
}

// Zero leaves the player at its normal tempo. Otherwise fast_ holds until Pace meets a record at
// or past the target.
void Player::SeekTo(uint64_t to_us) {
  if (to_us == 0) return;
  fast_ = true;
  seek_to_us_ = to_us;
}

void Player::Fetch() {
  std::string error;
  // False with an empty error is the log's ordinary end. OnCall decides whether it came too early.
  have_next_ = reader_.Next(next_, error);
  if (!error.empty()) Desync("the replay's log is damaged: " + error);
}

void Player::Desync(const std::string& what) {
  // Only the first failure is kept. It is stored before EndProgram, so from then on OnCall,
  // ProgramEnded and RoundOver return at once and report no second one.
  if (failure_.empty()) {
    failure_ = "the replay went out of sync at call " + std::to_string(local_) + ", " +
               MomentText(last_time_us_) + " into it: " + what;
    if (!note_.empty()) failure_ += " (" + note_ + ")";
    ReportFailure("floksi: " + failure_);
  }
  EndProgram(1);
}

void Player::NoKeyToRead() { Desync("the program waits for a key, and the replay holds none"); }

// Every call of the program's meets the log here: first the call itself is
// held against the log (CountCall), then whatever the log holds for this call
// is given to the program (Take). Each refusal ends the replay there and then
// (Desync and EndProgram do not return).
void Player::OnCall(uint64_t call, Call kind) {
  if (Failed()) return;
  const bool first = call == start_call_;  // Begin's look at what came before any call
  local_ = call - start_call_;
  if (!first) CountCall(kind);
  while (have_next_ && next_.call == local_) {
    const Event e = next_;  // a copy: giving it to the program may read on
    Take(e, kind, first);
    Fetch();
  }
  if (have_next_ && next_.call < local_) Desync("the replay's log goes back in its calls");
}

void Player::CountCall(Call kind) {
  if (end_seen_) LeaveAfterTheEnd(kind);
  segment_hash_ = HashStep(segment_hash_, static_cast<uint8_t>(kind));
  whole_hash_ = HashStep(whole_hash_, static_cast<uint8_t>(kind));
  // A log cut short (its check made good again) would leave the program
  // playing on with a clock that never moves.
  if (!have_next_) Desync("the replay's log ends before its last record");
  // The checks stand at their places: a log without them could hold any calls.
  const bool check_here = next_.call == local_ && next_.type == Record::Sync;
  const bool check_due = local_ % kSyncEvery == 0;
  if (check_here && !check_due) Desync("the replay's log holds a check where none is due");
  if (check_due && !check_here) Desync("the replay's log has no check where one is due");
  if (limit_work_ && ++work_ > Allowed())
    Desync("the replay makes more calls than a round makes in the " + MomentText(clock_hundredths_ * 10000) +
           " its clock shows");
}

void Player::LeaveAfterTheEnd(Call kind) {
  // A round's replay ends a moment after its record was saved, where the
  // game was left; what the program does after that is not part of it.
  if (record_reached_) EndProgram(0);
  if (ends_with_log_) EndProgram(static_cast<int16_t>(end_code_));
  Desync(std::string("the program asked for ") + CallName(kind) + " after the replay's end");
}

void Player::Take(const Event& e, Call kind, bool first) {
  switch (e.type) {
    case Record::Clock:
      if (kind != Call::Clock || first)
        Desync(std::string("the replay holds a clock reading, the program asked for ") + CallName(kind));
      Pace(e.time_us);
      NoteClock(e.time_us);
      StepClock(e.clock);
      break;
    case Record::Mouse:
      if (kind != Call::MouseRead || first)
        Desync(std::string("the replay holds the mouse's state, the program asked for ") + CallName(kind));
      Pace(e.time_us);
      facts_.length_ms = std::max(facts_.length_ms, e.time_us / 1000);
      mouse_ = e.mouse;
      break;
    case Record::Key:
      Pace(e.time_us);
      NoteKey(e.time_us);
      work_ += kKeyWork;
      if (kind == Call::ReadKey && !first) waited_for_key_ = true;
      BufferKey(e.character, e.scan);
      break;
    case Record::Break:
      Pace(e.time_us);
      PressCtrlBreakFromLog();
      break;
    case Record::Sync:
      if (e.sync != static_cast<uint16_t>(segment_hash_))
        Desync("the calls before this one are not those the replay was made with");
      segment_hash_ = kHashStart;
      break;
    case Record::End:
      if (e.hash != whole_hash_) Desync("the calls of the whole replay are not those it was made with");
      end_seen_ = true;
      end_code_ = e.code;
      break;
    case Record::ClockAgain:
    case Record::ClockNext:
      break;  // the reader hands out its readings one by one
  }
}

// Counts on from the anchor at the current speed: at x2 (8 quarters), 500000 us after an anchor at
// 2000000 gives 3000000. Never less than the last record's moment.
uint64_t Player::Now() const {
  if (paused_) return paused_at_us_;
  if (fast_ || !paced_) return last_time_us_;
  uint64_t host_now = host::NowUs();
  uint64_t passed = host_now > anchor_host_us_ ? host_now - anchor_host_us_ : 0;
  return std::max(last_time_us_, anchor_log_us_ + passed * quarters_ / 4);
}

// The inverse of Now: at x2, a moment 1000000 us past the anchor is due 500000 us after it. A
// moment at or before the anchor is due at once, which also keeps the unsigned subtraction from
// wrapping.
uint64_t Player::HostTimeFor(uint64_t time_us) const {
  if (time_us <= anchor_log_us_) return anchor_host_us_;
  return anchor_host_us_ + (time_us - anchor_log_us_) * 4 / quarters_;
}

void Player::Anchor() {
  // Now() reckons from the old anchor, so it must be read before the host's side is replaced.
  anchor_log_us_ = Now();
  anchor_host_us_ = host::NowUs();
}

void Player::ContactHost() {
  uint64_t now = host::NowUs();
  if (now - last_contact_us_ < kContactEveryUs) return;
  last_contact_us_ = now;
  host::SleepUntil(now);  // the window's events and picture, no wait
}

void Player::LeaveFast() {
  fast_ = false;
  // Without a new anchor the tempo would still count from the old one: 60 s of replay passed in
  // one second would be followed by a wait of some 59 s.
  anchor_log_us_ = last_time_us_;
  anchor_host_us_ = host::NowUs();
  SpeakerToHost();
}

// Moves the replay to a record's moment and, when paced, waits for it. Stop and restart are looked
// at first in each turn, so they also work during a pause or a seek.
void Player::Pace(uint64_t time_us) {
  if (time_us > last_time_us_) last_time_us_ = time_us;
  if (!paced_) return;
  for (;;) {
    if (stop_) {
      // The viewer ended it: that is no desync.
      end_seen_ = true;
      end_code_ = 0;
      EndProgram(0);
    }
    if (restart_) {
      restart_ = false;
      if (RestartHandler) {
        // The host starts again at that moment by itself (the page reloads);
        // until it does, nothing more is played.
        RestartHandler(restart_to_us_);
        for (;;) host::SleepUntil(host::NowUs() + 1000000);
      }
      throw Restart{restart_to_us_};
    }
    if (fast_) {
      if (last_time_us_ < seek_to_us_) {
        ContactHost();
        return;
      }
      LeaveFast();
    }
    uint64_t now = host::NowUs();
    if (paused_) {  // only a viewer pauses
      host::SleepUntil(now + kLongestSleepUs);
      continue;
    }
    // Worked out anew in each turn, as a viewer's key may have moved the anchor or changed the
    // speed during the sleep.
    uint64_t due = HostTimeFor(time_us);
    if (due <= now) return;
    host::SleepUntil(watched_ ? std::min(due, now + kLongestSleepUs) : due);
    last_contact_us_ = host::NowUs();
  }
}

// Lets a stop, a restart or a pause take effect without waiting for the next record. Pace gets the
// moment already reached, so the log does not advance.
void Player::Poll() {
  if (!paced_) return;
  if (stop_ || restart_ || paused_) {
    Pace(last_time_us_);
    return;
  }
  ContactHost();
}

void Player::Wait(uint16_t ms) {
  waited_ms_ += ms;
  if (fast_ || !paced_) {
    if (paced_) ContactHost();
    return;
  }
  uint64_t now = host::NowUs();
  host::SleepUntil(now + uint64_t{ms} * 1000 * 4 / quarters_);
  last_contact_us_ = host::NowUs();
}

// Stop and going back only raise flags here; Pace acts on them, from within a call of the program,
// where it can end the program or unwind it.
void Player::ControlKey(uint8_t character, uint8_t scan) {
  if (character == kSpace) {
    if (!paused_) {
      // Read before paused_ is set, since from then on Now() returns paused_at_us_ itself.
      paused_at_us_ = Now();
      paused_ = true;
      if (SpeakerIsOn()) host::SpeakerChanged(false, 0);
    } else {
      paused_ = false;
      // The replay goes on from where it stood, so the length of the pause does not count as time
      // played.
      anchor_log_us_ = paused_at_us_;
      anchor_host_us_ = host::NowUs();
      SpeakerToHost();
    }
  } else if (character == kPlus || character == kEquals || (character == 0 && scan == kPlusScan)) {
    // Anchored before the speed changes; otherwise the time since the old anchor would be counted
    // at the new speed, and 10 s played at x1 would turn into 20 s.
    Anchor();
    quarters_ = std::min(kFastest, quarters_ * 2);
  } else if (character == kMinus || (character == 0 && scan == kMinusScan)) {
    Anchor();
    quarters_ = std::max(kSlowest, quarters_ / 2);
  } else if (character == kEsc) {
    stop_ = true;
  } else if (character == 0 && scan == kRightScan) {
    // During a seek the step is added to its target, so pressing Right twice goes 20 s on.
    uint64_t to = (fast_ ? seek_to_us_ : Now()) + kSeekStepUs;
    if (!fast_ && SpeakerIsOn()) host::SpeakerChanged(false, 0);
    paused_ = false;
    SeekTo(to);
  } else if (character == 0 && scan == kLeftScan) {
    uint64_t from = fast_ ? seek_to_us_ : Now();
    // Less than 10 s in, this goes to 0, which SeekTo takes as playing from the start at normal
    // tempo.
    restart_to_us_ = from > kSeekStepUs ? from - kSeekStepUs : 0;
    restart_ = true;
    paused_ = false;
    if (SpeakerIsOn()) host::SpeakerChanged(false, 0);
  }
}

// The program has to end after the log's End record and with the same code. After a failure
// nothing is compared, as Desync itself ends the program with 1.
void Player::ProgramEnded(int code) {
  if (Failed()) return;
  if (!end_seen_) {
    Desync("the program ended (exit code " + std::to_string(code) + ") before the replay did");
  }
  if (code != end_code_)
    Desync("the program ended with exit code " + std::to_string(code) + ", the replay with " +
           std::to_string(end_code_));
}

void Player::NoteKey(uint64_t time_us) {
  uint64_t ms = time_us / 1000;
  ++facts_.keys;
  facts_.length_ms = std::max(facts_.length_ms, ms);
  // The pace and the gaps are judged when the reading after the key is known.
  if (!play_over_) unjudged_keys_.push_back({ms, local_});
  // A key came after the reading before it: its moment may not lie before that reading's.
  if (clock_seen_ && last_clock_ms_ > ms)
    facts_.max_clock_skew_ms = std::max(facts_.max_clock_skew_ms, last_clock_ms_ - ms);
  key_waits_for_clock_ = true;
  waiting_key_ms_ = ms;
}

// The keys since the last reading, as the game saw them: a key arrived at
// the call it was read at, between the clock readings around that call.
// Its stored moment, which nobody but the file vouches for, counts only
// within those readings (`until`: the moment of the next one, or none yet),
// and keys that arrived at one call came at one moment.
void Player::JudgeKeys(uint64_t until) {
  uint64_t from = clock_seen_ ? last_clock_ms_ : 0;
  for (const UnjudgedKey& k : unjudged_keys_) {
    uint64_t ms = std::min(std::max(k.ms, from), until);
    if (have_judged_ && k.call == last_judged_call_) ms = last_judged_ms_;
    if (have_judged_ && ms < last_judged_ms_) ms = last_judged_ms_;
    if (have_judged_) {
      auto gap = static_cast<int64_t>(ms - last_judged_ms_);
      if (facts_.min_press_gap_ms < 0 || gap < facts_.min_press_gap_ms) facts_.min_press_gap_ms = gap;
    }
    have_judged_ = true;
    last_judged_ms_ = ms;
    last_judged_call_ = k.call;
    recent_keys_ms_.push_back(ms);
    std::size_t old = 0;
    while (recent_keys_ms_[old] + 1000 <= ms) ++old;
    recent_keys_ms_.erase(recent_keys_ms_.begin(), recent_keys_ms_.begin() + static_cast<std::ptrdiff_t>(old));
    facts_.max_keys_per_second = std::max<uint64_t>(facts_.max_keys_per_second, recent_keys_ms_.size());
  }
  unjudged_keys_.clear();
}

void Player::NoteClock(uint64_t time_us) {
  uint64_t ms = time_us / 1000;
  JudgeKeys(ms);
  // ... nor after the reading that follows it.
  if (key_waits_for_clock_ && waiting_key_ms_ > ms)
    facts_.max_clock_skew_ms = std::max(facts_.max_clock_skew_ms, waiting_key_ms_ - ms);
  key_waits_for_clock_ = false;
  last_clock_ms_ = ms;
}

void Player::PlayEnded() {
  if (!play_over_) {
    facts_.play_clock_hundredths = clock_hundredths_;
    facts_.play_end_call = local_;
    JudgeKeys(UINT64_MAX);
  }
  play_over_ = true;
}

void Player::StepClock(int32_t to) {
  if (clock_seen_) {
    uint32_t step = ClockStep(clock_, to);
    uint64_t calls = local_ - last_reading_call_;
    if (step > static_cast<uint32_t>(kHundredthsPerDay / 2))
      Desync("the clock steps back from " + MomentText(uint64_t(clock_) * 10000) + " to " +
             MomentText(uint64_t(to) * 10000) + " of the day");
    uint64_t most = kClockSlack + (waited_ms_ + 9) / 10 + kClockPerCall * calls;
    if (!waited_for_key_ && step > most)
      Desync("the clock goes " + std::to_string(step) + " hundredths in " + std::to_string(calls) +
             " calls and " + std::to_string(waited_ms_) + " ms of waits, faster than a round can see it go");
    clock_hundredths_ += step;
  } else {
    facts_.first_clock = to;
  }
  clock_seen_ = true;
  clock_ = to;
  last_reading_call_ = local_;
  waited_ms_ = 0;
  waited_for_key_ = false;
  facts_.length_clock_ms = clock_hundredths_ * 10;
}

uint64_t Player::Allowed() const {
  // 10 s on the clock allow 2000000 + 12000 * 1000 = 14000000; the cap is reached after about 31.7
  // s.
  uint64_t allowed = kStartWork + kWorkPerHundredth * clock_hundredths_;
  return allowed < kMostWork ? allowed : kMostWork;
}

// Called once PlayRound has returned: the log's End record must have been played by then.
void Player::RoundOver() {
  if (Failed()) return;
  if (!end_seen_) Desync("the round was over before the replay was");
}

}  // namespace replay

// ---- the replayed source (platform/pc/outside.h) ----

namespace replayed {

using replay::Current;

// The functions below use Current without a check, so they may be called only while this is true.
bool On() { return Current != nullptr; }
void OnCall(uint64_t call, outside::Call kind) { Current->OnCall(call, kind); }
void Poll() { Current->Poll(); }
int32_t Clock() { return Current->Clock(); }
outside::MouseAnswer Mouse() { return Current->Mouse(); }
void Wait(uint16_t ms) { Current->Wait(ms); }
void NoKeyToRead() { Current->NoKeyToRead(); }
bool Silent() { return Current->Silent(); }
void ViewerKey(uint8_t character, uint8_t scan) { Current->ControlKey(character, scan); }
void ProgramEnded(int code) { Current->ProgramEnded(code); }

}  // namespace replayed
