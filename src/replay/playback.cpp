// SPDX-License-Identifier: GPL-2.0-or-later
#include "replay/playback.h"

#include <cstring>

#include "game/round.h"
#include "platform/base/bytes.h"
#include "platform/graphics/graph.h"
#include "platform/pc/machine.h"
#include "platform/pc/outside.h"
#include "platform/pc/pc.h"
#include "game/records/records.h"
#include "replay/player.h"
#include "replay/recorder.h"
#include "game/shell/main.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"

namespace {

replay::Player ThePlayer;
bool OutcomeSeen = false;
RoundOutcome Seen;

// No run of the game draws this often: about a thousand draws a round.
constexpr uint64_t kMostDraws = uint64_t{1} << 32;

// ---- the record file, in memory ----
// What the replayed program reads at its start (a whole run) and saves.
const ReplayFile* Playing = nullptr;
uint8_t MemoryFile[kRecordFileBytes];
bool MemoryFileWhole = false;

// The record file as a whole run read it when it was recorded: the outcome
// of the read, its error, the file's size, and the bytes when it was read
// whole. False for a block that is no such read.
bool RunsRecordRead(const std::vector<uint8_t>& block, RecordFileResult& result, uint8_t* bytes) {
  ByteReader r(block);
  uint8_t outcome = r.U8();
  result = RecordFileResult();
  result.error = static_cast<int>(r.U32());
  result.size = r.U32();
  switch (outcome) {  // only what a read gives
    case RecordFileResult::Done:
    case RecordFileResult::Absent:
    case RecordFileResult::Short:
    case RecordFileResult::NotAFile:
    case RecordFileResult::ReadFailed:
    case RecordFileResult::CloseFailed:
      result.outcome = static_cast<RecordFileResult::Outcome>(outcome);
      break;
    default:
      return false;
  }
  if (result.outcome == RecordFileResult::Done && !r.Raw(bytes, kRecordFileBytes)) return false;
  return r.AtEnd();
}

RecordFileResult ReadFromMemory(const char*, uint8_t* bytes) {
  RecordFileResult result;
  RunsRecordRead(Playing->game_state, result, bytes);  // checked before the run began
  MemoryFileWhole = result.outcome == RecordFileResult::Done;
  if (MemoryFileWhole) std::memcpy(MemoryFile, bytes, kRecordFileBytes);
  return result;
}

RecordFileResult SaveToMemory(const char*, RecordMerge merge) {
  uint8_t out[kRecordFileBytes];
  merge(MemoryFileWhole ? MemoryFile : nullptr, out);
  std::memcpy(MemoryFile, out, kRecordFileBytes);
  MemoryFileWhole = true;
  return RecordFileResult();
}

void OnPlayEnds() { ThePlayer.PlayEnded(); }
void OnRoundStarts() { ThePlayer.PlayStarted(); }

void OnRecordSaved(uint8_t table, uint8_t place) {
  Seen = OutcomeOfRound(table, place);
  OutcomeSeen = true;
  ThePlayer.RecordReached();
}

std::string StartDamage;  // why the last replay's start could not be set up

[[noreturn]] void DamagedStart() {
  StartDamage = "the replay's start is damaged: its menu values, tables or machine are none a round starts from";
  ReportFailure("floksi: the replay's start is damaged");
  EndProgram(1);
}

// The menu's values and the tables a round starts from.
void EnterMenuAndTables(const RoundStart& s) {
  GameMode = s.game;
  Rank = s.rank;
  Debut = s.debut;
  SelectedField = s.field;
  SoundOn = s.sound;
  DecodeRecordFile(s.tables.data());
  RememberTablesAsSaved();
}

// The first format: the machine and the game as they were, from the file.
void EnterFirstFormatStart(const ReplayFile& file) {
  RoundStart s;
  if (!StartOfFirstFormat(file, s) || !RestoreMachineState(file.machine_state)) DamagedStart();
  VideoSave = GetMemoryBlock(kVideoSaveBytes);
  EnterMenuAndTables(s);
}

}  // namespace

void EnterRoundStart(const RoundStart& s) {
  SetUpMachine();
  EnterMenuAndTables(s);
  ClearDevice();
  DrawMainScreen();
  SetRandomOrigin(s.random);
  // The tables open with pauses, as in the game; keys the viewer pressed
  // meanwhile are not the round's (a host takes in keys in every pause).
  ClearKeyboard();
  for (const WaitingKey& k : s.keys) BufferKey(k.character, k.scan);
}

namespace {

// The round's first clock reading, or -1 when its log has none (or does not read).
int32_t FirstClockReading(const std::vector<uint8_t>& log) {
  replay::LogReader reader(log.data(), log.size());
  replay::Event e;
  std::string error;
  while (reader.Next(e, error))
    if (e.type == replay::Record::Clock) return e.clock;
  return -1;
}

}  // namespace

