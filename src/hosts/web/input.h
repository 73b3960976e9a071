// SPDX-License-Identifier: GPL-2.0-or-later
// Keys and the mouse of the page, into the machine's keyboard buffer and mouse driver.
#pragma once

namespace input {

void Start();
// The program has ended: keys belong to the page again.
void Stop();

}  // namespace input
