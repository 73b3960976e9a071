#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Key to picture as a player sees it, measured from outside the program: a key
goes in through the X server's XTEST extension, and the answer is the first
change of the window's pixels that the DAMAGE extension reports after it.

Usage: xlatency.py PID KEY[,KEY...] COUNT [GAP_MS]
Finds the window of process PID, focuses it, sends COUNT keys (the KEYs in
turn, each pressed and released, GAP_MS apart with a random part), and prints
one line per key: the milliseconds from the press to the first damage, or
"none" when no damage came within 250 ms. Run by bench/run.
"""

import random
import select
import sys
import time

from Xlib import X, XK, display
from Xlib.ext import damage, xtest


def window_of(d, pid):
    atom = d.intern_atom("_NET_WM_PID")
    todo = [d.screen().root]
    while todo:
        w = todo.pop()
        try:
            prop = w.get_full_property(atom, X.AnyPropertyType)
            if prop and prop.value and int(prop.value[0]) == pid and w.get_attributes().map_state == X.IsViewable:
                return w
            todo.extend(w.query_tree().children)
        except Exception:  # a window that went away meanwhile
            pass
    return None


def drain(d):
    while d.pending_events():
        d.next_event()


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    pid, keys, count = int(sys.argv[1]), sys.argv[2].split(","), int(sys.argv[3])
    gap_ms = float(sys.argv[4]) if len(sys.argv) > 4 else 100
    d = display.Display()
    if not d.has_extension("DAMAGE") or not d.has_extension("XTEST"):
        print("no DAMAGE or XTEST extension", file=sys.stderr)
        return 1
    d.damage_query_version()
    window = None
    for _ in range(100):
        window = window_of(d, pid)
        if window:
            break
        time.sleep(0.05)
    if not window:
        print("no window of that process", file=sys.stderr)
        return 1
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    handle = window.damage_create(damage.DamageReportRawRectangles)
    codes = [d.keysym_to_keycode(XK.string_to_keysym(k)) for k in keys]
    time.sleep(0.2)
    d.sync()
    drain(d)
    for i in range(count):
        time.sleep((gap_ms + random.uniform(-0.4, 0.4) * gap_ms) / 1000)
        d.sync()
        drain(d)
        code = codes[i % len(codes)]
        sent = time.monotonic()
        xtest.fake_input(d, X.KeyPress, code)
        d.flush()
        seen = None
        while seen is None:
            left = 0.25 - (time.monotonic() - sent)
            if left <= 0:
                break
            if not d.pending_events():
                select.select([d], [], [], left)
                continue
            e = d.next_event()
            if e.type == d.extension_event.DamageNotify:
                seen = time.monotonic()
        xtest.fake_input(d, X.KeyRelease, code)
        d.flush()
        print("none" if seen is None else f"{(seen - sent) * 1000:.3f}", flush=True)
    d.damage_destroy(handle)
    d.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
