#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Writes the fuzzers' seed corpus (fuzz/corpus/). Run it again after a
change to the record file's layout or to the script commands; the files it
writes are kept in the tree."""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDS = os.path.join(HERE, "corpus", "records")
SCRIPT = os.path.join(HERE, "corpus", "script")
GAME = os.path.join(HERE, "corpus", "game")
REPLAY = os.path.join(HERE, "corpus", "replay")
# The replay corpus that make test verifies: files players already have.
REPLAYS = os.path.join(HERE, "..", "tests", "replays", "corpus")

# The game fuzzer's events: two bytes each (game_fuzzer.cpp).
GAME_KEYS = ["Home", "PgUp", "Up", "F1", "F2", "Space", "F10", "F9", "Down", "Left", "Right",
             "F3", "Enter", "Esc", "Backspace", "End", "PgDn"]


def key(name):
    return bytes([0, GAME_KEYS.index(name)])


def typed(text: bytes):
    return b"".join(bytes([3, b]) for b in text)


def wait_ms(ms):
    return bytes([6, ms]) if ms < 256 else bytes([7, min(255, ms // 40)])


def start(parameter=True, mouse=True, file_kind=0, fault=0):
    """The first byte: a parameter or not, a mouse or not, which record file,
    what a save meets (0 nothing, 1 a full disk, 2 a directory, 3 a link to nothing)."""
    return bytes([(1 if parameter else 0) | (0 if mouse else 2) | (file_kind << 2) | (fault << 4)])


def record(name: bytes, value: int, length=None) -> bytes:
    """One record: the name's length, 14 bytes of name, the value (least significant byte first)."""
    n = len(name) if length is None else length
    return bytes([n]) + name[:14].ljust(14, b"\0") + struct.pack("<i", value)


def tables(time_entries, score_entries) -> bytes:
    out = b""
    for t, s in zip(time_entries, score_entries):
        out += record(*t) + record(*s)
    assert len(out) == 760
    return out


