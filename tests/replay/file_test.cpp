// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/file.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Builds a round that the decoder accepts; the tests below change one thing at a time, so a
// refusal can come only from that change.
ReplayFile ARound() {
  ReplayFile f;
  f.version = "0.1";
  // The state is computed from the same seed and number of draws as the two fields before it, so
  // the three agree.
  f.start.random = {SeedSource::Given, 7, 40, RandomStateAfter(7, 40)};
  f.start.keys = {{0, 72}, {' ', 57}};
  f.start.game = 2;
  f.start.rank = 5;
  f.start.debut = 3;
  f.start.field = 2;
  f.start.sound = 1;
  // Marks the first and the last of the tables' 760 bytes, so a block that is shifted or cut short
  // would not compare equal.
  f.start.tables[0] = 1;
  f.start.tables[759] = 9;
  f.setup.seed_given = true;
  f.setup.seed = 7;
  f.outcome.name = "x";
  f.log = {0x20, 0x41, 0x1e, 0};
  return f;
}

TEST(ReplayFile, ReadsBackWhatItWrote) {
  ReplayFile f = ARound();
  std::vector<uint8_t> good = EncodeReplay(f);
  ReplayFile back;
  std::string why;
  ASSERT_EQ(DecodeReplay(good, back, why), ReplayRead::Ok) << why;
  // ARound sets no format, so this is the one a new ReplayFile is written with.
  EXPECT_EQ(back.format, 2);
  EXPECT_EQ(back.rules, kRules);
  EXPECT_EQ(back.log, f.log);
  EXPECT_EQ(back.start.random.seed, 7u);
  EXPECT_EQ(back.start.random.draws, 40u);
  EXPECT_EQ(back.start.random.state, f.start.random.state);
  ASSERT_EQ(back.start.keys.size(), 2u);
  EXPECT_EQ(back.start.keys[0].scan, 72);
  EXPECT_EQ(back.start.tables, f.start.tables);
  EXPECT_EQ(back.start.sound, 1);
  // Every byte of the log and the start is covered by the check; every cut
  // is no replay.
  for (std::size_t at = 8; at + 8 < good.size(); at += 37) {
    // Each pass alters a fresh copy, so exactly one bit is wrong. Every 37th byte is tried,
    // starting with the format byte at 8, where 2 becomes 3.
    std::vector<uint8_t> flipped = good;
    flipped[at] ^= 1;
    EXPECT_NE(DecodeReplay(flipped, back, why), ReplayRead::Ok) << at;
  }
  // The loop stops one byte short of the full size, because the uncut file is valid.
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_NE(DecodeReplay(part, back, why), ReplayRead::Ok) << cut;
  }
}

TEST(ReplayFile, RefusesFormatsAndStartsItDoesNotKnow) {
  ReplayFile back;
  std::string why;
  std::vector<uint8_t> later = EncodeReplay(ARound());
  // The byte is changed without sealing the file again, yet the reason must name the format: an
  // unknown format is reported as such, not as altered content.
  later[8] = 3;  // format 3
  EXPECT_EQ(DecodeReplay(later, back, why), ReplayRead::Unreadable);
  EXPECT_NE(why.find("of format 3"), std::string::npos) << why;
  std::vector<uint8_t> other = EncodeReplay(ARound());
  other[0] = 'X';
  EXPECT_EQ(DecodeReplay(other, back, why), ReplayRead::Unreadable);

  // Menu values out of the game's ranges, sealed again: a start no round has.
  struct Case {
    const char* what;
    void (*change)(RoundStart&);
  } cases[] = {
      {"game 3", [](RoundStart& s) { s.game = 3; }},
      {"rank 0", [](RoundStart& s) { s.rank = 0; }},
      {"debut 13", [](RoundStart& s) { s.debut = 13; }},
      {"field 3", [](RoundStart& s) { s.field = 3; }},
      {"sound 2", [](RoundStart& s) { s.sound = 2; }},
      {"16 keys waiting", [](RoundStart& s) { s.keys.assign(16, WaitingKey{'a', 30}); }},
  };
  for (const Case& c : cases) {
    // EncodeReplay seals whatever values it is given, so the file is intact as bytes and Altered
    // can come only from the range checks on the start.
    ReplayFile f = ARound();
    c.change(f.start);
    EXPECT_EQ(DecodeReplay(EncodeReplay(f), back, why), ReplayRead::Altered) << c.what;
  }
}

TEST(ReplayFile, KnowsAChallengesSeedAndNoSourceBeyond) {
  ReplayFile f = ARound();
  // With no draws made, the state is the one right after seeding with 99.
  f.start.random = {SeedSource::Challenge, 99, 0, RandomStateAfter(99, 0)};
  std::vector<uint8_t> bytes = EncodeReplay(f);
  ReplayFile back;
  std::string why;
  ASSERT_EQ(DecodeReplay(bytes, back, why), ReplayRead::Ok) << why;
  EXPECT_EQ(back.start.random.source, SeedSource::Challenge);
  EXPECT_EQ(back.start.random.seed, 99u);
  // Encoding the decoded replay again must give the same bytes, so nothing of the new source is
  // lost on the way.
  EXPECT_EQ(EncodeReplay(back), bytes);
  // A source the game has none of, sealed again.
  for (uint8_t source : {3, 255}) {
    ReplayFile other = f;
    other.start.random.source = static_cast<SeedSource>(source);
    EXPECT_EQ(DecodeReplay(EncodeReplay(other), back, why), ReplayRead::Altered) << int{source};
  }
}

TEST(ReplayFile, ReadsOnlyRegularFilesOfABoundedSize) {
  char dir[] = "/tmp/floksi-file-test-XXXXXX";
  // mkdtemp writes the final name over the X's, which is why dir is a modifiable array and not a
  // pointer to a literal.
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string base = dir;
  const std::string fifo = base + "/fifo", big = base + "/big";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // truncate does not create a missing file, so the file has to be made with fopen before it can
  // be given a size.
  ASSERT_EQ(::truncate(big.c_str(), 0), -1);  // not there yet
  FILE* f = std::fopen(big.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Growing a file this way fills it with zeros; the size is what matters here, not the content.
  ASSERT_EQ(::truncate(big.c_str(), 5000), 0);
  std::vector<uint8_t> bytes;
  std::string why;
  // A FIFO with no writer would hold a blocking open() for ever.
  EXPECT_EQ(ReadReplayBytes(fifo, bytes, why), ReplayRead::Unreadable);
  EXPECT_NE(why.find("not a regular file"), std::string::npos) << why;
  EXPECT_EQ(ReadReplayBytes(dir, bytes, why), ReplayRead::Unreadable);
  // The last argument is the largest size accepted: 5000 bytes are refused at 4096, and taken
  // below when the limit is exactly 5000.
  EXPECT_EQ(ReadReplayBytes(big, bytes, why, 4096), ReplayRead::Unreadable);
  EXPECT_NE(why.find("5000 bytes"), std::string::npos) << why;
  EXPECT_EQ(ReadReplayBytes(big, bytes, why, 5000), ReplayRead::Ok) << why;
  EXPECT_EQ(bytes.size(), 5000u);
  ::unlink(fifo.c_str());
  ::unlink(big.c_str());
  ::rmdir(dir);
}

}  // namespace
