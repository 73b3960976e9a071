#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Reads a shot of the game's window (xwd's format) and says how evenly the
picture's 200 rows come out: where each border between two rows of
different colours lies, to a fraction of a screen pixel, and how far that is
from where a row of exactly the same height as every other would end.

usage: row_heights.py SHOT.xwd AREA_X AREA_Y AREA_W AREA_H
prints: borders N, worst error E px, mixed rows M (rows that are a blend)
"""
import struct
import sys

PALETTE = [(0, 0, 0), (85, 255, 85), (255, 85, 85), (255, 255, 85)]


def read_xwd(path):
    data = open(path, "rb").read()
    h = struct.unpack(">25I", data[:100])
    header_size, width, height = h[0], h[4], h[5]
    byte_order, bits_per_pixel, bytes_per_line = h[7], h[11], h[12]
    red_mask, green_mask, blue_mask, ncolors = h[14], h[15], h[16], h[19]
    if bits_per_pixel != 32:
        raise SystemExit(f"{path}: {bits_per_pixel} bits a pixel, not 32")
    start = header_size + 12 * ncolors
    fmt = "<I" if byte_order == 0 else ">I"

    def shift(mask):
        s = 0
        while mask and not mask & 1:
            mask >>= 1
            s += 1
        return s

    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)

    def pixel(x, y):
        (v,) = struct.unpack_from(fmt, data, start + y * bytes_per_line + 4 * x)
        return ((v >> rs) & 255, (v >> gs) & 255, (v >> bs) & 255)

    return width, height, pixel


def main():
    path = sys.argv[1]
    ax, ay, aw, ah = (int(v) for v in sys.argv[2:6])
    _, _, pixel = read_xwd(path)
    row = ah / 200.0  # the height of one of the picture's rows on screen
    borders, worst, mixed = 0, 0.0, 0
    for x in range(ax + 1, ax + aw, 7):
        column = [pixel(x, y) for y in range(ay, ay + ah)]
        y = 0
        while y < ah - 1:
            a = column[y]
            if a not in PALETTE:
                y += 1
                continue
            # The next pixel that is not a: a pure colour, or one mixed row before it.
            n = y + 1
            if column[n] == a:
                y = n
                continue
            if column[n] in PALETTE:
                where = n
            else:
                if n + 1 >= ah or column[n + 1] not in PALETTE or column[n + 1] == a:
                    y = n
                    continue
                b, m = column[n + 1], column[n]
                d = [b[i] - a[i] for i in range(3)]
                share = sum((m[i] - a[i]) * d[i] for i in range(3)) / max(1, sum(v * v for v in d))
                where = n + (1 - share)
                mixed += 1
            borders += 1
            worst = max(worst, abs(where - round(where / row) * row))
            y = n
    print(f"borders {borders}, worst error {worst:.3f} px, mixed rows {mixed}")


if __name__ == "__main__":
    main()
