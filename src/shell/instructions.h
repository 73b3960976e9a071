#pragma once

// The rules and keys in the middle column until Space; returns with LastKey = 32.
void ShowInstructions();
