// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/pc/video.h"

// Both modes draw in this one memory, so clearing the text screen also overwrites the first 4000
// bytes of a graphics picture.
uint8_t VideoMemory[kVideoBytes];
VideoMode CurrentVideoMode = VideoMode::Text;
bool VideoChanged = true;

void ClearTextScreen(uint8_t attribute) {
  for (int row = 0; row < kTextRows; ++row)
    for (int col = 0; col < kTextColumns; ++col) {
      TextChar(col, row) = ' ';
      TextAttr(col, row) = attribute;
    }
  VideoChanged = true;
}
