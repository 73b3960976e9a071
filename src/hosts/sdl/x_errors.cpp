// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/x_errors.h"

#include "hosts/sdl/trace.h"

#ifdef FLOKSI_X11
#include <X11/Xlib.h>
#endif

namespace x_errors {

#ifdef FLOKSI_X11

namespace {

XErrorHandler Before = nullptr;

// An event sent to a window that no longer exists gets BadWindow back, and
// it comes late, from the X server, whenever the connection is next read.
// It happens without anybody's fault:
// - SDL, while it waits for events, wakes itself by sending an event to the
//   game's own window on a second connection; a key that ends the game
//   closes the window on the first, and the server may take the close
//   first. The error then arrives as SDL closes that second connection.
// - A window manager, a clipboard owner or a file dragged in names a window
//   of its own, which is gone by the time the game answers it.
// Toolkits let such errors go; so do we. Any other error is a fault of the
// game's or of SDL's, and still ends the program with Xlib's message.
int OnError(Display* display, XErrorEvent* error) {
  if (error->error_code == BadWindow) {
    if (trace::On())
      trace::Line("x error: window %#lx is gone (request %d); let go", error->resourceid,
                  static_cast<int>(error->request_code));
    return 0;
  }
  return Before ? Before(display, error) : 0;
}

}  // namespace

void Trap() {
  static bool trapped = false;
  if (trapped) return;
  trapped = true;
  Before = XSetErrorHandler(OnError);
}

#else  // built without X11: SDL reaches the display some other way

void Trap() {}

#endif

}  // namespace x_errors
