// SPDX-License-Identifier: GPL-2.0-or-later
// The program's spine: start-up, the main key loop, and the way out.
#pragma once

// The program. Never returns: it ends through ExitProgram or another exit.
[[noreturn]] void Main();
void StartUp();
// Pieces of the start-up, also used to set up a replayed round's start: the
// memory block, the mouse's ranges, the menu's limits and the graphics mode;
// and the tables and the menu drawn on the cleared screen.
void SetUpMachine();
void DrawMainScreen();
[[noreturn]] void ExitProgram();
