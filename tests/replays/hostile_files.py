#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Replays a stranger could send a verifier, made from a real one.

Usage: hostile_files.py RUNNER REAL.replay OUTDIR

REAL must be a record's round of format 2. Each file written to OUTDIR keeps
REAL's head (everything before the log) and carries a new log, its check made
good again, so that only the log's rules can refuse it. The layout is that of
docs/replay-format.md; it is read here on its own, not through the program.

A log whose clock stands still must hold the right checks (a hash of the
kinds of the program's calls at every 4096th call), or it is refused at the
first. A forger learns those kinds the way done here: RUNNER (floksi-script)
verifies logs that put a clock reading at call k, and where the program asked
for something else at k, the refusal names it. A round whose clock stands
still loops through the same few calls, so a short stretch learnt tells all
the rest.
"""
import os
import re
import struct
import subprocess
import sys

FNV64_START = 14695981039346656037
FNV64_PRIME = 1099511628211
HASH_BYTES = 8
SYNC_EVERY = 4096

CLOCK, AGAIN, KEY, BREAK, MOUSE, SYNC, END, NEXT = range(8)
SHORT_CALL = 31


def fnv64(data):
    h = FNV64_START
    for b in data:
        h = ((h ^ b) * FNV64_PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def seal(data):
    return data + struct.pack('<Q', fnv64(data))


class Reader:
    def __init__(self, data, at=0):
        self.data, self.at = data, at

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError('the file is cut short')
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack('<H', self.take(2))[0]

    def u32(self):
        return struct.unpack('<I', self.take(4))[0]

    def string(self):
        return self.take(self.u8())

    def varint(self):
        v = shift = 0
        while True:
            b = self.u8()
            v |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return v


def split_replay(data):
    """The head and the log of a round's replay of format 2."""
    if data[:8] != b'FLOKSIRP':
        raise ValueError('not a replay')
    if fnv64(data[:-HASH_BYTES]) != struct.unpack('<Q', data[-HASH_BYTES:])[0]:
        raise ValueError('its check does not match')
    r = Reader(data, 8)
    fmt, kind = r.u16(), r.u8()
    if (fmt, kind) != (2, 1):
        raise ValueError(f'format {fmt}, kind {kind}: not a round of format 2')
    r.string()                   # version
    r.take(2 + 4 + 1 + 4 + 1)    # rules, start clock, seed given, seed, mouse
    for _ in range(r.u8()):      # parameters
        r.string()
    r.take(1 + 4 + 8 + 4)        # random: source, seed, draws, state
    r.take(2 * r.u8())           # waiting keys
    r.take(5 + 760)              # menu, tables
    r.take(3 + 4 + 4 + 2 + 1 + 1)  # outcome: game, rank, debut, score, time, rows, table, place
    r.string()                   # name
    r.take(4 + 2 + 1 + 1)        # clock, year, month, day
    return data[:r.at], data[r.at:-HASH_BYTES]


def records(log):
    """The log's records as (type, step, fields): step is None for the
    one-byte clock records (types 1 and 7), whose calls follow from the
    clock's readings; fields are the bytes after the step."""
    r = Reader(log)
    clock_known = False
    out = []
    while r.at < len(log):
        tag = r.u8()
        kind, step = tag >> 5, tag & 0x1F
        if kind in (AGAIN, NEXT):
            out.append((kind, None, bytes([tag])))
            continue
        if step == SHORT_CALL:
            step += r.varint()
        start = r.at
        if kind == CLOCK:
            r.varint()
            if not clock_known:
                r.varint()
                clock_known = True
        elif kind == KEY:
            r.take(2)
            r.varint()
        elif kind == BREAK:
            r.varint()
        elif kind == MOUSE:
            for _ in range(4):
                r.varint()
        elif kind == SYNC:
            r.take(2)
        elif kind == END:
            r.varint()
            r.take(4)
        out.append((kind, step, log[start:r.at]))
    return out


def varint(v):
    out = bytearray()
    while v >= 0x80:
        out.append(v & 0x7F | 0x80)
        v >>= 7
    out.append(v)
    return bytes(out)


def tag(kind, step):
    if step < SHORT_CALL:
        return bytes([kind << 5 | step])
    return bytes([kind << 5 | SHORT_CALL]) + varint(step - SHORT_CALL)


def encode(recs):
    out = bytearray()
    for kind, step, fields in recs:
        out += fields if step is None else tag(kind, step) + fields
    return bytes(out)


def key(step, character, scan):
    return tag(KEY, step) + bytes([character, scan]) + varint(0)


END_RECORD = tag(END, 1) + varint(0) + bytes(4)


def first_clock(recs):
    """The real log's first clock reading: the crafted logs start where the
    program really reads the clock first, so that only what follows is theirs."""
    kind, step, fields = recs[0]
    if kind != CLOCK:
        raise ValueError('the log does not begin with a clock reading')
    return tag(kind, step) + fields


def without_checks(recs):
    out, carried = [], 0
    for kind, step, fields in recs:
        if kind == SYNC:
            carried += step
            continue
        if step is not None:
            step += carried
            carried = 0
        out.append((kind, step, fields))
    return out


def hostile_logs(log):
    recs = records(log)
    first = first_clock(recs)
    logs = {}
    # The same log twice over: a second file that would claim the same round.
    logs['doubled_log'] = log + log
    # A clock that moves a hundredth every 4096 calls, the furthest a record
    # may stand from the one before, repeated 32 times a byte: some 17
    # billion calls of a clock that barely moves, in about 131 KB.
    again = bytes([AGAIN << 5 | 31])
    slow = first + tag(CLOCK, SYNC_EVERY) + varint(1)
    logs['slow_clock'] = slow + again * (131072 - len(slow)) + END_RECORD
    # Keys by the thousand with the clock standing still, 40 at each call:
    # about 611 KB of a player typing faster than any hand.
    idle = bytearray(first)
    while len(idle) < 611 * 1024:
        for i in range(40):
            idle += key(1 if i == 0 else 0, ord('z'), 44)
    logs['idle_keys'] = bytes(idle) + END_RECORD
    # Records further from the one before than any check allows.
    logs['stretched_key'] = first + key(SYNC_EVERY + 904, ord('z'), 44) + END_RECORD
    logs['stretched_clock'] = first + tag(CLOCK, SYNC_EVERY + 1) + varint(1) + END_RECORD
    # The real log with its checks taken out, their calls given to the records after them.
    logs['no_checks'] = encode(without_checks(recs))
    return logs


# ---- learning the program's calls ----

KIND_OF_NAME = {
    'a look at the keyboard': 1, 'a key': 2, 'the clock': 3,
    "the mouse's state": 4, 'a mouse setting': 5, 'a wait': 6,
}
KEY_LOOK, CLOCK_CALL = 1, 3
LEARNT = 48  # calls learnt after a clock reading: enough to see a loop come round


class Prober:
    """The kinds of the program's calls after a log's first records, as the
    verifier's refusals name them."""

    def __init__(self, runner, head, workdir):
        self.runner, self.head = runner, head
        self.path = os.path.join(workdir, 'probe.replay')
        self.runs = 0

    def refusal(self, log):
        with open(self.path, 'wb') as f:
            f.write(seal(self.head + log + END_RECORD))
        self.runs += 1
        done = subprocess.run([self.runner, '--verify', self.path], capture_output=True,
                              text=True, timeout=20)
        return done.stderr.strip()

    def kind_at(self, prefix, prefix_call, call, clock_value):
        """The kind of call `call`, the log being `prefix` (its last record at
        `prefix_call`; a clock reading in it unless it is empty) and a clock
        reading at `call`."""
        if prefix:
            probe = tag(CLOCK, call - prefix_call) + varint(1)
        else:
            probe = tag(CLOCK, call) + varint(clock_value) + varint(0)
        said = self.refusal(prefix + probe)
        m = re.search(r'out of sync at call (\d+),.*the replay holds a clock reading, '
                      r'the program asked for (.*)$', said)
        if m and int(m.group(1)) == call:
            return KIND_OF_NAME[m.group(2)]
        m = re.search(r'out of sync at call (\d+),', said)
        if m and int(m.group(1)) > call:
            return CLOCK_CALL  # it took the reading and went on
        raise ValueError(f'probing call {call}: {said}')

    def kinds(self, prefix, prefix_call, first, last, clock_value=0):
        return [self.kind_at(prefix, prefix_call, call, clock_value) for call in range(first, last + 1)]


class Calls:
    """The kinds of calls from call 1 on, learnt up to some call: what comes
    after is the loop their end repeats."""

    def __init__(self, kinds, tail=24):
        for period in range(1, tail // 3 + 1):
            end = kinds[-tail:]
            if all(end[i] == end[i - period] for i in range(period, len(end))):
                break
        else:
            raise ValueError(f'the calls repeat no loop: {kinds}')
        loop = len(kinds) - tail
        while loop > 0 and kinds[loop - 1] == kinds[loop - 1 + period]:
            loop -= 1
        self.kinds, self.loop, self.period = kinds, loop, period
        self.hashes = {}

    def kind(self, call):
        i = call - 1
        if i >= self.loop:
            i = self.loop + (i - self.loop) % self.period
        return self.kinds[i]

    def hash16(self, first, last):
        """The check of calls first..last: in the loop, it depends only on where
        in the loop they begin."""
        key = (first - 1 - self.loop) % self.period if first - 1 >= self.loop else None
        if key in self.hashes:
            return self.hashes[key]
        h = 2166136261
        for call in range(first, last + 1):
            h = ((h ^ self.kind(call)) * 16777619) & 0xFFFFFFFF
        if key is not None:
            self.hashes[key] = h & 0xFFFF
        return h & 0xFFFF


def with_checks(prefix, prefix_call, calls, last_call, keys=None):
    """`prefix`, then a check at every 4096th call up to `last_call`, each with
    the hash of the calls since the one before; `keys`: (first call, every so
    many calls, [(character, scan)...]) typed at those calls. A check comes
    before the keys of its call, as the program's recorder writes them."""
    out = bytearray(prefix)
    at = prefix_call
    key_call = keys[0] if keys else last_call + 1
    for check in range(SYNC_EVERY, last_call + SYNC_EVERY, SYNC_EVERY):
        while key_call < check and key_call <= last_call:
            for i, (character, scan) in enumerate(keys[2]):
                out += key(key_call - at if i == 0 else 0, character, scan)
            at = key_call
            key_call += keys[1]
        if check <= last_call:
            out += tag(SYNC, check - at) + struct.pack('<H', calls.hash16(check - SYNC_EVERY + 1, check))
            at = check
    return bytes(out) + END_RECORD


# How far one reading after another may move the clock: a second, and two
# hundredths a call (replay/player.h).
LEAP = 102


def still_clock_logs(runner, head, log, workdir):
    """Logs whose clock stands still, after a leap in some of them, with
    every check right: only the verifier's budget of work stops them."""
    recs = records(log)
    first = first_clock(recs)
    first_call = recs[0][1]
    clock_value = Reader(recs[0][2]).varint()
    prober = Prober(runner, head, workdir)
    # Before the first reading, and after it with the clock standing still.
    start = prober.kinds(b'', 0, 1, first_call - 1, clock_value) + [CLOCK_CALL]
    still = Calls(start + prober.kinds(first, first_call, first_call + 1, first_call + LEARNT))
    logs = {'still_clock': with_checks(first, first_call, still, 32 << 20)}
    # The clock leaps on by 25 minutes at its next reading, which would buy
    # the most work a verifier allows: no round's clock goes so fast.
    leap_call = next(c for c in range(first_call + 1, first_call + LEARNT) if still.kind(c) == CLOCK_CALL)
    far = first + tag(CLOCK, leap_call - first_call) + varint(150000)
    logs['clock_leaps_far'] = with_checks(far, leap_call, still, 1 << 20)
    # It leaps as far as one reading may, then stands still: only the budget
    # of work stops it.
    leap = first + tag(CLOCK, leap_call - first_call) + varint(LEAP)
    known = [still.kind(c) for c in range(1, leap_call + 1)]
    leapt = Calls(known + prober.kinds(leap, leap_call, leap_call + 1, leap_call + LEARNT))
    logs['clock_leaps_then_stands'] = with_checks(leap, leap_call, leapt, 64 << 20)
    # After the leap, Esc and Enter at every round of the loop: each pair
    # shows the boss screen and puts the round's picture back, the most
    # drawing a key buys.
    esc_call = leap_call + 1
    if leapt.kind(esc_call) != KEY_LOOK:
        raise ValueError(f'call {esc_call} after the leap is no look at the keyboard')
    boss = [(27, 1), (13, 28)]
    once = leap + b''.join(key(esc_call - leap_call if i == 0 else 0, c, s) for i, (c, s) in enumerate(boss))
    after = [KEY_LOOK] + prober.kinds(once, esc_call, esc_call + 1, esc_call + LEARNT)
    # One round of the loop: up to the look at the keyboard after a clock reading.
    every = next(j for j in range(1, len(after)) if after[j - 1] == CLOCK_CALL and after[j] == KEY_LOOK)
    flood = Calls(known + after[:every] * 8)
    logs['boss_screen_flood'] = with_checks(leap, leap_call, flood, 3 << 19, (esc_call, every, boss))
    os.remove(prober.path)
    return logs, prober.runs


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    runner, real, outdir = argv[1:]
    with open(real, 'rb') as f:
        head, log = split_replay(f.read())
    if encode(records(log)) != log:
        sys.exit('hostile_files.py: the real log does not read back as it was')
    logs = hostile_logs(log)
    still, runs = still_clock_logs(runner, head, log, outdir)
    logs.update(still)
    for name, crafted in logs.items():
        with open(os.path.join(outdir, f'{name}.replay'), 'wb') as f:
            f.write(seal(head + crafted))
    print(f'hostile_files.py: {len(logs)} files, the calls learnt in {runs} runs of the verifier')


if __name__ == '__main__':
    main(sys.argv)