def write(directory, name, data: bytes):
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def main():
    rnd = random.Random(1990)
    # The tables the game makes for itself: "ИБМ ПC" (with a Latin C) and "IBM PC".
    time_holder = "ИБМ П".encode("cp866") + b"C"
    good = tables([(time_holder, 6000 + 700 * i + rnd.randrange(700)) for i in range(1, 21)],
                  [(b"IBM PC", 11000 - 500 * i - rnd.randrange(500)) for i in range(1, 21)])
    write(RECORDS, "good.hit", good)
    # Whole files with a tail: the fuzzer reads byte 760 as the game (even: score,
    # odd: speed) and the next four as the result offered to the tables.
    write(RECORDS, "good-score-record.hit", good + bytes([0]) + struct.pack("<i", 20000))
    write(RECORDS, "good-speed-record.hit", good + bytes([1]) + struct.pack("<i", 3000))
    write(RECORDS, "good-long.hit", good + bytes(range(256)))
    # Short files: empty, one byte, one record, two, all but the last byte.
    for n in (0, 1, 19, 38, 759):
        write(RECORDS, "short-%03d.hit" % n, good[:n])
    # Name lengths 0..255 claimed in the length byte, whatever the name holds.
    for first in range(0, 256, 40):
        entries = []
        for k in range(40):
            n = min(first + k, 255)
            entries.append((bytes((0x80 + j) % 256 for j in range(14)), rnd.randrange(-2**31, 2**31), n))
        write(RECORDS, "name-lengths-%03d.hit" % first, tables(entries[0::2], entries[1::2]))
    # Extreme values, unsorted, names of every byte.
    extremes = [(bytes([b] * 14), v) for b, v in
                zip(range(0, 256, 13), [0, -1, 2**31 - 1, -2**31, 1, 99, 100, 5999, 6000, 360000,
                                        8640000, -6000, 123456789, -123456789, 59, 60, 6059,
                                        -59, 2**30, -2**30])]
    write(RECORDS, "extremes.hit", tables(extremes, list(reversed(extremes))))

    lines = {
        "keys": "key F1\nkey Esc\nkey Enter x3\nkey Space\nkey Shift+F12\nkey Ctrl+F11\nkey Alt+x\n"
                "key Alt+0\nkey Ctrl+c\nkey Home x100000\nkey #\nkey й\nkey Й # quit\n",
        "type": "type hello world\ntype Вася Пупкин\ntype  two  blanks # kept\ntype\ntype Ё№\n",
        "byte": "byte 0\nbyte 137\nbyte 255\nbyte 256\nbyte -1\n",
        "wait": "wait 0\nwait 10\nwait 86400000\nwait 86400001\nwait 1.5\n",
        "mouse": "mouse move 10 -20\nmouse move -100000 100000\nmouse press left\n"
                 "mouse release left\nmouse press right\nmouse press middle\nmouse release middle\n"
                 "mouse press up\nmouse move 1\n",
        "shot": "shot title\ndump screen\nshot a/b\nshot\n",
        "mixed": "# a comment\n\n   \t\nkey F2\r\nwait 500\ntype abc\nkey Up x5\nkey Space\n"
                 "mouse move 300 0\nwait 100\nfly away\nkey Nokey\nkey F1 x0\n",
    }
    for name, text in lines.items():
        write(SCRIPT, name + ".script", text.encode("utf-8"))

    # Whole games, as a player might play them: drops to a full well and a
    # name typed; a speed game steered; the instructions; the boss screen;
    # the quit key; tables from a seed; a short file; the title; the mouse.
    drops = (key("Space") + wait_ms(120)) * 80
    # At the highest rank the pieces come fast, and a well filled by drops
    # spread over its width ends the round within seconds, with a score that
    # enters the default table (with the seed of a first byte of 1).
    spread = b""
    for i in range(1, 61):
        m = i % 7
        spread += (key("Home") * (2 * m + 1) if m < 3 else key("PgUp") * (2 * (m - 3)))
        spread += key("Space") + wait_ms(250)
    fast_to_the_end = key("Up") + key("F2") + spread + wait_ms(3000) + key("Backspace") * 9
    steer = (key("Home") + key("Up") + key("PgUp") + key("F1") + key("F2") + key("Space") +
             wait_ms(200)) * 40
    name = typed("Ёжик".encode("cp866")) + key("Backspace") + key("Enter")
    games = {
        "score-to-a-full-well": start() + key("F2") + drops + wait_ms(3000) + name,
        "speed-steered": start() + key("Down") + key("Right") + key("F1") + steer + name,
        "instructions-and-back": start() + key("F3") + key("Space") + key("F3") + key("Esc") +
                                 key("Enter") + key("Space"),
        "boss-in-a-round": start() + key("F2") + drops[:40] + key("Esc") + wait_ms(500) +
                           key("Enter") + drops[:40] + key("Esc") + key("Esc"),
        "quit-key": start() + typed(bytes([137])),
        "seeded-tables": start(file_kind=2) + b"\x11\x22\x33\x44" + key("F10") + key("F2") +
                         drops + wait_ms(3000) + name,
        "short-file": start(file_kind=1) + bytes([100]) + key("F2"),
        "title-with-sound": start(parameter=False) + wait_ms(3000) + wait_ms(3000) + key("Enter"),
        "mouse-in-the-menu": start() + b"".join(bytes([4, v, 5, 1, 5, 0]) for v in range(0, 256, 17)),
        # The highest debuts fill most of the well's bottom: dropped pieces
        # then complete rows, which clear, flash and score.
        "high-debut-rows-clear": start() + key("Right") + key("Down") * 11 + key("F2") +
                                 (key("Home") + key("Space") + wait_ms(150) + key("PgUp") * 2 +
                                  key("Space") + wait_ms(150) + key("Up") + key("PgUp") * 4 +
                                  key("Space") + wait_ms(150)) * 12 + wait_ms(3000) + name,
        "high-debut-speed": start() + key("Right") + key("Up") * 3 + key("Left") + key("Up") * 5 +
                            key("F1") + (key("Space") + wait_ms(200) + key("Home") * 3 +
                                         key("Space") + wait_ms(200) + key("PgUp") * 5 +
                                         key("Space") + wait_ms(200)) * 15 + name,
        "fast-to-a-record": start() + fast_to_the_end + name,
        "full-disk": start(fault=1) + fast_to_the_end + name,
        "a-directory-in-its-place": start(fault=2) + fast_to_the_end + name,
        "a-link-to-nothing": start(file_kind=2, fault=3) + b"\x01\x02\x03\x04" + fast_to_the_end + name,
        "no-mouse": start(mouse=False) + b"".join(bytes([4, v, 5, 3]) for v in range(0, 256, 33)),
    }
    for name, data in games.items():
        write(GAME, name + ".bin", data)
    # speed-game-rows-cleared.bin is not made here: it is the commands of the
    # end-to-end speed game (tests/e2e/games.py) played with the seed of a
    # first byte of 1, so that rows are cleared as a player clears them.

    # The replay fuzzer's inputs: a first byte (0: the fuzzer puts the right
    # check on the file), then a whole file. Rounds of format 2 are made by
    # the fuzzer itself at its start, by the build it is; these are the files
    # of the replay corpus it cannot make: the first format, and a whole run.
    for name in ("score_rank5_debut3_hint_boss", "score_rank8_across_midnight",
                 "window_whole_run_with_mouse"):
        with open(os.path.join(REPLAYS, name + ".replay"), "rb") as f:
            write(REPLAY, name + ".bin", bytes([0]) + f.read())


if __name__ == "__main__":
    main()
