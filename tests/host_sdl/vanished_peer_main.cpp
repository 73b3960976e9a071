// SPDX-License-Identifier: GPL-2.0-or-later
// Another X client that goes away while the game still answers it: it makes
// a window, destroys it, and then, as a file dragged over the game's window,
// tells the game that the drag comes from that window. The game answers the
// drag's source with an event sent to a window that is no more, and the X
// server answers that with a BadWindow error. A window manager, a clipboard
// owner or a test tool that lends a key code can leave the game in the same
// place; none of it may end the game.
// Usage: floksi_vanished_peer WINDOW-ID   (on $DISPLAY)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

void SendDrag(Display* display, Window target, Window source, const char* message, long l2, long l3) {
  XClientMessageEvent m{};
  m.type = ClientMessage;
  m.display = display;
  m.window = target;
  m.message_type = XInternAtom(display, message, False);
  m.format = 32;
  m.data.l[0] = static_cast<long>(source);
  m.data.l[1] = l2;
  m.data.l[2] = l3;
  m.data.l[3] = 0;
  m.data.l[4] = static_cast<long>(XInternAtom(display, "XdndActionCopy", False));
  XSendEvent(display, target, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: floksi_vanished_peer WINDOW-ID\n");
    return 2;
  }
  Window game = std::strtoul(argv[1], nullptr, 0);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "floksi_vanished_peer: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  Window gone = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(display, gone);
  XSync(display, False);
  // Version 5 of the protocol, and one type offered: plain text.
  long text = static_cast<long>(XInternAtom(display, "text/plain", False));
  SendDrag(display, game, gone, "XdndEnter", 5L << 24, text);
  // Over the middle of the screen: the game is asked where a drop would go
  // and answers the source.
  SendDrag(display, game, gone, "XdndPosition", 0, (400L << 16) | 300L);
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
