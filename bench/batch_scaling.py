#!/usr/bin/python3
"""How kav batch scales with the workers of its local cluster.

    /usr/bin/python3 bench/batch_scaling.py [--build build] [--problems 64] [--workers 1,2,4,8]

Generates medium problems (tools/kav-gen: 400 items x 25 locations x 26
weeks, 60 candidate groups, N_SPOT of 3; about half a second each), runs them with a plain sequential
loop of `kav run`, then with `kav batch` on 1, 2, 4 and 8 workers, and prints
problems per second and the speedup against the loop. Two tables:

  one thread   every run on one thread (kav run --threads 1, kav batch
               --threads 1): what the workers alone bring;
  defaults     kav run with its default threads (the CPUs it may use) against
               kav batch with its default (the cores divided among the workers).

The batch's time is its own (from its first problem to its last, as it
prints it); the time with the cluster's start is shown beside it. After each
batch the outputs are checked byte for byte against the loop's. The load of
the machine (1-minute load average, which counts this benchmark's own work)
is sampled throughout and printed, with the load before the benchmark
started, which is the others'."""
from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parent
PY = "/usr/bin/python3"
SIZE = ["--items", "400", "--locations", "25", "--weeks", "26", "--groups", "60", "--opt-type", "N_SPOT",
        "--spots", "3"]


def load() -> float:
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


class LoadSampler:
    """The 1-minute load average, sampled every second while it runs."""

    def __init__(self) -> None:
        self.samples: list[float] = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self) -> None:
        while not self.stop.wait(1.0):
            self.samples.append(load())

    def __enter__(self) -> "LoadSampler":
        self.thread.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop.set()
        self.thread.join()

    def text(self) -> str:
        if not self.samples:
            return "-"
        return f"{min(self.samples):.1f}-{max(self.samples):.1f}"


def generate(root: Path, count: int) -> list[Path]:
    cases = []
    for k in range(count):
        case = root / f"p{k:03d}"
        if not (case / "program.kav").exists():
            subprocess.run([PY, str(SOURCE / "tools" / "kav-gen"), str(case), "--seed", str(1000 + k), *SIZE],
                           check=True, capture_output=True)
        cases.append(case)
    return cases


def outputs(cases: list[Path]) -> dict[str, bytes]:
    return {str(p): p.read_bytes() for c in cases for p in sorted((c / "out").iterdir())}


def clear_outputs(cases: list[Path]) -> None:
    for c in cases:
        shutil.rmtree(c / "out", ignore_errors=True)
        (c / "out").mkdir()


def sequential(kav: str, cases: list[Path], threads: list[str]) -> float:
    clear_outputs(cases)
    started = time.monotonic()
    for c in cases:
        subprocess.run([kav, "run", "program.kav", "--quiet", *threads], cwd=c, check=True)
    return time.monotonic() - started


def batch(kav: str, manifest: Path, workers: int, threads: list[str], out: Path) -> tuple[float, float]:
    started = time.monotonic()
    r = subprocess.run([kav, "batch", str(manifest), "--out", str(out), "--workers", str(workers),
                        "--no-dashboard", *threads], capture_output=True, text=True)
    whole = time.monotonic() - started
    if r.returncode != 0:
        sys.exit(f"kav batch failed ({r.returncode}):\n{r.stderr}")
    m = re.search(r"(\d+) problems in ([0-9.]+) s", r.stderr)
    if not m:
        sys.exit(f"kav batch said no time:\n{r.stderr}")
    return float(m.group(2)), whole


def main() -> int:
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default=str(SOURCE / "build"), help="the build directory (with kav)")
    p.add_argument("--problems", type=int, default=64)
    p.add_argument("--workers", default="1,2,4,8")
    p.add_argument("--dir", help="where the problems are made (default: BUILD/bench-batch)")
    args = p.parse_args()
    kav = str(Path(args.build).resolve() / "kav")
    root = Path(args.dir or Path(args.build) / "bench-batch").resolve()
    root.mkdir(parents=True, exist_ok=True)
    workers = [int(w) for w in args.workers.split(",")]
    others = load()
    cases = generate(root, args.problems)
    manifest = root / "season.csv"
    manifest.write_text("name,program\n" + "".join(f"{c.name},{c.name}/program.kav\n" for c in cases))
    print(f"{len(cases)} problems ({' '.join(SIZE)}); {len(os.sched_getaffinity(0))} CPUs; "
          f"load average before: {others:.1f}")
    for title, run_threads, batch_threads in (("one thread", ["--threads", "1"], ["--threads", "1"]),
                                              ("defaults", [], [])):
        with LoadSampler() as sampler:
            loop = sequential(kav, cases, run_threads)
        want = outputs(cases)
        print(f"\n{title}: sequential loop of kav run {' '.join(run_threads) or '(default threads)'}: "
              f"{loop:.1f} s, {len(cases) / loop:.2f} problems/s (load {sampler.text()})")
        print(f"{'workers':>7} {'batch s':>8} {'with start s':>12} {'problems/s':>10} {'speedup':>8} "
              f"{'per worker':>10} {'load':>9}")
        for w in workers:
            clear_outputs(cases)
            with LoadSampler() as sampler:
                seconds, whole = batch(kav, manifest, w, batch_threads, root / f"results-{w}.csv")
            if outputs(cases) != want:
                sys.exit(f"the outputs of the batch on {w} workers differ from the sequential loop's")
            speedup = loop / seconds
            print(f"{w:>7} {seconds:>8.1f} {whole:>12.1f} {len(cases) / seconds:>10.2f} {speedup:>8.2f} "
                  f"{speedup / w:>10.2f} {sampler.text():>9}")
    print("\nEvery batch's outputs were byte for byte those of the sequential loop.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
