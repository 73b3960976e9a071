// SPDX-License-Identifier: GPL-2.0-or-later
#include "game/shell/input.h"

#include "platform/pc/pc.h"
#include "game/shell/shell_state.h"

void ReadInput() {
  // After Enter, Esc or Space give the hand time to leave the key or button,
  // so one press is not taken twice.
  if (LastKey == 13 || LastKey == 27 || LastKey == 32) WaitMs(250);
  MouseEventKind = 0;

  // The pointer goes back to the middle every time, so each arrow needs a fresh
  // movement; whatever the mouse did before is forgotten.
  MouseRequest.ax = 4;
  MouseRequest.cx = 320;
  MouseRequest.dx = 80;
  MouseCall(MouseRequest);
  MouseRequest.bx = 0;

  do {
    MouseRequest.ax = 3;
    MouseCall(MouseRequest);
    // Later tests overwrite earlier ones: up and down beat left and right, and
    // a button beats a movement.
    if (MouseRequest.cx < 270) MouseEventKind = 1, LastKey = 75;
    if (MouseRequest.cx > 370) MouseEventKind = 1, LastKey = 77;
    if (MouseRequest.dx < 55) MouseEventKind = 1, LastKey = 72;
    if (MouseRequest.dx > 105) MouseEventKind = 1, LastKey = 80;
    if (MouseRequest.bx == 1) MouseEventKind = 2, LastKey = 13;
    if (MouseRequest.bx == 2) MouseEventKind = 2, LastKey = 27;
    if (MouseRequest.bx == 4) MouseEventKind = 2, LastKey = 32;
  } while (!(KeyWaiting() || MouseEventKind > 0));

  if (MouseEventKind == 0) LastKey = ReadKeyByte();
}
