// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/bytes.h"
#include "hosts/script/host_script.h"
#include "platform/pc/machine.h"
#include "platform/pc/pc.h"
#include "replay/player.h"

namespace {

using replay::Event;
using replay::LogWriter;
using replay::Record;

// What a writer was fed, and what the reader must give back.
struct Fed {
  Record type;
  uint64_t call;
  uint64_t us;
  int32_t clock = 0;
  uint8_t character = 0, scan = 0;
  replay::MouseAnswer mouse = {};
};

// Runs one list through both halves of the log. `call` and `us` in a Fed are distances from the
// start; the writer is given them with the start added, while the reader's events count from the
// start again. So a test can compare an event with its Fed directly.
std::vector<Event> WriteAndRead(const std::vector<Fed>& fed, std::vector<uint8_t>* bytes = nullptr) {
  LogWriter w;
  w.Start(1000, 5000000);  // counted from a later call and moment, as a round's log is
  for (const Fed& f : fed) {
    uint64_t call = 1000 + f.call, us = 5000000 + f.us;
    switch (f.type) {
      case Record::Clock: w.Clock(call, us, f.clock); break;
      case Record::Key: w.Key(call, us, f.character, f.scan); break;
      case Record::Break: w.Break(call, us); break;
      case Record::Mouse: w.Mouse(call, us, f.mouse); break;
      // End takes no moment, so the `us` of an End row goes nowhere.
      case Record::End: w.End(call, 3); break;
      default: break;
    }
  }
  std::vector<Event> events;
  std::string error;
  // An EXPECT and not an ASSERT, since gtest's ASSERT macros can stand only in functions returning
  // void. After a failed read the caller still gets whatever events there are, so callers check
  // the size before indexing.
  EXPECT_TRUE(replay::ReadAll(w.Bytes(), events, error)) << error;
  if (bytes) *bytes = w.Bytes();
  return events;
}

TEST(ReplayLog, GivesBackWhatItWasFed) {
  // Steps of calls short and long, the clock over midnight, a key before any
  // clock reading, a mouse going back, and the end.
  const std::vector<Fed> fed = {
      {Record::Key, 0, 1500, 0, 13, 28},
      {Record::Clock, 3, 2000, 8639998},
      {Record::Clock, 40, 12000, 8639999},
      {Record::Clock, 77, 22000, 0},
      {Record::Mouse, 3000, 25000, 0, 0, 0, {1, 640, 0}},
      {Record::Mouse, 3001, 27000, 0, 0, 0, {0, 320, 349}},
      {Record::Break, 7000, 900000},
      {Record::Key, 7000, 900000, 0, 0, 59},
      {Record::End, 7001, 900000},
  };
  std::vector<Event> got = WriteAndRead(fed);
  ASSERT_EQ(got.size(), fed.size());
  for (std::size_t i = 0; i < fed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].type, fed[i].type);
    EXPECT_EQ(got[i].call, fed[i].call);
    // Only the fields that belong to the record's type are compared.
    if (fed[i].type == Record::Clock) {
      EXPECT_EQ(got[i].clock, fed[i].clock);
    }
    if (fed[i].type == Record::Key) {
      EXPECT_EQ(got[i].character, fed[i].character);
      EXPECT_EQ(got[i].scan, fed[i].scan);
    }
    if (fed[i].type == Record::Mouse) {
      EXPECT_EQ(got[i].mouse, fed[i].mouse);
    }
  }
  // Moments: the key's own, the clock's from how far the clock has gone.
  EXPECT_EQ(got[0].time_us, 1000u);
  // Worked through for the readings: the first is at 2000 us; from 8639998 by way of 8639999 to 0
  // the clock goes two hundredths of 10000 us each, so the third is at 2000 + 20000 = 22000.
  EXPECT_EQ(got[1].time_us, 2000u);
  EXPECT_EQ(got[3].time_us, 22000u);  // two hundredths later, across midnight
  EXPECT_EQ(got[6].time_us, 900000u);
}

TEST(ReplayLog, AClockReadingLikeTheOneBeforeIsNotLoggedAndARegularClockTakesAByteIn32) {
  // Both readings say 100, so the second must leave no event: 6402 readings go in and 6401 come
  // out.
  std::vector<Fed> fed = {{Record::Clock, 1, 0, 100}, {Record::Clock, 2, 0, 100}};
  // The clock goes up by one every 100 calls exactly, the regular beat that lets many readings
  // share a byte.
  for (int i = 1; i <= 6400; ++i) fed.push_back({Record::Clock, 2 + 100u * i, 0, 100 + i});
  std::vector<uint8_t> bytes;
  std::vector<Event> got = WriteAndRead(fed, &bytes);
  ASSERT_EQ(got.size(), 6401u);
  EXPECT_EQ(got.back().call, 2 + 100u * 6400);
  EXPECT_EQ(got.back().clock, 6500);
  // 6400 / 32 gives 200 bytes for the regular readings, which leaves less than 20 for everything
  // else.
  EXPECT_LT(bytes.size(), 6400u / 32 + 20);
}

