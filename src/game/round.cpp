// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/round.h"

#include "game/pieces.h"
#include "game/round_screen.h"
#include "game/well.h"
#include "game/drawing_kit/drawing_kit.h"
#include "platform/graphics/graph.h"
#include "platform/pc/pc.h"
#include "game/records/record_screens.h"
#include "game/shell/boss.h"
#include "game/shell/menu.h"
#include "game/shell/shell_state.h"
#include "sound/sound.h"

namespace {

// Scan codes of the round's keys: the keypad's 7 and 9 move, 8 turns.
constexpr uint8_t kMoveLeft = 71;   // Home
constexpr uint8_t kTurn = 72;       // Up
constexpr uint8_t kMoveRight = 73;  // PgUp
constexpr uint8_t kMirror = 59;     // F1
constexpr uint8_t kSwap = 60;       // F2
constexpr uint8_t kSound = 67;      // F9
constexpr uint8_t kHint = 68;       // F10

constexpr int16_t kEntryCol = 8;
constexpr int16_t kEntryRow = 7;

// Hundredths between two gravity steps; from rank 13 on a step is due at every check.
int32_t FallInterval() {
  return 101 - 8 * Level;
}

void MoveSideways(int16_t step) {
  if (!PieceFits(CurrentPiece.cells, static_cast<int16_t>(PieceCol + step), PieceRow)) return;
  TargetCol = static_cast<int16_t>(PieceCol + step);
  MoveOutline(true);
  PieceCol = TargetCol;
}

// The piece goes down as far as it can, but lands only when its step is up.
void Drop() {
  int16_t d = 1;
  while (PieceFits(CurrentPiece.cells, PieceCol, static_cast<int16_t>(PieceRow + d))) ++d;
  --d;
  if (d > 0) {
    TargetRow = static_cast<int16_t>(PieceRow + d);
    MoveOutline(false);
    PieceRow = TargetRow;
    // No key is read until the step is over, and its clock check shows the time.
    LastClockShow = 0;
  }
}

// The falling piece and the next one change places where the falling one stands.
void Swap() {
  if (!PieceFits(NextPiece.cells, PieceCol, PieceRow)) return;
  CandidatePiece = NextPiece;
  MoveOutline(true);
  if (HintOn > 0) {
    DrawOutline(NextPiece.outline, HintCol(), HintRow, 0);
    DrawOutline(CurrentPiece.outline, HintCol(), HintRow, 3);
  }
  NextPiece = CurrentPiece;
  CurrentPiece = CandidatePiece;
}

void HandleKey() {
  // Without a new key LastKey keeps its byte and is tested again.
  if (KeyWaiting()) LastKey = ReadKeyByte();
  if (LastKey == 27) BossScreen(1);
  if (LastKey == 32) {
    Drop();
    LastKey = NoKey;
  }
  // Only an extended key goes on; the scan code it leaves behind is not a 0,
  // so it is never taken again.
  if (LastKey != 0) return;
  LastKey = ReadKeyByte();
  switch (LastKey) {
    case kMoveLeft:
      MoveSideways(-1);
      break;
    case kMoveRight:
      MoveSideways(1);
      break;
    case kTurn:
      RotateCandidate();
      TryCandidate();
      break;
    case kMirror:
      MirrorCandidate();
      TryCandidate();
      break;
    case kHint:
      HintOn = static_cast<int16_t>(1 - HintOn);
      DrawOutline(NextPiece.outline, HintCol(), HintRow, static_cast<int16_t>(3 * HintOn));
      break;
    case kSound:
      SoundOn = static_cast<int16_t>(1 - SoundOn);
      break;
    case kSwap:
      Swap();
      break;
    default:
      break;
  }
}

void Poll() {
  // Until the step is due only a key can change anything: the host may rest.
  WatchClockFor(StepStart + FallInterval() + 1);
  do {
    for (int i = 1; i <= 5; ++i) {
      if (LastClockShow <= 0) break;
      HandleKey();
    }
  } while (ClockDifference(ClockHundredths(), StepStart) <= FallInterval());
}

void GravityStep() {
  --PieceValue;
  if (PieceFits(CurrentPiece.cells, PieceCol, static_cast<int16_t>(PieceRow + 1))) {
    TargetRow = static_cast<int16_t>(PieceRow + 1);
    MoveOutline(false);
    PieceCol = TargetCol;
    PieceRow = TargetRow;
    return;
  }
  LandPiece();
  SpawnPiece();
  RoundOver = !PieceFits(CurrentPiece.cells, kEntryCol, kEntryRow);
  if (GameMode == SpeedGame && Lines > 19) RoundOver = true;
}

void ClockCheck() {
  ClockNow = ClockHundredths();
  // A drop leaves 0 behind, which makes the time due whatever the clock says,
  // even in the first second after midnight.
  if (LastClockShow == 0 || ClockDifference(ClockNow, LastClockShow) > 100) {
    LastClockShow = ClockNow;
    ShowClock(ClockDifference(ClockNow, StartTime));
  }
}

}  // namespace

