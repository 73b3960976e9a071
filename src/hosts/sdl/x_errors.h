// SPDX-License-Identifier: GPL-2.0-or-later
// X protocol errors that are not ours to die of. Xlib's own handler ends
// the program on any error; a window that has vanished is no reason to.
#pragma once

namespace x_errors {

// Puts our handler in front of Xlib's. Called before SDL opens the display:
// SDL's own handler passes errors on to the one it found, and puts that one
// back while it closes its connections, which is when an error about a
// request of the game's last moments arrives.
void Trap();

}  // namespace x_errors
