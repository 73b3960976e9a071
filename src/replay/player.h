// SPDX-License-Identifier: GPL-2.0-or-later
// Plays a stream of logged values (replay_log.h) back into the machine: the
// same keys at the same calls, the same clock readings and mouse answers, at
// the tempo they came with. Every call the program makes is checked against
// the stream; at the first that does not match, playing stops with a message
// that says where, so that a replay never shows a different game.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "replay/log.h"

namespace replay {

// Thrown out of the program's calls when the viewer goes back in a replay:
// the runner starts the replay again from its start and plays fast to `to_us`.
struct Restart {
  uint64_t to_us;
};

// What the log's inputs look like, for a doubter's rules: how many keys, how
// fast, and whether their moments agree with the clock's readings. Gathered
// as the replay plays. The pace and the gaps are the game's view: a key's
// moment counts only within the clock readings around the call it arrived
// at, and keys of one call came at once, so that moving the stored moments
// changes neither.
struct InputFacts {
  uint64_t keys = 0;
  // These two judge the hand that plays: keys while a well is played only,
  // not a record's name typed after it.
  uint64_t max_keys_per_second = 0;  // the most keys in any 1000 ms of play
  int64_t min_press_gap_ms = -1;     // the shortest time between two keys of play; -1: fewer than two

  uint64_t max_clock_skew_ms = 0;    // how far a key's moment lies outside the readings around it
  uint64_t length_ms = 0;            // the log's last moment of its own (a key, the mouse)
  uint64_t length_clock_ms = 0;      // how far the clock went from its first reading to its last
  uint64_t play_clock_hundredths = 0;  // how far the clock went from its first reading to the well's end
  uint64_t play_end_call = 0;          // the call at which the well's play ended (0: it did not)
  int32_t first_clock = -1;            // the round's first clock reading (hundredths); -1: none
};

class Player {
 public:
  // `log` must outlive the player. `paced`: wait for each logged moment (a
  // window, or the runner's virtual time); otherwise run as fast as possible.
  // `watched`: someone watches and steers it, so a long wait is taken in
  // short steps that answer the viewer's keys (the runner's virtual time
  // jumps at once).
  void Begin(const std::vector<uint8_t>* log, uint64_t calls_now, bool paced, bool watched = false);
  // Holds a round's replay to the work a round does: no more calls (keys
  // count as many) than a round makes in the time its clock shows, and
  // never more than a verifier spends about a second on. A log that keeps
  // the clock still while the calls run on is refused early instead of
  // costing minutes.
  void LimitWork() { limit_work_ = true; }
  // Plays fast (no waits, no sound) until the log's moment `to_us`.
  void SeekTo(uint64_t to_us);

  // The machine's side.
  void OnCall(uint64_t call, Call kind);
  int32_t Clock() const { return clock_; }
  const MouseAnswer& Mouse() const { return mouse_; }
  void Poll();
  void Wait(uint16_t ms);
  bool Silent() const { return fast_ || paused_; }
  // A key of the viewer: Space pauses, + and - change the speed, Left and
  // Right go 10 s back or on, Esc ends.
  void ControlKey(uint8_t character, uint8_t scan);
  // The program ended with `code` (a whole run), or its round is over.
  void ProgramEnded(int code);
  // The round's record was saved: from the log's end on, the replay is over.
  void RecordReached() { record_reached_ = true; }
  // The well is done with (pc.h's PlayEnds); a new round plays again. The
  // keys in between (a record's name) count for neither the pace nor the
  // gaps: a phone's keyboard hands over a whole word at one moment.
  void PlayEnded();
  void PlayStarted() { play_over_ = false; }
  // A whole run may have been ended from outside (its window closed, a
  // signal), where the program made no call of its own: at the log's end
  // the replay is over too, with the end's exit code.
  void EndsWhereItsLogEnds() { ends_with_log_ = true; }
  void RoundOver();
  bool Failed() const { return !failure_.empty(); }
  // Added to a desync's message (the replay was made by another version).
  void SetNote(const std::string& note) { note_ = note; }
  const std::string& Failure() const { return failure_; }
  // The log's moment the replay has reached, in microseconds.
  uint64_t Now() const;
  const InputFacts& Facts() const { return facts_; }
  // Speed in quarters: 1 (x1/4) to 32 (x8).
  int SpeedQuarters() const { return quarters_; }
  bool Paused() const { return paused_; }

  // The program went its own way: the message goes to the host (ReportFailure)
  // and the program ends with exit code 1. Does not return.
  [[noreturn]] void Desync(const std::string& what);
  void CountCall(Call kind);
  [[noreturn]] void LeaveAfterTheEnd(Call kind);
  void Take(const Event& e, Call kind, bool first);
  // ReadKeyByte found no key where the replay must have one.
  [[noreturn]] void NoKeyToRead();

