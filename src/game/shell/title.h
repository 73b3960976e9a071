// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Six large outlined lines, the fanfare, and a wait for one key byte.
void ShowTitle();
