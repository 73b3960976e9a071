// SPDX-License-Identifier: GPL-2.0-or-later
// The program's spine: start-up, the main key loop, and the way out.
#pragma once

// The program. Never returns: it ends through ExitProgram or another exit.
[[noreturn]] void Main();
void StartUp();
[[noreturn]] void ExitProgram();