void PlayRound() {
  RoundStarts();
  HintOn = 0;
  RoundOver = false;
  LastKey = NoKey;
  MoveDelay = 3;
  Score = 0;
  Lines = 0;
  Level = Rank;
  PickNextPiece();
  ResetWell();
  FillDebut(Debut);
  DrawRoundScreen(GameMode, Level);
  ShowingScreen(Screen::Round);
  SpawnPiece();
  DrawDebutCells();
  StartTime = ClockHundredths();
  LastClockShow = StartTime;

  do {
    StepStart = ClockHundredths();
    Poll();
    GravityStep();
    ClockCheck();
  } while (!RoundOver);

  PlayEnds();
  OfferRecord();
  ShowScoreRecords();
  ShowTimeRecords();
  SetTextStyle(SmallFont, HorizDir, 1);
  SetUserCharSize(3, 2, 2, 1);
  // The main loop tests the byte again after we return; this one matches nothing.
  LastKey = NoKey;
  DrawMenu();
  RoundEnds();
}

void SpawnPiece() {
  PieceCol = kEntryCol;
  PieceRow = kEntryRow;
  TargetCol = kEntryCol;
  TargetRow = kEntryRow;
  CurrentPiece = NextPiece;
  CandidatePiece = CurrentPiece;
  PickNextPiece();
  // Colour 15 shows as 3, like every moving outline.
  DrawOutline(CurrentPiece.outline, kEntryCol, kEntryRow, 15);
  if (HintOn > 0) {
    DrawOutline(CurrentPiece.outline, HintCol(), HintRow, 0);
    DrawOutline(NextPiece.outline, HintCol(), HintRow, 3);
  }
  // A piece seen coming in advance is worth a little less.
  PieceValue = static_cast<int16_t>((3 - HintOn) * Level + 26);
}

void MoveOutline(bool pause) {
  DrawOutline(CurrentPiece.outline, PieceCol, PieceRow, 0);
  DrawOutline(CandidatePiece.outline, TargetCol, TargetRow, 3);
  if (pause) WaitMs(MoveDelay);
}

void TryCandidate() {
  // A turn or mirror that does not fit where the piece stands is refused, not shifted.
  if (PieceFits(CandidatePiece.cells, PieceCol, PieceRow)) {
    MoveOutline(true);
    CurrentPiece = CandidatePiece;
  } else {
    CandidatePiece = CurrentPiece;
  }
}

void LandPiece() {
  DrawOutline(CurrentPiece.outline, PieceCol, PieceRow, 0);
  FillPiece(CurrentPiece.cells, PieceCol, PieceRow, 1);
  Score += PieceValue;
  Lines = static_cast<int16_t>(Lines + LockPiece(CurrentPiece.cells, PieceCol, PieceRow));
  // One rank at a time, every ten rows; the last rank comes at 200 rows without a word.
  if (Level < 12 && Lines / 10 >= Level) {
    ++Level;
    ShowRankBanner(Level);
  }
  if (Lines > 199) Level = 13;
  ShowScoreAndLines(Score, Lines);
}
