#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Holds every room's README against the build: the rooms its "May call"
line names (in backticks) are exactly the rooms the room links, as the
build wrote them (LINKS.txt: NAME|README|ROOM,ROOM,...|SEAM,...: a seam is
a room above that defines what this one declares and calls). A README of a
folder that is no room's says nothing of what it may call; it says which
room it is part of.

The architecture page (docs/architecture.md) holds the table that
tools/rooms_picture.py makes of the same list, as it is now.

Usage: may_call.py LINKS.txt SOURCE_DIR
"""

import os
import re
import subprocess
import sys


def rooms_of(links_path):
    rooms = {}
    with open(links_path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, readme, links, seams = line.split("|")
            rooms[name] = (readme, {r for r in (links + "," + seams).split(",") if r})
    return rooms


def may_call_paragraphs(text):
    """Each "May call" paragraph: (the room it names, or None; its text up to "Never")."""
    found = []
    lines = text.split("\n")
    for i, line in enumerate(lines):
        m = re.match(r"May call(?: \(`([a-z_]+)`\))?:(.*)", line)
        if not m:
            continue
        body = [m.group(2)]
        for more in lines[i + 1:]:
            if not more.strip() or re.match(r"May call", more):
                break
            body.append(more)
        words = " ".join(body)
        words = words.split("Never")[0]
        found.append((m.group(1), words))
    return found


def main():
    links_path, source = sys.argv[1], sys.argv[2]
    rooms = rooms_of(links_path)
    names = set(rooms)
    faults = []
    readmes = {}
    for name, (readme, _) in rooms.items():
        readmes.setdefault(readme, []).append(name)
    for readme, owners in sorted(readmes.items()):
        with open(os.path.join(source, readme), encoding="utf-8") as f:
            paragraphs = may_call_paragraphs(f.read())
        for name in owners:
            # A README of several rooms names the room in each line; one room's has the one line.
            own = [p for p in paragraphs if p[0] == (name if len(owners) > 1 else None)]
            if len(own) != 1:
                faults.append(f"{readme}: no one \"May call\" line for the room {name}"
                              + (f" (write it as: May call (`{name}`): ...)" if len(owners) > 1 else ""))
                continue
            said = set(re.findall(r"`([a-z_]+)`", own[0][1])) & names
            said.discard(name)
            linked = rooms[name][1]
            for r in sorted(linked - said):
                faults.append(f"{readme}: the room {name} links {r}, which its \"May call\" line does not name")
            for r in sorted(said - linked):
                faults.append(f"{readme}: the room {name} names {r} in its \"May call\" line, but does not link it")
    # A folder's README that is no room's: part of one, and says so.
    known = set(readmes)
    for top in ("src",):
        for folder, _, files in os.walk(os.path.join(source, top)):
            if "README.md" not in files:
                continue
            readme = os.path.relpath(os.path.join(folder, "README.md"), source)
            if readme in known:
                continue
            with open(os.path.join(source, readme), encoding="utf-8") as f:
                if may_call_paragraphs(f.read()):
                    faults.append(f"{readme}: a \"May call\" line in a folder that is no room "
                                  "(say which room it is part of instead)")
    made = subprocess.run([sys.executable, os.path.join(source, "tools", "rooms_picture.py"), links_path, "--table"],
                          capture_output=True, text=True, check=True).stdout.strip()
    with open(os.path.join(source, "docs", "architecture.md"), encoding="utf-8") as f:
        if made not in f.read():
            faults.append("docs/architecture.md: its table of the rooms is not the build's; make it again with "
                          "tools/rooms_picture.py LINKS.txt --svg docs/rooms.svg --table")
    for fault in faults:
        print(fault)
    print(f"may_call: {len(rooms)} rooms, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
