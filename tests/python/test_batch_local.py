"""kav batch on the local cluster it starts itself: the season on the
default cluster through the kav command gives the sequential runs' table
(here in SQLite) and outputs; --results-only writes nowhere but the table;
Ctrl-C keeps the finished problems' rows and leaves nothing running or
half-written; a worker killed with no retries loses its problem; the
progress line on a terminal."""
from __future__ import annotations

import os
import pty
import re
import select
import signal
import subprocess
import time
from pathlib import Path

import pytest

from batchtest import (BATCH, KAV, TIMEOUT, Reference, Running, assert_same_files, batch, comparable,
                       command_line, copy_season, cpus, descendants, expected_rows, kav_runs, place as placed,
                       processes_in, read_table, season_fixture, slow_cases, subset, tree, wait_until_gone,
                       write_manifest)


@pytest.fixture(scope="module")
def season() -> tuple[Path, Reference]:
    return season_fixture("local")


def place(name: str) -> Path:
    return placed("local", name)


def test_the_default_local_cluster_through_the_kav_command(season: tuple[Path, Reference]) -> None:
    template, ref = season
    root = copy_season(template, place("default") / "problems")
    manifest = write_manifest(root, ref.cases)
    r = subprocess.run([KAV, "batch", str(manifest), "--out", "results.db", "--dashboard", "127.0.0.1:0"],
                       cwd=root, capture_output=True, text=True, timeout=TIMEOUT)
    assert r.returncode == 1, r.stderr  # the two problems that fail by design
    workers = min(cpus(), len(ref.cases))
    assert f"a local cluster of {workers} worker(s), each problem with {max(1, cpus() // workers)} thread(s)" \
        in r.stderr, r.stderr
    assert "\r" not in r.stderr  # no progress line off a terminal
    assert "dashboard at" not in r.stderr  # Debian's distributed serves no dashboard pages
    rows = read_table(root / "results.db")
    assert comparable(rows) == expected_rows(ref)
    for row in rows:
        assert row["threads"] == ("3" if row["name"] == "own-threads" else str(max(1, cpus() // workers)))
        assert row["attempts"] == "1" and row["worker"].startswith("tcp://127.0.0.1:")
    for c in ref.cases:
        assert_same_files(root / c.folder, ref.root / c.folder)
    # Run again: the table of the database is replaced, not added to.
    r = subprocess.run([KAV, "batch", str(manifest), "--out", "results.db", "--workers", "2", "--no-dashboard"],
                       cwd=root, capture_output=True, text=True, timeout=TIMEOUT)
    assert r.returncode == 1, r.stderr
    assert comparable(read_table(root / "results.db")) == expected_rows(ref)


def test_results_only_keeps_the_table_and_nothing_else(season: tuple[Path, Reference]) -> None:
    template, ref = season
    ref = subset(ref, ["nspot-0", "sofp-9", "libs", "elsewhere", "two-steps", "data-error"])
    root = copy_season(template, place("results-only") / "problems")
    manifest = write_manifest(root, ref.cases)
    before = tree(root)
    scratch = place("results-only") / "scratch"
    scratch.mkdir(exist_ok=True)
    r = batch(str(manifest), "--out", str(place("results-only") / "results.csv"), "--results-only",
              "--workers", "2", "--scratch", str(scratch), "--no-dashboard", cwd=root)
    assert r.returncode == 1, r.stderr
    # The table is that of the runs that wrote their outputs...
    assert comparable(read_table(place("results-only") / "results.csv")) == expected_rows(ref)
    # ... and nothing was written where the programs say, nor left behind.
    assert tree(root) == before
    assert list(scratch.iterdir()) == []


def environment(pid: int) -> dict[str, str]:
    with open(f"/proc/{pid}/environ", "rb") as f:
        pairs = [v.decode().partition("=") for v in f.read().split(b"\0") if v]
    return {k: v for k, _, v in pairs}


def parent_of(pid: int) -> int:
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(") ", 1)[1].split()[1])


def test_ctrl_c_keeps_the_finished_problems_rows_and_leaves_nothing_running(
        season: tuple[Path, Reference]) -> None:
    template, ref = season
    root = copy_season(template, place("interrupted") / "problems")
    # After the first problem, one that runs for seconds: the batch is
    # interrupted while it runs.
    slow = slow_cases(root, 1)
    manifest = write_manifest(root, ref.cases[:1] + slow + ref.cases[1:])
    with Running(str(manifest), "--out", "results.csv", "--workers", "1", "--no-dashboard", cwd=root,
                 group=True) as running:
        # Interrupted once a problem has finished and the next one runs, as
        # a terminal does it: the whole process group gets SIGINT.
        running.wait_for(lambda: (root / ref.cases[0].folder / "out" / "kpiout.csv").exists()
                         and kav_runs(descendants(running.proc.pid)), "a problem finished and another ran")
        os.killpg(running.proc.pid, signal.SIGINT)
        status = running.finish()
    stderr = running.stderr
    assert status == 130, stderr
    assert "Traceback" not in stderr and "KeyboardInterrupt" not in stderr, stderr
    m = re.search(r"interrupted: (\d+) of 21 problems finished, their rows are in results.csv", stderr)
    assert m, stderr
    finished = int(m.group(1))
    assert 1 <= finished < 21
    rows = read_table(root / "results.csv")
    names = list(dict.fromkeys(r["name"] for r in rows))
    assert len(names) == finished
    assert comparable(rows) == expected_rows(subset(ref, names))
    # Nothing runs on, and every problem's outputs are whole or absent.
    assert wait_until_gone(processes_in(root)) == []
    for c in ref.cases:
        got = tree(root / c.folder)
        if c.name in names:
            assert got == tree(ref.root / c.folder), c.name
        else:
            assert got in (tree(template / c.folder), tree(ref.root / c.folder)), c.name
    # The problem stopped in its run has no outputs, and no temporary file.
    assert [p.name for p in (root / slow[0].folder / "out").iterdir()] == []


def test_a_local_worker_killed_with_no_retries_loses_its_problem(season: tuple[Path, Reference]) -> None:
    template, ref = season
    ref = subset(ref, [c.name for c in ref.cases if c.expected_exit == 0][:8])
    root = copy_season(template, place("lost") / "problems")
    manifest = write_manifest(root, ref.cases)
    with Running(str(manifest), "--out", "results.csv", "--workers", "2", "--retries", "0", "--no-dashboard",
                 cwd=root) as running:
        run = running.wait_for(lambda: kav_runs(descendants(running.proc.pid)), "a problem ran")[0]
        program = command_line(run)[2]  # kav run PROGRAM ...
        # kav runs without what the nanny sets for its worker (a malloc trim
        # threshold that slows it down).
        worker = parent_of(run)
        assert "MALLOC_TRIM_THRESHOLD_" in environment(worker)
        assert "MALLOC_TRIM_THRESHOLD_" not in environment(run)
        os.kill(worker, signal.SIGKILL)  # the worker process that runs it
        status = running.finish()
    stderr = running.stderr
    assert status == 1, stderr
    assert wait_until_gone([run]) == []
    rows = read_table(root / "results.csv")
    lost = [r for r in rows if r["status"] == "lost"]
    victim = next(c.name for c in ref.cases if str(root / c.program) == program)
    assert victim in {r["name"] for r in lost}
    for row in lost:
        assert (row["attempts"], row["exit_meaning"]) == ("1", "the worker running it was lost once, with 0 "
                                                          "retries allowed")
    done = [r for r in rows if r["status"] != "lost"]
    assert comparable(done) == expected_rows(subset(ref, [r["name"] for r in done]))
    assert f"{len(done)} succeeded, 0 failed, {len(lost)} lost" in stderr


def test_the_progress_line_on_a_terminal(season: tuple[Path, Reference]) -> None:
    template, ref = season
    ref = subset(ref, ["nspot-0", "nspot-1", "onespot-6", "data-error"])
    root = copy_season(template, place("progress") / "problems")
    manifest = write_manifest(root, ref.cases)
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen([*BATCH, str(manifest), "--out", "results.csv", "--workers", "2", "--no-dashboard"],
                                cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        screen = b""
        deadline = time.monotonic() + TIMEOUT
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 1.0)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the other end closed
                    break
                if not chunk:
                    break
                screen += chunk
        proc.wait(timeout=30)
    finally:
        os.close(master)
    text = screen.decode()
    assert proc.returncode == 1, text
    updates = re.findall(r"\r\x1b\[K(\d)/4 problems done, (\d) failed(, about [^\r\n]* left|, time left not "
                         r"known yet)?", text)
    assert updates and updates[0][0] == "0" and updates[0][2] == ", time left not known yet", text
    assert [int(u[0]) for u in updates] == sorted(int(u[0]) for u in updates)
    assert all(u[2].startswith(", about ") for u in updates if 0 < int(u[0]) < 4), text
    # Each message clears the line first, and the last one says how it went.
    assert "\r\x1b[Kkav batch: 4 problems in" in text
    assert text.rstrip().endswith("3 succeeded, 1 failed, 0 lost; results in results.csv"), text


def test_problems_that_cannot_start_are_results_not_retries(season: tuple[Path, Reference]) -> None:
    template, ref = season
    root = copy_season(template, place("cannot-start") / "problems")
    good = subset(ref, ["nspot-0"])
    manifest = root / "season.csv"
    manifest.write_text("name,program,work\n"
                        "nspot-0,c00/program.kav,\n"
                        "no-program,c00/nothere.kav,\n"
                        "no-work,c00/program.kav,gone\n")
    r = batch(str(manifest), "--out", "results.csv", "--workers", "2", "--no-dashboard", cwd=root)
    assert r.returncode == 1, r.stderr
    assert "1 succeeded, 2 failed, 0 lost" in r.stderr
    rows = {row["name"]: row for row in read_table(root / "results.csv")}
    assert list(rows) == ["nspot-0", "no-program", "no-work"]
    assert comparable([rows["nspot-0"]]) == expected_rows(good)
    assert (rows["no-program"]["exit_status"], rows["no-program"]["step"], rows["no-program"]["attempts"]) == \
        ("2", "", "1")
    assert rows["no-program"]["exit_meaning"] == \
        f"no step ran: Cannot read the program file {root}/c00/nothere.kav: No such file or directory."
    assert (rows["no-work"]["exit_status"], rows["no-work"]["attempts"], rows["no-work"]["exit_meaning"]) == \
        ("2", "1", f"the working directory {root}/gone does not exist")
