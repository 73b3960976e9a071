#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""The rooms of the code as the build makes them (BUILD/rooms/links.txt):
a picture of them on their floors with an arrow for each room another calls
(docs/rooms.svg), and the table of docs/architecture.md.

Usage: rooms_picture.py LINKS.txt [--svg FILE] [--table]
Rooms that call each other share a floor (the PC and its graphics library);
every other arrow runs down, but a seam's (dashed: a room above defines
functions that this one declares and calls).
"""

import html
import sys


def read(path):
    rooms = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                name, readme, links, seams = line.split("|")
                rooms[name] = (readme, sorted({r for r in links.split(",") if r}),
                               sorted({r for r in seams.split(",") if r}))
    return rooms


def floors(rooms):
    """A floor for each room: one above the highest it calls, rooms in a circle alike."""
    calls = {r: set(l for l in links if l in rooms) for r, (_, links, _) in rooms.items()}

    def reaches(a, b, seen=None):
        seen = seen or set()
        for c in calls[a]:
            if c == b:
                return True
            if c not in seen:
                seen.add(c)
                if reaches(c, b, seen):
                    return True
        return False

    group = {r: frozenset([r] + [o for o in rooms if o != r and reaches(r, o) and reaches(o, r)]) for r in rooms}
    floor = {}

    def of(r):
        g = group[r]
        if g in floor:
            return floor[g]
        floor[g] = 0  # a circle's members do not lift each other
        below = [of(c) for m in g for c in calls[m] if c not in g]
        floor[g] = 1 + max(below, default=0)
        return floor[g]

    return {r: of(r) for r in rooms}, calls


def table(rooms):
    lines = ["| Room | README | May call |", "|---|---|---|"]
    for name in sorted(rooms):
        readme, links, seams = rooms[name]
        said = ", ".join(f"`{l}`" for l in links) or "nothing of ours"
        if seams:
            said += "; through a seam, " + ", ".join(f"`{s}`" for s in seams)
        lines.append(f"| `{name}` | `{readme}` | {said} |")
    return "\n".join(lines)


def svg(rooms):
    level, calls = floors(rooms)
    top = max(level.values())
    rows = {f: sorted(r for r in rooms if level[r] == f) for f in range(1, top + 1)}
    box_w, box_h, gap_x, gap_y = 120, 34, 24, 70
    width = max(len(v) for v in rows.values()) * (box_w + gap_x) + gap_x
    height = top * (box_h + gap_y) + gap_y
    at = {}
    for f, names in rows.items():
        row_w = len(names) * (box_w + gap_x) - gap_x
        x0 = (width - row_w) / 2
        y = height - f * (box_h + gap_y)
        for i, n in enumerate(names):
            at[n] = (x0 + i * (box_w + gap_x), y)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width:.0f}" height="{height:.0f}" '
           f'font-family="sans-serif" font-size="13">',
           '<defs><marker id="a" viewBox="0 0 10 10" refX="10" refY="5" markerWidth="7" markerHeight="7" '
           'orient="auto"><path d="M0,0 L10,5 L0,10 z" fill="#555"/></marker></defs>',
           f'<rect width="{width:.0f}" height="{height:.0f}" fill="white"/>']
    for a in sorted(calls):
        for b in sorted(calls[a]):
            ax, ay = at[a]
            bx, by = at[b]
            if level[a] == level[b]:  # a circle: side by side, an arrow each way
                y = ay + box_h / 2 + (-5 if ax < bx else 5)
                x1, x2 = (ax + box_w, bx) if ax < bx else (ax, bx + box_w)
                out.append(f'<line x1="{x1:.0f}" y1="{y:.0f}" x2="{x2:.0f}" y2="{y:.0f}" stroke="#555" '
                           'marker-end="url(#a)"/>')
                continue
            out.append(f'<line x1="{ax + box_w / 2:.0f}" y1="{ay + box_h:.0f}" x2="{bx + box_w / 2:.0f}" '
                       f'y2="{by:.0f}" stroke="#999" marker-end="url(#a)"/>')
    for a in sorted(rooms):
        for b in rooms[a][2]:  # a seam: called without being seen, drawn dashed, up
            ax, ay = at[a]
            bx, by = at[b]
            out.append(f'<line x1="{ax + box_w / 2 + 20:.0f}" y1="{ay:.0f}" x2="{bx + box_w / 2 + 20:.0f}" '
                       f'y2="{by + box_h:.0f}" stroke="#b60" stroke-dasharray="5,4" marker-end="url(#a)"/>')
    for n, (x, y) in sorted(at.items()):
        out.append(f'<rect x="{x:.0f}" y="{y:.0f}" width="{box_w}" height="{box_h}" rx="4" fill="#dce6f0" '
                   'stroke="#345"/>')
        out.append(f'<text x="{x + box_w / 2:.0f}" y="{y + box_h / 2 + 5:.0f}" text-anchor="middle">'
                   f'{html.escape(n)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    rooms = read(args[0])
    if "--svg" in args:
        with open(args[args.index("--svg") + 1], "w", encoding="utf-8") as f:
            f.write(svg(rooms))
    if "--table" in args:
        print(table(rooms))
    return 0


if __name__ == "__main__":
    sys.exit(main())
