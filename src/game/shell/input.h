// SPDX-License-Identifier: GPL-2.0-or-later
// The main menu's input: keyboard and mouse as one stream of key bytes.
#pragma once

// Waits for the next input and leaves it in LastKey and MouseEventKind. A mouse
// movement becomes an arrow, a single mouse button Enter, Esc or Space.
void ReadInput();
