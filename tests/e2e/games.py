#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Whole games of floksi, played end to end through floksi-script.

usage: games.py --runner FLOKSI-SCRIPT [--font FONT.cpp] [--seed N] GAME
GAME: speed_game_to_20_rows | score_game_to_full_well

Each game runs in a fresh directory, which is the game's current directory,
so the record file it leaves is its own. A failing game says what it saw (the
well as text, the panel) and keeps its directory, with the commands it sent
as a script that replays the run exactly.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

sys.dont_write_bytecode = True  # the source tree stays as it is
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import player as p  # noqa: E402

RECORD_FILE = "cgaflk.hit"
RECORD_BYTES = 760
DEFAULT_TIME_NAME = "ИБМ П".encode("cp866") + b"C"  # the last letter is a Latin C
DEFAULT_SCORE_NAME = b"IBM PC"

# The seeds the games are played with; a seed is all it takes to replay one.
SEEDS = {"speed_game_to_20_rows": 20, "score_game_to_full_well": 41}


class Failed(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failed(message)


# ---- the record file ---------------------------------------------------------

def read_records(path):
    """The two tables of the file: lists of 20 (name bytes, value), best first."""
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) == RECORD_BYTES, f"{RECORD_FILE} has {len(data)} bytes, not {RECORD_BYTES}")
    times, scores = [], []
    for i in range(40):
        rec = data[19 * i:19 * i + 19]
        length = rec[0]
        check(length <= 14, f"record {i + 1} of the file has a name of {length} bytes")
        entry = (rec[1:1 + length], int.from_bytes(rec[15:19], "little", signed=True))
        (times if i % 2 == 0 else scores).append(entry)
    return times, scores


def default_time_range(i):
    return range(6000 + 700 * i, 6000 + 700 * i + 700)


def default_score_range(i):
    return range(11000 - 500 * i - 499, 11000 - 500 * i + 1)


def check_table(table, what, default_name, default_range, new_at=None, new_entry=None):
    """A table as the defaults make it, with at most one new entry pushed in."""
    for n, (name, value) in enumerate(table, start=1):
        if n == new_at:
            check((name, value) == new_entry,
                  f"{what} entry {n} is {name!r} {value}, wanted {new_entry[0]!r} {new_entry[1]}")
            continue
        i = n if new_at is None or n < new_at else n - 1  # the default that is now here
        check(name == default_name, f"{what} entry {n} is named {name!r}, wanted {default_name!r}")
        check(value in default_range(i),
              f"{what} entry {n} holds {value}, not a value of default entry {i}"
              f" ({default_range(i).start}..{default_range(i).stop - 1})")


def recent(transcript, count=40):
    """The last commands sent, a run of the same two commands written once with its count."""
    out = []
    i = len(transcript)
    while i > 0 and len(out) < count:
        pair = transcript[i - 2:i]
        n = 1
        while len(pair) == 2 and transcript[i - 2 * n - 2:i - 2 * n] == pair:
            n += 1
        if n > 2:
            out.append(f"({' / '.join(pair)}) x{n}")
            i -= 2 * n
        else:
            out.append(transcript[i - 1])
            i -= 1
    return " / ".join(reversed(out))


# ---- playing ---------------------------------------------------------------------

