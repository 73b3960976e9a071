// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// The rules and keys in the middle column until Space; returns with LastKey = 32.
void ShowInstructions();
