// SPDX-License-Identifier: GPL-2.0-or-later
// The record columns beside the menu, the test whether a result enters a
// table, and the entry of the holder's name.
#pragma once

#include <cstdint>

#include "platform/base/one_based.h"
#include "platform/base/pstring.h"
#include "game/records/records.h"

void ShowTimeRecords();
void ShowScoreRecords();
void OfferRecord();
void InsertRecord(OneBased<RecordEntry, 20>& table, int16_t position, int32_t value);
PString EnterName(int16_t row, int16_t column);

// The texts of the tables' values: a time in hundredths as " 1:07.54" (the
// minutes right-aligned in two, in full when longer), a score right-aligned in six.
PString TimeText(int32_t hundredths);
PString ScoreText(int32_t points);