class Game:
    """One run of the program: the runner, the player, the directory."""

    def __init__(self, args, name):
        self.name = name
        self.rank = args.rank
        self.seed = args.seed if args.seed is not None else SEEDS[name]
        self.dir = tempfile.mkdtemp(prefix=f"floksi-e2e-{name}-")
        self.font = p.load_font(args.font)
        self.run = p.Runner(args.runner, self.seed, self.dir, self.font)
        self.player = None

    def records(self):
        path = os.path.join(self.dir, RECORD_FILE)
        check(os.path.exists(path), f"no {RECORD_FILE} after the record was entered")
        return read_records(path)

    def enter_name(self, column, name):
        """Waits for the open name field of the table at `column`; its row, once the name is in."""
        waited = 0
        first = self.run.look()
        while True:
            s = self.run.look()
            row = s.name_field_row(column)
            if row:
                break
            if waited >= 3000:
                still = self.player.panel_up(s) and s.outline_cells() != first.outline_cells()
                raise Failed("no name field opened in the record table after the round"
                             + ("; the round goes on, a piece is still falling" if still else ""))
            self.run.wait(50)
            waited += 50
        self.run.send(f"type {name}")
        self.run.wait(20)
        s = self.run.look()
        check(s.field_has_ink(column, row), f"the name typed into row {row} does not show")
        self.run.key("Enter")
        self.run.wait(300)
        return row

    def quit(self):
        """The capital Й in the menu; the exit code and what the program said."""
        self.run.send("type Й")
        self.run.send("wait 500")
        code = self.run.finish()
        said = self.run.output
        check(code == 0, f"exit code {code}, wanted 0; the program said {said}")
        check(said == ["Program terminate normally."], f"the program said {said}")

    def report(self, error):
        """What a failed game saw, for the one who has to find out why."""
        print(f"FAILED {self.name} with seed {self.seed}: {error}")
        screen = getattr(error, "screen", None) or (self.player.screen if self.player else None)
        piece = getattr(error, "piece", frozenset())
        if screen is not None:
            print("the well as last seen (# landed, d debut, o the falling piece, O over a landed cell):")
            print(screen.picture(piece))
            if self.player:
                print("panel:", screen.panel(self.player.panel_x))
        if self.player:
            print(f"pieces landed: {len(self.player.landings)}, score {self.player.score},"
                  f" lines {self.player.lines}, virtual time {self.run.ms} ms")
        print("last commands:", recent(self.run.transcript))
        try:
            with open(os.path.join(self.dir, "stderr.txt"), encoding="utf-8", errors="replace") as f:
                said = f.read().strip().splitlines()
        except OSError:
            said = []
        if said:
            print("floksi-script said on stderr:\n  " + "\n  ".join(said[-20:]))
        try:
            if not self.run.ended:
                self.run.send("shot failure")
        except Exception:  # the program is gone: nothing more to show
            pass
        path = self.run.save_transcript()
        print(f"kept {self.dir}: {os.path.basename(path)} replays the run"
              f" (floksi-script --seed {self.seed} {path} -- quiet), failure.png is the screen;"
              f" games.py --seed {self.seed} {self.name} plays it again")


def speed_game_to_20_rows(game):
    """A speed game from the menu to 20 rows; the time goes into the table under a name."""
    run = game.run
    run.wait(100)
    for _ in range(game.rank - 1):  # the starting rank, in the menu's first field
        run.key("Down")
    run.key("F1")
    started_ms = run.ms
    pl = game.player = p.Player(run, panel_x=219, rank=game.rank)
    pl.start_look()
    # The hint costs points, but points do not count here; taking the next
    # piece when it fits better keeps the well low.
    pl.hint_on()
    while pl.lines < 20:
        check(pl.place(swap=True), f"the well filled up at {pl.lines} rows; the player should have done better")
        check(len(pl.landings) < 200, "200 pieces and not yet 20 rows")
    # The round ended on the landing that brought the twentieth row, after the
    # next piece had come in; the time was taken then and the panel keeps the
    # clock's last reading.
    check(pl.landings[-2].lines < 20, "the round went on after 20 rows")
    end = pl.screen
    clock = end.panel(219)["clock"]
    ended_ms = run.ms
    check(len(clock) == 5 and clock[2] == ":" and clock.replace(":", "").isdigit(),
          f"the clock field reads {clock!r}")
    shown = int(clock[:2]) * 60 + int(clock[3:])
    name = "Иван"
    row = game.enter_name(0, name)
    game.quit()

    times, scores = game.records()
    check(times[row - 1][0] == name.encode("cp866"),
          f"time entry {row}, whose field was open, is named {times[row - 1][0]!r}")
    value = times[row - 1][1]
    # The clock is shown at most once a second, so the time taken at the end is
    # its last reading or up to two seconds more.
    check(shown * 100 <= value < shown * 100 + 200,
          f"the time entered is {value} hundredths, the clock showed {clock}")
    # The player counts virtual time too: from F1 to the look that saw the end
    # lie the round's set-up (boxes, banner) and the time the player took to look.
    played = (ended_ms - started_ms) // 10
    check(0 <= played - value <= 15, f"the time entered is {value} hundredths; {played} passed from F1"
          " to the end")
    check(all(v <= value for _, v in times[:row - 1]) and all(v > value for _, v in times[row:]),
          f"the time {value} went in at entry {row}, out of its order: {[v for _, v in times]}")
    check_table(times, "the time table", DEFAULT_TIME_NAME, default_time_range,
                new_at=row, new_entry=(name.encode("cp866"), value))
    check_table(scores, "the score table", DEFAULT_SCORE_NAME, default_score_range)
    return (f"{len(pl.landings)} pieces, {pl.lines} rows, time {value / 100:.2f} s"
            f" (clock {clock}), entry {row}")


