# SPDX-License-Identifier: GPL-2.0-or-later
"""What the hall's end-to-end tests share: the faults they find, the corpus's
verdicts, and asking a hall."""

import pathlib
import signal
import subprocess
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]

# Every fault a test found, each printed as it is found; the test exits 1 if any.
faults = []


def fault(text):
    faults.append(text)
    print("FAULT:", text, flush=True)


def check(condition, text):
    if not condition:
        fault(text)
    return condition


def expected_hall_state(path):
    """What a hall makes of a corpus round, as tests/replays/hall_verdicts.txt says."""
    table = ROOT / "tests/replays/hall_verdicts.txt"
    for line in table.read_text().splitlines():
        words = line.split()
        if len(words) == 2 and not line.startswith("#") and words[0] == pathlib.Path(path).stem:
            return words[1]
    return None


class HallRequests:
    """Requests every test's hall answers, and its end; the class that
    inherits it gives json(), and `proc` and `err` (the process, its stderr)."""

    verdict_seconds = 90
    stop_seconds = 30

    def stop(self, sig=signal.SIGTERM, seconds=None):
        """Signals the hall and gives its exit code, or None (killed) when it
        did not end within `seconds`."""
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(seconds or self.stop_seconds)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            self.err.close()

    def post_replay(self, data, headers=None):
        return self.json("POST", "/api/replays", data, {"Content-Type": "application/octet-stream", **(headers or {})})

    def wait_verdict(self, rid, seconds=None):
        """The entry once it has its verdict, or None after `seconds`."""
        end = time.monotonic() + (seconds or self.verdict_seconds)
        while time.monotonic() < end:
            status, e = self.json("GET", f"/api/replays/{rid}")
            if status == 200 and e["state"] not in ("queued", "verifying"):
                return e
            time.sleep(0.05)
        return None
