"""The progress line of kav run: one updating line when standard error is a
terminal (run under a pseudo-terminal with script(1)), none when it is not or
with --quiet, and never in the log file."""
from __future__ import annotations

import os
import shlex
import shutil
import subprocess
import unittest

import kavtest

# The line appears at once instead of after a second, so that the small
# example shows it.
NOW = {"KAV_PROGRESS_AFTER_MS": "0"}
LINE = "kav: step 1 (line 4): "


def under_terminal(case: kavtest.Path, *args: str, columns: int = 160) -> str:
    command = f"stty cols {columns}; " + " ".join(
        shlex.quote(a) for a in [kavtest.KAV, "run", "program.kav", *args])
    r = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=case, capture_output=True,
                       timeout=300, env={**os.environ, **NOW})
    assert r.returncode == 0, r.stdout + r.stderr
    # Bytes as the terminal got them: a text stream would turn "\r" into "\n".
    return r.stdout.decode()


class ProgressTest(unittest.TestCase):
    def setUp(self) -> None:
        if shutil.which("script") is None:
            self.skipTest("no script(1)")

    def test_terminal_shows_one_updating_line(self) -> None:
        case = kavtest.promo_case("progress-tty")
        out = under_terminal(case, "--log", "out/kav.log")
        self.assertIn("\r" + LINE + "reading WORK.", out)
        self.assertIn(LINE + "search, ", out)
        self.assertRegex(out, r"search, \d+ of \d+ candidates, \d+:\d\d elapsed, about \d+:\d\d left")
        # Redrawn in place and cleared: never a line of its own.
        for line in out.replace("\r\n", "\n").split("\n"):
            self.assertFalse(line.startswith(LINE), line)
        self.assertIn("\r\x1b[K", out)
        log = (case / "out" / "kav.log").read_text()
        self.assertNotIn("kav: step", log)
        self.assertNotIn("\r", log)
        # The log lines on the terminal are the log file's lines.
        shown = [part.split("\r")[-1] for part in out.replace("\x1b[K", "").replace("\r\n", "\n").split("\n")]
        self.assertEqual([s for s in shown if s], log.splitlines())

    def test_line_fits_the_terminal(self) -> None:
        case = kavtest.promo_case("progress-narrow")
        out = under_terminal(case, "--log", "out/kav.log", columns=40)
        drawn = [p.split("\x1b[K")[0] for p in out.split("\r") if p.startswith("kav: step ")]
        self.assertTrue(drawn)
        self.assertTrue(all(len(p) <= 39 for p in drawn), drawn)

    def test_quiet_terminal_shows_none(self) -> None:
        case = kavtest.promo_case("progress-quiet")
        out = under_terminal(case, "--quiet", "--log", "out/kav.log")
        self.assertNotIn("kav: step", out)
        self.assertNotIn("\r", out.replace("\r\n", "\n"))

    def test_no_terminal_shows_none(self) -> None:
        case = kavtest.promo_case("progress-pipe")
        r = kavtest.kav("run", "program.kav", "--log", "out/kav.log", cwd=case, env=NOW)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("kav: step", r.stderr)
        self.assertNotIn("\r", r.stderr)
        self.assertEqual(r.stderr.splitlines(), (case / "out" / "kav.log").read_text().splitlines())


if __name__ == "__main__":
    unittest.main()
