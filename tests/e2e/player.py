# SPDX-License-Identifier: GPL-2.0-or-later
"""A player at the keys of floksi-script, on the far side of a pipe.

It plays as a person would: it looks at the screen (a dump of the video
memory), sees the well, the falling piece and the panel, chooses where the
piece should go, presses the keys and looks again. Nothing of the game's
insides is read; what it knows of the game is what the screen shows and what
the player has been told: the twelve pieces, the keys, the cell grid.

Standard library only, so that a fresh machine needs nothing but python3.
"""

import os
import re
import subprocess

# ---- the screen -------------------------------------------------------------

VIDEO_BYTES = 16384
LANDED, DEBUT, EMPTY = 1, 2, 0
FIRST_COLUMN, LAST_COLUMN = 2, 14  # the well's interior
FIRST_ROW, LAST_ROW = 5, 29  # its visible rows
ENTRY_COLUMN, ENTRY_ROW = 8, 7  # where each piece comes in


def load_font(path):
    """The 8x8 glyphs of the default font, read from the game's own source.

    The panel's fields are written in that font; comparing a field's ink with
    these bitmaps reads the digits back exactly.
    """
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index("DefaultFontBitmap")
    body = text[text.index("{", text.index("=", start)) + 1:]
    glyphs = []
    for entry in re.finditer(r"\{([^{}]*)\}", body):
        rows = [int(v, 0) for v in re.findall(r"0b[01]+|0x[0-9A-Fa-f]+|\d+", entry.group(1))]
        if len(rows) != 8:
            break
        glyphs.append(tuple(rows))
        if len(glyphs) == 256:
            break
    if len(glyphs) != 256:
        raise ValueError(f"{path}: found {len(glyphs)} glyphs of the default font, not 256")
    return {tuple(g): chr(code) for code, g in enumerate(glyphs) if 33 <= code < 127 and any(g)}