std::string StartNotReached(const ReplayFile& file) {
  if (file.kind != ReplayKind::Round || file.format < 2) return std::string();
  const RandomOrigin& r = file.start.random;
  if (r.source == SeedSource::Clock) {
    if (file.setup.seed_given) return "its seed came from the clock, but its head says a seed was given";
    if (r.seed >= static_cast<uint32_t>(kHundredthsPerDay))
      return "its seed came from the clock, and no clock shows " + std::to_string(r.seed);
    // The program seeds from the clock as it starts, and at no other time.
    if (replay::ClockStep(file.setup.start_clock, static_cast<int32_t>(r.seed)) > kSeedAfterStart)
      return "its seed came from the clock, but not from the program's start clock: it started at " +
             std::to_string(file.setup.start_clock) + ", and " + std::to_string(r.seed) + " is no reading of then";
  } else if (r.source == SeedSource::Challenge) {
    // Seeded again as the round starts: nothing was drawn since.
    if (r.draws != 0)
      return "its seed came from a challenge at the round's start, yet it was drawn " + std::to_string(r.draws) +
             " times before the round";
  } else if (!file.setup.seed_given || file.setup.seed != r.seed) {
    return "its seed was given, but not the one its head gives the program";
  }
  if (r.draws >= kMostDraws)
    return "its generator was drawn " + std::to_string(r.draws) + " times, more than any run draws";
  if (RandomStateAfter(r.seed, r.draws) != r.state)
    return "the random generator's state is not the one seed " + std::to_string(r.seed) + " gives after " +
           std::to_string(r.draws) + " draws";
  if (!IsGamesRoundStart(file.start)) return "its menu values or keys are none a round starts with";
  // The round comes after the program's start, on its day or across one
  // midnight: a reading more than half a day on is one before the start.
  int32_t round_clock = FirstClockReading(file.log);
  if (round_clock >= 0) {
    uint32_t since = replay::ClockStep(file.setup.start_clock, round_clock);
    if (since > static_cast<uint32_t>(kHundredthsPerDay / 2))
      return "its round's clock starts at " + std::to_string(round_clock) + ", before the program started at " +
             std::to_string(file.setup.start_clock);
    if (r.source != SeedSource::Challenge && r.draws > kDrawsPerHundredth * (uint64_t{since} + 1))
      return "its generator was drawn " + std::to_string(r.draws) + " times in the " + std::to_string(since) +
             " hundredths before its round, more than a program draws";
  }
  return std::string();
}

void PlayReplay(const ReplayFile& file, const PlayOptions& options) {
  // The program ends in here; where that unwinds (the scripted host, tests
  // that play on afterwards), the record file and the news are as they were.
  struct Restore {
    RecordFileServices files = RecordFiles;
    outside::GameNews news = outside::GameNewsHeard();
    ~Restore() {
      RecordFiles = files;
      outside::HearGameNews(news);
      replay::SetPlayer(nullptr);
      Playing = nullptr;
    }
  } restore;
  uint64_t seek_to = options.from_us;
  for (;;) {
    try {
      ResetMachine(file.setup);
      OutcomeSeen = false;
      StartDamage.clear();
      ThePlayer = replay::Player();
      Playing = &file;
      MemoryFileWhole = false;
      RecordFiles.read = ReadFromMemory;
      RecordFiles.write = SaveToMemory;
      outside::GameNews news;
      news.record_saved = OnRecordSaved;
      news.play_ends = OnPlayEnds;
      news.round_starts = OnRoundStarts;
      outside::HearGameNews(news);
      if (file.kind == ReplayKind::Run) {
        RecordFileResult read;
        uint8_t bytes[kRecordFileBytes];
        if (!RunsRecordRead(file.game_state, read, bytes)) DamagedStart();
      } else if (file.format >= 2) {
        if (!StartNotReached(file).empty()) DamagedStart();
        EnterRoundStart(file.start);
      } else if (options.derive_start) {
        RoundStart s;
        if (!StartOfFirstFormat(file, s)) DamagedStart();
        s.random.draws = 0;
        EnterRoundStart(s);
      } else {
        EnterFirstFormatStart(file);
      }
      if (file.kind == ReplayKind::Round) {
        // The round's own start, as the recorder saw it; the tables it saves
        // go into memory, merged with those it started from.
        EncodeRecordFile(MemoryFile);
        MemoryFileWhole = true;
      }
      ThePlayer.Begin(&file.log, outside::CallsSoFar(), options.paced, options.watched);
      if (options.limit_work && file.kind == ReplayKind::Round) ThePlayer.LimitWork();
      if (file.kind == ReplayKind::Run) ThePlayer.EndsWhereItsLogEnds();
      ThePlayer.SeekTo(seek_to);
      ThePlayer.SetNote(VersionNote(file));
      replay::SetPlayer(&ThePlayer);
      // What the viewer pressed while the window opened and the start was
      // being set up steers the replay now.
      if (options.watched)
        for (const ViewerPress& k : TakeViewerKeys()) ThePlayer.ControlKey(k.character, k.scan);
      if (file.kind == ReplayKind::Run) Main();  // never returns
      PlayRound();
      ThePlayer.RoundOver();
      replay::SetPlayer(nullptr);
      EndProgram(0);
    } catch (const replay::Restart& restart) {
      seek_to = restart.to_us;
    }
  }
}

const std::string& ReplayFailure() { return ThePlayer.Failed() ? ThePlayer.Failure() : StartDamage; }
const replay::InputFacts& PlayedFacts() { return ThePlayer.Facts(); }

bool PlayedOutcome(RoundOutcome& outcome) {
  if (OutcomeSeen) outcome = Seen;
  return OutcomeSeen;
}

std::string VersionNote(const ReplayFile& file) {
  if (file.version == FLOKSI_VERSION) return std::string();
  return "this replay was made by floksi " + file.version + ", and this floksi " FLOKSI_VERSION
         " plays it differently";
}