def score_game_to_full_well(game):
    """A score game played well for a while, then let go until the well is full."""
    run = game.run
    run.wait(100)
    run.key("F2")
    pl = game.player = p.Player(run, panel_x=0)
    pl.start_look()
    # With the hint on the player sees the next piece and may take it instead
    # (F2); each piece is then worth a point less a rank.
    pl.hint_on()
    # Enough points to beat the table's last entry, whatever the defaults
    # drew: it holds at most 1000.
    while pl.score < 1100:
        check(pl.place(swap=True), f"the well filled up at {pl.score} points while the player still played")
    playing = len(pl.landings)
    # Then, the hint off again, every piece falls where it comes in, and the
    # well fills.
    pl.hint_off()
    while pl.place(plan_it=False):
        check(len(pl.landings) < playing + 60, "60 pieces dropped and the well is not full")
    end = pl.screen
    score = int(end.panel(0)["score"])
    check(score == pl.score, "the score field changed when the round ended")
    name = "Щука"
    row = game.enter_name(219, name)
    game.quit()

    times, scores = game.records()
    check(scores[row - 1] == (name.encode("cp866"), score),
          f"score entry {row}, whose field was open, is {scores[row - 1]!r};"
          f" wanted {name.encode('cp866')!r} ({name}) with the panel's {score}")
    check(all(v >= score for _, v in scores[:row - 1]) and all(v < score for _, v in scores[row:]),
          f"the score {score} went in at entry {row}, out of its order: {[v for _, v in scores]}")
    check_table(scores, "the score table", DEFAULT_SCORE_NAME, default_score_range,
                new_at=row, new_entry=(name.encode("cp866"), score))
    check_table(times, "the time table", DEFAULT_TIME_NAME, default_time_range)
    swaps = sum(1 for landing in pl.landings if landing.swapped)
    check(swaps > 0, "the player never took the next piece; the swap went untried")
    return (f"{playing} pieces placed ({swaps} swapped in), {len(pl.landings) - playing} dropped,"
            f" {pl.lines} rows,"
            f" score {score}, entry {row}")


GAMES = {"speed_game_to_20_rows": speed_game_to_20_rows,
         "score_game_to_full_well": score_game_to_full_well}


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runner", required=True, help="the floksi-script program")
    ap.add_argument("--font", default=os.path.join(here, "..", "..", "src", "platform", "font_default.cpp"),
                    help="the source of the 8x8 font, to read the panel's digits")
    ap.add_argument("--seed", type=int, help="play with this seed instead of the game's own")
    ap.add_argument("--rank", type=int, default=1, help="the speed game's starting rank (1..12)")
    ap.add_argument("--transcript", help="after a good game, copy the commands it sent here"
                    " (a script that replays it: floksi-script --seed N FILE -- quiet)")
    ap.add_argument("game", choices=sorted(GAMES))
    args = ap.parse_args()
    args.runner = os.path.abspath(args.runner)
    game = Game(args, args.game)
    try:
        summary = GAMES[args.game](game)
    except (Failed, p.Trouble, p.GameEnded) as e:
        game.report(e)
        game.run.kill()
        return 1
    except Exception as e:  # the player's own fault, but the run is worth keeping too
        traceback.print_exc()
        game.report(e)
        game.run.kill()
        return 1
    game.run.kill()
    # The record left its round's replay, and the replay proves it.
    replays = os.path.join(game.dir, "cgaflk.replays")
    kept = sorted(os.listdir(replays)) if os.path.isdir(replays) else []
    if len(kept) != 1:
        game.report(Failed(f"wanted one replay in cgaflk.replays/, found {kept}"))
        return 1
    verify = subprocess.run([args.runner, "--verify", os.path.join(replays, kept[0])],
                            capture_output=True, text=True)
    if verify.returncode != 0:
        game.report(Failed(f"the replay {kept[0]} does not verify: {verify.stderr.strip()}"))
        return 1
    if args.transcript:
        shutil.copyfile(game.run.save_transcript(), args.transcript)
    print(f"{args.game}, seed {game.seed}: {summary}, {game.run.ms / 1000:.1f} s of virtual time")
    shutil.rmtree(game.dir, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