TEST(ReplayLog, AClockPolledEverySoManyCallsGiveOrTakeAFewTakesAByteAReading) {
  // As a round polls: the calls between two hundredths wander by a few, a
  // key comes now and then, and once the clock jumps (a wait).
  std::vector<Fed> fed = {{Record::Clock, 1, 0, 500}};
  uint64_t call = 1;
  int32_t clock = 500;
  // One turn of eight steps makes 799 calls, so the beat is a little under 100 and no step is
  // shorter than 90.
  const int wander[] = {100, 103, 96, 102, 102, 96, 90, 110};
  for (int i = 0; i < 4000; ++i) {
    call += wander[i % 8];
    // The jump of 7 comes at i = 999, 1999, 2999 and 3999. The clock moves at every step, so no
    // reading is dropped as a repeat and the sizes below can be compared.
    clock += (i % 1000 == 999) ? 7 : 1;
    // Five calls before the reading is still after the previous one, as the shortest step is 90;
    // the records must be fed in the order of their calls.
    if (i % 37 == 0) fed.push_back({Record::Key, call - 5, 0, 0, 'x', 45});
    fed.push_back({Record::Clock, call, 0, clock});
  }
  std::vector<uint8_t> bytes;
  std::vector<Event> got = WriteAndRead(fed, &bytes);
  ASSERT_EQ(got.size(), fed.size());
  for (std::size_t i = 0; i < fed.size(); ++i) {
    ASSERT_EQ(got[i].call, fed[i].call) << i;
    if (fed[i].type == Record::Clock) {
      ASSERT_EQ(got[i].clock, fed[i].clock) << i;
    }
  }
  // A byte and a half for each of the 4000 readings and five bytes for each of the 109 keys (i =
  // 0, 37, ... 3996): 6000 + 545 = 6545.
  EXPECT_LT(bytes.size(), 4000u * 3 / 2 + 109 * 5);  // about a byte a reading
}

TEST(ReplayLog, ADamagedStreamIsRefusedAtEveryCut) {
  std::vector<uint8_t> bytes;
  WriteAndRead({{Record::Clock, 3, 0, 4000000},
                {Record::Key, 4000, 7000, 0, 'a', 30},
                {Record::Mouse, 6000, 8000, 0, 0, 0, {2, 100, 100}},
                {Record::End, 7000, 9000}},
               &bytes);
  for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<Event> events;
    std::string error;
    // The result is not looked at here: what counts is that no shortened stream gives an End as
    // its last event, by which a whole log is known.
    replay::ReadAll(part, events, error);
    bool ended = !events.empty() && events.back().type == Record::End;
    EXPECT_FALSE(ended) << "cut at " << cut;
  }
  // No record is further than a check's distance from the one before.
  std::vector<uint8_t> far = {0x5F, 0xE9, 0x20, 0, 0};  // a key 31 + 4201 calls on
  std::vector<Event> none;
  std::string why;
  EXPECT_FALSE(replay::ReadAll(far, none, why));
  std::vector<uint8_t> lone = {0xE0};  // a next hundredth, with no reading before it
  std::vector<Event> events;
  std::string error;
  EXPECT_FALSE(replay::ReadAll(lone, events, error));
}

TEST(PackedBytes, AreGivenBackWhateverTheirRuns) {
  std::vector<uint8_t> data(16384, 0);
  // The products wrap at 256 (37 * 7 = 259 is stored as 3), and neighbours always differ, so this
  // stretch holds no runs.
  for (int i = 0; i < 300; ++i) data[5000 + i] = static_cast<uint8_t>(i * 7);
  for (int i = 0; i < 129; ++i) data[9000 + i] = 0x55;
  data[16383] = 1;
  ByteWriter w;
  w.Packed(data.data(), data.size());
  // The 300 bytes without runs have to be kept much as they are; the bound leaves under 300 more
  // for all the runs.
  EXPECT_LT(w.Bytes().size(), 600u);
  std::vector<uint8_t> back(data.size());
  ByteReader r(w.Bytes());
  ASSERT_TRUE(r.Packed(back.data(), back.size()));
  // Unpacking must stop exactly where packing did, or whatever is read next from the same stream
  // would start at the wrong byte.
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(back, data);
  // With the last packed byte gone the output cannot be filled, and Packed has to say so.
  ByteReader short_reader(w.Bytes().data(), w.Bytes().size() - 1);
  EXPECT_FALSE(short_reader.Packed(back.data(), back.size()));
}

// ---- playing back through the machine ----

using Program = std::function<void()>;

