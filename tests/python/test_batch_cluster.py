"""kav batch on a real Dask scheduler with two workers of its own (dask
scheduler, dask worker on 127.0.0.1): a season of 20 problems gives the
table and the outputs of one kav run after the other; a worker killed while
it runs problems loses nothing; with no retries its problems are lost;
Ctrl-C stops the runs on the workers and keeps the finished rows."""
from __future__ import annotations

import os
import re
import signal
from pathlib import Path

import pytest

from batchtest import (Cluster, Reference, Running, assert_same_files, batch, children, command_line, comparable,
                       copy_season, cpus, expected_rows, kav_runs, place as placed, processes_in, read_table,
                       season_fixture, slow_cases, subset, wait_until_gone, write_manifest)

# The test's own Client (waiting for the workers) starts tornado's loop the
# way Debian's distributed does.
pytestmark = pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")


@pytest.fixture(scope="module")
def season() -> tuple[Path, Reference]:
    return season_fixture("cluster")


def place(name: str) -> Path:
    return placed("cluster", name)


def kill_while_running(cluster: Cluster, running: Running) -> list[int]:
    """Kills the first worker as soon as it runs a problem; the runs it had."""
    victim = cluster.workers[0]
    runs = running.wait_for(lambda: kav_runs(children(victim.pid)), "the worker ran a problem")
    argv = command_line(runs[0])
    victim.kill()
    victim.wait(timeout=30)
    # It ran on the threads that its share of the host's cores gives.
    if argv:
        threads = argv[argv.index("--threads") + 1]
        assert threads in (str(max(1, cpus() // 2)), "3"), argv
    return runs


def batch_killing_a_worker(root: Path, manifest: Path, *options: str) -> tuple[int, str, list[int]]:
    """kav batch on a cluster of two workers, one of them killed while it
    runs a problem: its exit status and messages, and the runs it killed."""
    with Cluster(root.parent, workers=2) as cluster:
        with Running(str(manifest), "--scheduler", cluster.address, "--out", "results.csv", *options,
                     cwd=root) as running:
            runs = kill_while_running(cluster, running)
            status = running.finish()
    return status, running.stderr, runs


def lost_worker_problems(stderr: str) -> tuple[str, set[str]]:
    """The worker kav batch said it lost, and the problems it had."""
    m = re.search(r"kav batch: the worker (\S+) was lost while it had \d+ problem\(s\): (.*)", stderr)
    assert m, stderr
    return m.group(1), set(m.group(2).split(", "))


def test_a_season_on_a_scheduler_and_two_workers_equals_the_sequential_runs(
        season: tuple[Path, Reference]) -> None:
    template, ref = season
    root = copy_season(template, place("season") / "problems")
    manifest = write_manifest(root, ref.cases)
    with Cluster(root.parent, workers=2) as cluster:
        r = batch(str(manifest), "--scheduler", cluster.address, "--out", "results.csv", cwd=root)
    # Two problems fail by design: the batch says so, and runs them once.
    assert r.returncode == 1, r.stderr
    assert "20 problems in" in r.stderr and "18 succeeded, 2 failed, 0 lost" in r.stderr, r.stderr
    rows = read_table(root / "results.csv")
    assert comparable(rows) == expected_rows(ref)
    assert [r["name"] for r in rows][:3] == ["nspot-0", "nspot-1", "nspot-2"]
    assert [r["step"] for r in rows if r["name"] == "two-steps"] == ["1", "2"]
    assert {r["attempts"] for r in rows} == {"1"}
    assert len({r["worker"] for r in rows}) == 2 and all(r["worker"].startswith("tcp://127.0.0.1:") for r in rows)
    # Two workers of one thread each on this host share its cores.
    for row in rows:
        assert row["threads"] == ("3" if row["name"] == "own-threads" else str(max(1, cpus() // 2))), row
        assert float(row["seconds"]) > 0 and float(row["run_seconds"]) >= float(row["seconds"]), row
    failed = {r["name"]: (r["status"], r["exit_status"]) for r in rows if r["exit_status"] != "0"}
    assert failed == {"data-error": ("KAVRC_DATAERROR", "1"), "syntax-error": ("", "2")}
    # Every output of every problem, byte for byte, and nothing else beside them.
    for c in ref.cases:
        assert_same_files(root / c.folder, ref.root / c.folder)
    assert_same_files(root / "programs", ref.root / "programs")


def test_a_worker_killed_while_it_runs_problems_loses_nothing(season: tuple[Path, Reference]) -> None:
    template, ref = season
    root = copy_season(template, place("killed") / "problems")
    manifest = write_manifest(root, ref.cases)
    status, stderr, runs = batch_killing_a_worker(root, manifest)
    assert status == 1, stderr  # the two problems that fail by design
    # The run the worker had did not outlive it, to race its retry.
    assert wait_until_gone(runs) == []
    lost, had = lost_worker_problems(stderr)
    rows = read_table(root / "results.csv")
    assert comparable(rows) == expected_rows(ref)
    retried = {r["name"] for r in rows if r["attempts"] == "2"}
    assert retried and retried == had, (retried, had)
    assert {r["attempts"] for r in rows} <= {"1", "2"}
    assert all(r["worker"] != lost for r in rows if r["name"] in retried)
    for c in ref.cases:
        assert_same_files(root / c.folder, ref.root / c.folder)


def test_with_no_retries_the_problems_of_a_lost_worker_are_lost(season: tuple[Path, Reference]) -> None:
    template, ref = season
    root = copy_season(template, place("lost") / "problems")
    ref = subset(ref, [c.name for c in ref.cases if c.expected_exit == 0][:10])
    cases = ref.cases
    manifest = write_manifest(root, cases)
    status, stderr, runs = batch_killing_a_worker(root, manifest, "--retries", "0")
    assert wait_until_gone(runs) == []
    assert status == 1, stderr
    lost, had = lost_worker_problems(stderr)
    rows = read_table(root / "results.csv")
    assert [r["name"] for r in rows] == [c.name for c in cases]
    gone = {r["name"]: r for r in rows if r["status"] == "lost"}
    assert set(gone) == had
    for row in gone.values():
        assert (row["attempts"], row["worker"], row["exit_status"], row["step"]) == ("1", lost, "", "")
        assert row["exit_meaning"] == "the worker running it was lost once, with 0 retries allowed"
    want = {r["name"]: r for r in expected_rows(ref)}
    for row in comparable([r for r in rows if r["status"] != "lost"]):
        assert row == want[row["name"]]
    assert f"{len(cases) - len(gone)} succeeded, 0 failed, {len(gone)} lost" in stderr
    # No attempt at a lost problem goes on after the batch.
    assert wait_until_gone(processes_in(root)) == []


def test_ctrl_c_stops_the_runs_on_the_workers_and_keeps_the_finished_rows(season: tuple[Path, Reference]) -> None:
    template, ref = season
    root = copy_season(template, place("interrupted") / "problems")
    # After the first problem, two that run for seconds: the batch is
    # interrupted while they run.
    manifest = write_manifest(root, ref.cases[:1] + slow_cases(root, 2) + ref.cases[1:])
    with Cluster(root.parent, workers=2) as cluster:
        with Running(str(manifest), "--scheduler", cluster.address, "--out", "results.csv", cwd=root,
                     group=True) as running:
            def running_after_a_finished_one() -> list[int]:
                if not (root / ref.cases[0].folder / "out" / "kpiout.csv").exists():
                    return []
                return kav_runs([pid for w in cluster.workers for pid in children(w.pid)])
            runs = running.wait_for(running_after_a_finished_one, "a problem finished and another ran")
            os.killpg(running.proc.pid, signal.SIGINT)
            status = running.finish()
        # The runs the workers had are stopped, the workers themselves go on.
        assert wait_until_gone(runs) == []
        assert all(w.poll() is None for w in cluster.workers)
    assert status == 130, running.stderr
    m = re.search(r"interrupted: (\d+) of 22 problems finished", running.stderr)
    assert m and 1 <= int(m.group(1)) < 22, running.stderr
    rows = read_table(root / "results.csv")
    names = list(dict.fromkeys(r["name"] for r in rows))
    assert len(names) == int(m.group(1))
    assert comparable(rows) == expected_rows(subset(ref, names))
    for c in ref.cases:
        if c.name in names:
            assert_same_files(root / c.folder, ref.root / c.folder)
