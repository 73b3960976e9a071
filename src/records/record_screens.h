// The record columns beside the menu, the test whether a result enters a
// table, and the entry of the holder's name.
#pragma once

#include <cstdint>

#include "platform/one_based.h"
#include "platform/pstring.h"
#include "records/records.h"

void ShowTimeRecords();
void ShowScoreRecords();
void OfferRecord();
void InsertRecord(OneBased<RecordEntry, 20>& table, int16_t position, int32_t value);
PString EnterName(int16_t row, int16_t column);