class Screen:
    """One dump of the CGA memory: 320x200 pixels of two bits."""

    def __init__(self, data, font):
        if len(data) != VIDEO_BYTES:
            raise ValueError(f"a dump of {len(data)} bytes, not {VIDEO_BYTES}")
        self.data = data
        self.font = font

    def pixel(self, x, y):
        b = self.data[(y & 1) * 8192 + (y >> 1) * 80 + (x >> 2)]
        return (b >> (6 - 2 * (x & 3))) & 3

    # The cell grid: cell (c, r) is the 7x7 square from (8c + 92, 8r - 45).
    # Row 5 has only its bottom two lines on screen.
    @staticmethod
    def cell_sample(c, r):
        return 8 * c + 95, (8 * r - 42 if r > FIRST_ROW else 1)

    def well(self):
        """The well as a grid [column][row] of 17 x 33 codes, walls and floor solid."""
        grid = [[LANDED] * 33 for _ in range(17)]
        for c in range(FIRST_COLUMN, LAST_COLUMN + 1):
            for r in range(0, 30):
                grid[c][r] = EMPTY
            for r in range(FIRST_ROW, LAST_ROW + 1):
                grid[c][r] = self.pixel(*self.cell_sample(c, r))
        return grid

    def outline_cells(self):
        """The cells inside the falling piece's outline.

        The outline runs along the one-pixel gaps between the cell squares, so
        on the middle line of a row of cells each of its vertical edges shows
        as a lit gap pixel; a cell is inside when an odd number of them lie
        to its left. Landed cells never touch the gaps, so this works over a
        full well too.
        """
        inside = set()
        for r in range(FIRST_ROW, LAST_ROW + 1):
            y = self.cell_sample(FIRST_COLUMN, r)[1]
            crossings = 0
            for c in range(FIRST_COLUMN, LAST_COLUMN + 1):
                if self.pixel(8 * c + 91, y) == 3:
                    crossings += 1
                if crossings % 2:
                    inside.add((c, r))
        return frozenset(inside)

    def hint_cells(self, panel_x):
        """The cells inside the outline in the hint window, as offsets from its piece's centre.

        The window's piece is drawn on the same grid as the well's, with its
        reference cell at (8 * (panel_x // 8 - 5) + 95, 150).
        """
        cx, cy = 8 * (panel_x // 8 - 5) + 95, 150
        inside = set()
        for dy in range(-2, 3):
            crossings = 0
            for dx in range(-2, 3):
                if self.pixel(cx + 8 * dx - 4, cy + 8 * dy) == 3:
                    crossings += 1
                if crossings % 2:
                    inside.add((dx, dy))
        return frozenset(inside)

    def read_field(self, x, y, ink, right):
        """A text in the 8x8 font in colour `ink`, from (x, y) to the first blank cell."""
        text = ""
        while x <= right:
            rows = []
            for r in range(8):
                bits = 0
                for c in range(8):
                    if x + c <= right and self.pixel(x + c, y + r) == ink:
                        bits |= 0x80 >> c
                rows.append(bits)
            if not any(rows):
                break
            text += self.font.get(tuple(rows), "?")
            x += 8
        return text

    def panel(self, panel_x):
        """The clock, score and lines fields as they read: texts, '' while blank."""
        return {
            "clock": self.read_field(panel_x + 44, 15, 3, panel_x + 90),
            "score": self.read_field(panel_x + 43, 40, 0, panel_x + 92),
            "lines": self.read_field(panel_x + 59, 60, 0, panel_x + 92),
        }

    def name_field_row(self, column):
        """The table row (1..20) whose name field is open for typing, or None.

        An open field is a bar of colour 3 over the name's place in a table
        of colour 2; while nothing is typed it is solid.
        """
        for row in range(1, 21):
            if all(self.pixel(x, y) == 3
                   for x in range(column + 1, column + 56)
                   for y in range(9 * row + 10, 9 * row + 19)):
                return row
        return None

    def field_has_ink(self, column, row):
        """The open name field shows something typed: ink of colour 2 on its bar."""
        bar = [(x, y) for x in range(column + 1, column + 56) for y in range(9 * row + 10, 9 * row + 19)]
        colours = [self.pixel(x, y) for x, y in bar]
        return 2 in colours and colours.count(3) > len(bar) // 2

    def picture(self, piece=frozenset()):
        return picture_of(self.well(), piece)


# ---- the pieces, as the player knows them ------------------------------------

# The twelve pieces as they come in, cells relative to the point they turn about.
PIECES = {
    1: ((-2, 0), (-1, 0), (0, 0), (1, 0), (2, 0)),
    2: ((-1, -1), (-1, 0), (0, 0), (1, 0), (1, -1)),
    3: ((-1, 0), (0, 0), (1, 0), (0, 1), (0, -1)),
    4: ((-1, 1), (-1, 0), (0, 0), (0, -1), (1, -1)),
    5: ((-2, 0), (-1, 0), (0, 0), (1, 0), (0, 1)),
    6: ((-2, 0), (-1, 0), (0, 0), (0, -1), (1, -1)),
    7: ((-1, 0), (0, 0), (0, 1), (1, 0), (1, -1)),
    8: ((-1, 0), (0, 0), (1, 0), (0, -1), (1, -1)),
    9: ((-1, 1), (-1, 0), (0, 0), (1, 0), (1, -1)),
    10: ((-2, 0), (-1, 0), (0, 0), (1, 0), (1, 1)),
    11: ((-1, 1), (-1, 0), (-1, -1), (0, -1), (1, -1)),
    12: ((-1, 0), (0, 0), (1, 0), (1, 1), (1, -1)),
}


def turned(cells):
    """Up: a quarter turn, counter-clockwise on screen."""
    return tuple((y, -x) for x, y in cells)


def mirrored(cells):
    """F1: left and right swapped."""
    return tuple((-x, y) for x, y in cells)


def placed(cells, col, row):
    return frozenset((col + x, row + y) for x, y in cells)


def fits(grid, cells, col, row):
    return all(grid[col + x][row + y] == EMPTY for x, y in cells)


def find_shape(seen, shapes):
    """Which of `shapes` (kind, cells) covers exactly the cells `seen`, and where."""
    if len(seen) != 5:
        return None
    sx = min(c for c, _ in seen)
    sy = min(r for _, r in seen)
    for kind, cells in shapes:
        col = sx - min(x for x, _ in cells)
        row = sy - min(y for _, y in cells)
        if placed(cells, col, row) == seen:
            return kind, cells, col, row
    return None


def orientations(cells):
    """Every shape the keys make of a piece."""
    out = []
    for m in (False, True):
        p = mirrored(cells) if m else cells
        for _ in range(4):
            out.append(p)
            p = turned(p)
    return out


def land(grid, cells, col, row):
    """The well after the piece has landed at (col, row), and the rows it cleared."""
    g = [column[:] for column in grid]
    for x, y in cells:
        g[col + x][row + y] = LANDED
    kept = [r for r in range(29, -1, -1)
            if not all(g[c][r] != EMPTY for c in range(FIRST_COLUMN, LAST_COLUMN + 1))]
    cleared = 30 - len(kept)
    out = [column[:] for column in g]
    for c in range(FIRST_COLUMN, LAST_COLUMN + 1):
        for i, r in enumerate(range(29, -1, -1)):
            out[c][r] = g[c][kept[i]] if i < len(kept) else EMPTY
    return out, cleared


def lowest_row(grid, cells, col, row):
    while fits(grid, cells, col, row + 1):
        row += 1
    return row


# The player weighs a landing on the well as rows of bits, one bit a column:
# it tries some hundred landings a piece, and this keeps that quick.
FULL_ROW = (1 << 13) - 1


def rows_of(grid):
    return [sum(1 << (c - FIRST_COLUMN) for c in range(FIRST_COLUMN, LAST_COLUMN + 1) if grid[c][r] != EMPTY)
            for r in range(30)]


def worth(rows, cells, col, row):
    """How good the well is after this landing: low, flat and without holes."""
    after = rows[:]
    for x, y in cells:
        after[row + y] |= 1 << (col + x - FIRST_COLUMN)
    kept = [v for v in after if v != FULL_ROW]
    cleared = 30 - len(kept)
    after = [0] * cleared + kept
    heights = holes = bumps = tallest = 0
    last = None
    for c in range(13):
        bit = 1 << c
        top = next((r for r in range(30) if after[r] & bit), 30)
        holes += sum(1 for r in range(top, 30) if not after[r] & bit)
        h = 30 - top
        heights += h
        tallest = max(tallest, h)
        if last is not None:
            bumps += abs(h - last)
        last = h
    return (-0.51 * heights + 0.76 * cleared - 0.36 * holes - 0.18 * bumps
            - (2.0 * (tallest - 14) if tallest > 14 else 0.0))


class Plan:
    def __init__(self, keys, cells, col, row, worth=0.0):
        self.keys = keys  # the key names to press, Space not included
        self.cells = cells  # the shape it will have
        self.col = col  # the column it will be in
        self.row = row  # the row it will land on
        self.worth = worth


def best_plan(grid, cells, col, row):
    """Every mirror, turn and column the keys reach from where the piece stands.

    The game refuses a turn or a mirror that does not fit where the piece is,
    and a move into anything occupied, so only what fits on the way counts.
    """
    best, best_worth = None, None
    rows = rows_of(grid)
    for m in (False, True):
        p = cells
        keys = []
        if m:
            p = mirrored(p)
            keys.append("F1")
            if not fits(grid, p, col, row):
                continue
        for t in range(4):
            if t:
                p = turned(p)
                keys = keys + ["Up"]
                if not fits(grid, p, col, row):
                    break
            for side, key in ((-1, "Home"), (1, "PgUp")):
                for n in range(0, 13):
                    c = col + side * n
                    if not fits(grid, p, c, row):
                        break
                    if n == 0 and side > 0:
                        continue
                    r = lowest_row(grid, p, c, row)
                    w = worth(rows, p, c, r)
                    if best_worth is None or w > best_worth:
                        best, best_worth = Plan(keys + [key] * n, p, c, r, w), w
    return best


# ---- the runner on the far side of the pipe -------------------------------------

class GameEnded(Exception):
    pass


class Runner:
    """floksi-script reading its commands from a pipe, one `ok N` for each.

    Every command sent is kept, so that a run can be replayed as a script:
    floksi-script --seed N transcript.script -- quiet
    """

    def __init__(self, runner, seed, workdir, font, program_args=("quiet",)):
        self.workdir = workdir
        self.font = font
        self.seed = seed
        self.line = 0
        self.ms = 0  # virtual time: the sum of the waits sent
        self.transcript = []
        self.output = []  # what the runner wrote besides its "ok"s
        self.ended = False
        self.stderr = open(os.path.join(workdir, "stderr.txt"), "wb")
        self.proc = subprocess.Popen(
            [runner, "--seed", str(seed), "-", "--", *program_args],
            cwd=workdir, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr)

    def send(self, command):
        """Sends one command and waits for its `ok`; False once the program has ended."""
        if self.ended:
            raise GameEnded(f"the program ended before '{command}'")
        self.line += 1
        self.transcript.append(command)
        if command.startswith("wait "):
            self.ms += int(command.split()[1])
        try:
            self.proc.stdin.write((command + "\n").encode("utf-8"))
            self.proc.stdin.flush()
        except BrokenPipeError:
            self.ended = True
            return False
        want = f"ok {self.line}"
        while True:
            raw = self.proc.stdout.readline()
            if not raw:
                self.ended = True
                return False
            text = raw.decode("utf-8", "replace").rstrip("\n")
            if text == want:
                return True
            if not re.fullmatch(r"ok \d+", text):
                self.output.append(text)

    def key(self, name):
        self.send(f"key {name}")

    def wait(self, ms):
        self.send(f"wait {ms}")

    def look(self):
        path = os.path.join(self.workdir, "look.bin")
        if os.path.exists(path):
            os.remove(path)  # so that a dump that failed is not taken for the last one
        if not self.send("dump look"):
            raise GameEnded("the program ended while the player looked")
        with open(path, "rb") as f:
            return Screen(f.read(), self.font)

    def finish(self, timeout=20):
        """Waits for the program to end; its exit code."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        for raw in self.proc.stdout:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            if not re.fullmatch(r"ok \d+", text):
                self.output.append(text)
        code = self.proc.wait(timeout=timeout)
        self.stderr.close()
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def save_transcript(self):
        path = os.path.join(self.workdir, "transcript.script")
        with open(path, "w", encoding="utf-8") as f:
            f.write(f"# floksi-script --seed {self.seed} transcript.script -- quiet\n")
            f.write("\n".join(self.transcript) + "\n")
        return path


# ---- the player ---------------------------------------------------------------

class Trouble(Exception):
    """Something the player saw that the game should not have shown."""

    def __init__(self, message, screen=None, piece=frozenset()):
        super().__init__(message)
        self.screen = screen
        self.piece = piece


class Landing:
    """What one piece did, as seen on the panel after it landed."""

    def __init__(self, kind, score, lines, cleared, value, swapped, exact):
        self.kind, self.score, self.lines = kind, score, lines
        self.cleared, self.value, self.swapped = cleared, value, swapped
        self.exact = exact  # its value could be known to the point


class Player:
    """Plays one round: looks, chooses, presses, and checks each landing.

    After every landing the well on screen must be what the landing makes of
    the well before it (the piece's cells solid, full rows gone, the rest
    moved down), the panel must count the rows and the points it earned, and
    the clock must show the time the round has run. With the hint on, the
    piece that comes in must be the one the hint window showed.
    """

    LOOK_EVERY_MS = 50  # how often the player looks while a piece comes down
    PATIENCE_MS = 5000  # no new piece in that long: something is wrong
    SET_UP_MS = 150  # at most this from the key that starts the round to its clock's start

    def __init__(self, runner, panel_x, rank=1):
        self.run = runner
        self.started_ms = runner.ms  # the round was asked for just now
        self.panel_x = panel_x
        self.rank = rank
        self.landings = []
        self.screen = None  # the last look
        self.piece = None  # (kind, cells, col, row) of the piece in play
        self.next_kind = None  # what the hint window shows, when it is on
        self.hint = False
        self.hint_at_entry = False  # whether the hint was on when the piece in play came in
        self.score = 0
        self.lines = 0
        self.round_over = False  # the new piece had no room
        self.came_after_ms = runner.ms  # the piece in play came in after this moment
        self.landing_at = frozenset()  # where the piece in the air is to land

    def panel(self):
        return self.screen.panel(self.panel_x)

    def level(self):
        return min(12, max(self.rank, 1 + self.lines // 10))

    def value_at_entry(self):
        return (3 - self.hint_at_entry) * self.level() + 26

    def panel_up(self, s):
        """The round's screen: the panel's background and the well's frame."""
        return s.pixel(self.panel_x + 98, 195) == 3 and s.pixel(103, 195) == LANDED

    def hint_piece(self, s):
        """The piece in the hint window: one of the twelve as it comes in, or None."""
        found = find_shape(s.hint_cells(self.panel_x), PIECES.items())
        return found[0] if found and found[2:] == (0, 0) else None

    @staticmethod
    def entering(s):
        """A piece as it comes in: one of the twelve, at the entry column, not turned."""
        found = find_shape(s.outline_cells(), PIECES.items())
        if found and found[2] == ENTRY_COLUMN and found[3] >= ENTRY_ROW:
            return found
        return None

    def start_look(self):
        """The first look of the round: the panel up and the first piece at the entry."""
        waited = 0
        while True:
            s = self.run.look()
            if self.panel_up(s):
                found = self.entering(s)
                if found:
                    self.screen, self.piece = s, found
                    grid = s.well()
                    if any(grid[c][r] != EMPTY for c in range(FIRST_COLUMN, LAST_COLUMN + 1)
                           for r in range(FIRST_ROW, LAST_ROW + 1)):
                        raise Trouble("the well is not empty at the start", s)
                    # Until their first showing the fields are the panel's own background.
                    if any(s.pixel(self.panel_x + x, y) != 3 for x in range(40, 93) for y in range(10, 72)):
                        raise Trouble(f"the panel's fields are not blank at the start: {self.panel()}", s)
                    if s.hint_cells(self.panel_x):
                        raise Trouble("the hint window is not empty at the start", s)
                    return
            if waited > self.PATIENCE_MS:
                raise Trouble("no piece came in at the start of the round", s, s.outline_cells())
            self.run.wait(self.LOOK_EVERY_MS)
            waited += self.LOOK_EVERY_MS

    def hint_on(self):
        """F10: the hint window shows the next piece from now on."""
        self.run.key("F10")
        self.run.wait(10)
        s = self.run.look()
        self.next_kind = self.hint_piece(s)
        if self.next_kind is None:
            raise Trouble("F10 showed no piece in the hint window", s, s.outline_cells())
        self.screen = s
        self.hint = True

    def place(self, plan_it=True, swap=False):
        """Plays the piece in view and waits for the next; False when the round is over.

        plan_it: turn and move the piece where the well is left best; else let
        it fall where it came in. swap: with the hint on, take the next piece
        instead when that one fits better.
        """
        kind, cells, col, row = self.piece
        grid = self.screen.well()

        def choose(cells, col, row):
            if plan_it:
                return best_plan(grid, cells, col, row)
            return Plan([], cells, col, lowest_row(grid, cells, col, row))

        plan = choose(cells, col, row)
        swapped = False
        if swap and self.hint and plan_it and fits(grid, PIECES[self.next_kind], col, row):
            other = choose(PIECES[self.next_kind], col, row)
            if other.worth > plan.worth + 0.5:
                plan, swapped = other, True
                plan.keys = ["F2"] + plan.keys
                kind, self.next_kind = self.next_kind, kind
        for attempt in range(4):
            for i, k in enumerate(plan.keys):
                self.run.key(k)
                if i % 8 == 7:
                    self.run.wait(30)  # the keyboard holds 15 presses; let it take some
            self.run.wait(10 + 4 * len(plan.keys))
            s = self.run.look()
            seen = s.outline_cells()
            where = next((dy for dy in range(0, 4) if placed(plan.cells, plan.col, row + dy) == seen), None)
            if where is not None:
                row += where
                break
            # A step came down in the middle of the moves and something was in
            # the way: see how the piece stands now and choose again from there.
            found = find_shape(seen, [(kind, o) for o in orientations(PIECES[kind])])
            if not found:
                raise Trouble(f"after the keys {plan.keys} the outline is no piece {kind}", s, seen)
            _, cells, col, row = found
            grid = s.well()
            plan = choose(cells, col, row)
        else:
            raise Trouble("the piece never stood where the keys should have put it", s, seen)
        if self.hint and self.hint_piece(s) != self.next_kind:
            raise Trouble(f"the hint window shows piece {self.hint_piece(s)}, not {self.next_kind}"
                          + (" after the swap" if swapped else ""), s, seen)
        self.screen = s
        value = self.value_at_entry() - (row - ENTRY_ROW) - 1
        expected, cleared = land(grid, plan.cells, plan.col, plan.row)
        self.landing_at = placed(plan.cells, plan.col, plan.row)
        # A step comes down more than 0.93 s after the one before; a piece
        # dropped sooner than that after it came in has fallen no step of its
        # own before the drop, and its value is known to the point.
        exact = self.run.ms - self.came_after_ms < 900
        self.run.key("Space")
        return self.next_piece(grid, expected, cleared, kind, value, exact, swapped, dropped=plan.row > row)

    def hint_off(self):
        """F10 again: the window is emptied and the pieces are worth their full value again."""
        self.run.key("F10")
        self.run.wait(10)
        s = self.run.look()
        if s.hint_cells(self.panel_x):
            raise Trouble("after F10 the hint window still shows a piece", s, s.outline_cells())
        self.screen = s
        self.hint = False
        self.next_kind = None

    def next_piece(self, before, expected, cleared, kind, value, exact, swapped, dropped):
        waited = 0
        while True:
            not_yet_ms = self.run.ms  # the last moment the new piece was surely not in
            self.run.wait(self.LOOK_EVERY_MS)
            waited += self.LOOK_EVERY_MS
            s = self.run.look()
            if not self.panel_up(s):
                raise Trouble("the round is over: the panel is gone (after "
                              f"{len(self.landings) + 1} pieces, {self.lines} rows, {self.score} points)", s)
            grid = s.well()
            if grid != before:
                found = self.entering(s)
                if found:
                    break
            if waited > self.PATIENCE_MS:
                raise Trouble("the piece never landed, or no new piece came in", s, s.outline_cells())
        self.screen = s
        here = s.outline_cells()
        if grid != expected:
            raise Trouble("the well after the landing is not what the landing makes of it:\n"
                          + side_by_side(("before, o landing", picture_of(before, self.landing_at)),
                                         ("expected after", picture_of(expected))), s, here)
        p = self.panel()
        try:
            score, lines = int(p["score"]), int(p["lines"])
        except ValueError:
            raise Trouble(f"the panel reads {p} after a landing", s, here)
        earned = score - self.score
        # The piece was worth its value at entry less a point for every step it
        # fell; unless it was dropped quickly, a step may have come down
        # between the last look and the Space.
        if earned not in ((value,) if exact else (value, value - 1)):
            raise Trouble(f"piece {kind} earned {earned} points, expected {value}"
                          f" (score {self.score} -> {score})", s, here)
        if lines != self.lines + cleared:
            raise Trouble(f"the lines field reads {lines} after {self.lines} and {cleared} cleared rows", s, here)
        # A drop that moved the piece has the clock shown at the end of its
        # step, which is the landing; otherwise the clock is shown once more
        # than a second has passed since it last was, at the end of a step.
        # The player looks a little after the landing, and the round's clock
        # started a little after the key that asked for it.
        clock = p["clock"]
        if not re.fullmatch(r"\d\d+:[0-5]\d", clock):
            raise Trouble(f"the clock field reads {clock!r} after a landing", s, here)
        shown = int(clock.split(":")[0]) * 60 + int(clock.split(":")[1])
        ran_ms = self.run.ms - self.started_ms
        late_ms = (1000 if dropped else 3000) + self.SET_UP_MS + self.LOOK_EVERY_MS
        if not (shown * 1000 <= ran_ms < shown * 1000 + late_ms):
            raise Trouble(f"the clock shows {clock} after {ran_ms} ms of the round", s, here)
        if self.hint and found[0] != self.next_kind:
            raise Trouble(f"piece {found[0]} came in; the hint window showed {self.next_kind}", s, here)
        self.landings.append(Landing(kind, score, lines, cleared, earned, swapped, exact))
        self.score, self.lines = score, lines
        self.piece = found
        self.came_after_ms = not_yet_ms
        self.hint_at_entry = self.hint
        if self.hint:
            self.next_kind = self.hint_piece(s)
            if self.next_kind is None:
                raise Trouble("the hint window shows no piece", s, here)
        self.round_over = not fits(grid, found[1], ENTRY_COLUMN, ENTRY_ROW)
        return not self.round_over


def picture_of(grid, piece=frozenset()):
    """The well as text, one line a row: # landed, d debut, o a piece's cells (O over a landed one)."""
    lines = []
    for r in range(FIRST_ROW, LAST_ROW + 1):
        line = ""
        for c in range(FIRST_COLUMN, LAST_COLUMN + 1):
            if (c, r) in piece:
                line += "O" if grid[c][r] else "o"
            else:
                line += {EMPTY: ".", LANDED: "#", DEBUT: "d"}.get(grid[c][r], "?")
        lines.append(f"{r:2} |{line}|")
    lines.append("   +" + "-" * 13 + "+")
    return "\n".join(lines)


def side_by_side(*pictures):
    """Titled pictures of the well next to one another."""
    columns = [[title.ljust(18)] + [line.ljust(18) for line in text.split("\n")] for title, text in pictures]
    return "\n".join("  ".join(row).rstrip() for row in zip(*columns))
