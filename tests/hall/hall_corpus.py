# SPDX-License-Identifier: GPL-2.0-or-later
"""What the hall's end-to-end tests share about the replay corpus."""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]


def expected_hall_state(path):
    """What a hall makes of a corpus round, as tests/replays/hall_verdicts.txt says."""
    table = ROOT / "tests/replays/hall_verdicts.txt"
    for line in table.read_text().splitlines():
        words = line.split()
        if len(words) == 2 and not line.startswith("#") and words[0] == pathlib.Path(path).stem:
            return words[1]
    return None
