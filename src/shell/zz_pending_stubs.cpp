// TEMPORARY: weak stand-ins so the tree links while the pieces are being written.
// Removed before commit.
#include "game/round.h"
#include "records/record_screens.h"
#include "records/records.h"
__attribute__((weak)) void LoadRecords() {}
__attribute__((weak)) void ShowTimeRecords() {}
__attribute__((weak)) void ShowScoreRecords() {}
__attribute__((weak)) void PlayRound() {}