 private:
  void Fetch();
  void Pace(uint64_t time_us);
  void Anchor();
  void ContactHost();
  uint64_t HostTimeFor(uint64_t time_us) const;
  void LeaveFast();
  uint64_t Allowed() const;
  void NoteKey(uint64_t time_us);
  void NoteClock(uint64_t time_us);
  void JudgeKeys(uint64_t until_ms);
  void StepClock(int32_t to);

  const std::vector<uint8_t>* log_ = nullptr;
  uint64_t start_call_ = 0;
  uint64_t local_ = 0;
  uint64_t last_time_us_ = 0;  // the moment of the last event played
  uint64_t seek_to_us_ = 0;
  uint64_t paused_at_us_ = 0;
  uint64_t anchor_host_us_ = 0, anchor_log_us_ = 0;
  uint64_t last_contact_us_ = 0;
  uint64_t restart_to_us_ = 0;
  std::string failure_;
  std::string note_;
  Event next_;
  LogReader reader_;
  uint32_t segment_hash_ = kHashStart, whole_hash_ = kHashStart;
  int end_code_ = 0;
  int32_t clock_ = 0;
  int quarters_ = 4;
  MouseAnswer mouse_;
  bool have_next_ = false;
  bool limit_work_ = false;
  uint64_t work_ = 0;               // calls, and keys at kKeyWork each
  uint64_t clock_hundredths_ = 0;   // how far the clock has gone since its first reading
  uint64_t last_reading_call_ = 0;  // the call of the last clock reading
  uint64_t waited_ms_ = 0;          // what the program waited since it
  InputFacts facts_;
  std::vector<uint64_t> recent_keys_ms_;  // the keys of the last second of play, for the rate
  struct UnjudgedKey {
    uint64_t ms, call;
  };
  std::vector<UnjudgedKey> unjudged_keys_;  // keys of play since the last reading
  uint64_t last_judged_ms_ = 0, last_judged_call_ = 0;  // the last key judged, if any
  uint64_t last_clock_ms_ = 0;            // the moment of the last clock reading
  uint64_t waiting_key_ms_ = 0;           // the latest key's moment since the last reading
  bool key_waits_for_clock_ = false;      // a key came since the last reading
  bool clock_seen_ = false;
  bool waited_for_key_ = false;  // since the last reading, the program waited for a key to read (any time)
  bool have_judged_ = false;     // a key of play was judged
  bool end_seen_ = false;
  bool record_reached_ = false;
  bool play_over_ = false;  // between PlayEnds and the next round's start
  bool ends_with_log_ = false;
  bool paced_ = true;
  bool watched_ = false;
  bool fast_ = false;
  bool paused_ = false;
  bool stop_ = false;
  bool restart_ = false;
};

// Where going back in a replay is not done by unwinding (the page, which
// starts again at that moment instead): called in place of throwing Restart;
// it asks the host to start again, and the replay plays no further.
void SetRestartHandler(void (*handler)(uint64_t to_us));

// The player that answers the machine's questions (platform/pc/outside.h's
// replayed source), or nullptr: the live source answers.
Player* CurrentPlayer();
void SetPlayer(Player* player);

// What a round may cost (LimitWork): a start, and so many calls for each
// hundredth the clock moves, up to a whole of about a second of a verifier's
// CPU (a call costs some 17 ns). A round in the window makes a few calls a
// hundredth and the runner's a hundred, but a host that polls while keys
// wait unread has made ten thousand; a key counts as kKeyWork calls (each
// one makes the game draw).
constexpr uint64_t kStartWork = 2000000;
constexpr uint64_t kWorkPerHundredth = 12000;
constexpr uint64_t kKeyWork = 1000;
constexpr uint64_t kMostWork = 40000000;

// How far the clock may go between two readings: a second for a host taken
// off the CPU, the waits of the program between them, and two hundredths a
// call (the runner's polls take 100 us of virtual time, the window and the
// page rest till the next hundredth; the corpus's rounds in the window step
// at most 3 hundredths a call, 15 over 7 calls). While the program waits for
// a key to read, any time may pass (a person thinks, the boss screen is up).
// A step of more than half a day is a step back: the clock only crosses
// midnight forward by a few hundredths.
constexpr uint64_t kClockSlack = 100;
constexpr uint64_t kClockPerCall = 2;

// "1:23.45": a moment of a replay as the game shows times.
std::string MomentText(uint64_t time_us);

}  // namespace replay