// Runs `made` with its log written, then `played` against that log; the
// exit code of the playing and why it stopped.
int RecordThenPlay(const Program& made, const Program& played, std::string& failure) {
  // These outlive the call because pointers to them are handed out: the listener set below is not
  // taken back here.
  static LogWriter w;
  static std::vector<uint8_t> log;
  static replay::Player player;
  ScriptRun run;
  std::vector<ScriptCommand> none;
  ListSource commands(none);
  run.source = &commands;
  RunScripted(run, [&] {
    // The count is taken before the listener is set, so the log's calls are numbered from the
    // start of `made`.
    w.Start(outside::CallsSoFar(), 0);
    outside::Listen(&w);
    made();
    EndProgram(0);
  });
  log = w.Take();
  run.replay = true;
  int code = RunScripted(run, [&] {
    // Counted from this run's own calls so far, so the two runs need not begin at the same
    // absolute call.
    player.Begin(&log, outside::CallsSoFar(), true);
    replay::SetPlayer(&player);
    played();
    EndProgram(0);
  });
  // Taken away again so that no later run is played against this log.
  replay::SetPlayer(nullptr);
  failure = player.Failure();
  return code;
}

void Polls(int n) {
  for (int i = 0; i < n; ++i) KeyWaiting();
}

struct DesyncCase {
  const char* name;
  Program played;
  // Otherwise a part of the failure's text, not the whole of it.
  const char* says;  // empty: no desync
};

TEST(ReplayPlayer, StopsAtTheFirstCallThatIsNotTheLogsAndSaysWhy) {
  // Made: a clock reading, 5000 polls, a key pressed meanwhile and read, a wait.
  const Program made = [] {
    ClockHundredths();
    Polls(2500);
    // Apart from the first case, the played programs do not press the key: it has to come from the
    // log, after the 2500th poll.
    PressKey('a', 30);
    Polls(2500);
    ReadKeyByte();
    WaitMs(10);
  };
  const DesyncCase cases[] = {
      {"the same calls", made, ""},
      {"a poll where the clock was read",
       [] {
         KeyWaiting();
         Polls(5000);
       },
       "holds a clock reading, the program asked for a look at the keyboard"},
      {"a key read too soon: none is there yet",
       [] {
         ClockHundredths();
         ReadKeyByte();
       },
       "waits for a key"},
      {"one poll too few before the key",
       [] {
         ClockHundredths();
         Polls(4999);
         ReadKeyByte();
         WaitMs(10);
         // Makes up for the missing poll, so as many calls are made as in `made` and only their
         // order is wrong.
         KeyWaiting();
       },
       "are not those"},
      {"a call after the end",
       [] {
         ClockHundredths();
         Polls(5000);
         ReadKeyByte();
         WaitMs(10);
         WaitMs(10);
       },
       "after the replay's end"},
      {"a log cut short: the program goes on where it has nothing more",
       [] {
         ClockHundredths();
         Polls(5000);
         ReadKeyByte();
         WaitMs(10);
         // The loop has no way out of its own; it ends only when the player stops the program.
         for (;;) KeyWaiting();  // with no clock moving, a round would poll for ever
       },
       "after the replay's end"},
      {"an end before the log's",
       [] {
         ClockHundredths();
         Polls(100);
       },
       "before the replay did"},
  };
  for (const DesyncCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string failure;
    int code = RecordThenPlay(made, c.played, failure);
    if (!*c.says) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_NE(failure.find(c.says), std::string::npos) << failure;
      EXPECT_NE(failure.find("at call "), std::string::npos) << failure;
    }
  }
}

TEST(ReplayPlayer, GivesTheProgramTheLoggedValuesAtTheirCalls) {
  static std::vector<int> seen;
  seen.clear();
  std::string failure;
  const Program made = [] {
    for (int i = 0; i < 30; ++i) {
      // 7 ms is shorter than a hundredth's 10, so neighbouring readings can be equal. Such repeats
      // are not logged, and the player must still answer them.
      WaitMs(7);
      seen.push_back(ClockHundredths());
    }
    PressKey(0, 72);
    seen.push_back(ReadKeyByte());
    seen.push_back(ReadKeyByte());
  };
  int code = RecordThenPlay(made,
                            [] {
                              // The recorded values are set aside first, because the playing fills
                              // the same vector.
                              std::vector<int> was = seen;
                              seen.clear();
                              for (int i = 0; i < 30; ++i) {
                                WaitMs(7);
                                seen.push_back(ClockHundredths());
                              }
                              seen.push_back(ReadKeyByte());
                              seen.push_back(ReadKeyByte());
                              // A desync stops the program before it gets here, so the exit code
                              // below is needed to notice one.
                              EXPECT_EQ(seen, was);
                            },
                            failure);
  EXPECT_EQ(code, 0) << failure;
}

}  // namespace
