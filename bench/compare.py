#!/usr/bin/python3
"""KAV beside the NumPy peer on the shared large case, in one run.

    bench/compare.py [--build DIR] [--shared DIR] [--work DIR] [--shapes]

Unpacks the large case (2000 items x 50 locations x 26 weeks, N_SPOT) and
times, on this machine:

  * KAV's full evaluation of a plan and one search candidate against the
    main state, alone and as a worker takes them (groups of eight), one
    thread (build/kav_case_bench);
  * the whole N_SPOT run, read, search and outputs, with 1 thread and with
    every CPU (kav run, phases from its run summary), its peak memory, and
    the search's scaling from 1 to 8 threads;
  * the NumPy peer's full and incremental evaluation of plans.

With --shapes it also generates cases of the same size with tools/kav-gen
(the share model, the cross effects, the inventory cap, and S_OF_P over 14
groups with 2 spots) and times their whole runs. Prints a table of the
figures and their ratios; --json FILE keeps them. Not a test.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tarfile
import time
from typing import Any, Dict, List, Optional

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)


def run(cmd: List[str], cwd: Optional[str] = None) -> subprocess.CompletedProcess:
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def unpack(archive: str, into: str) -> str:
    os.makedirs(into, exist_ok=True)
    with tarfile.open(archive) as tar:
        names = tar.getnames()
        top = names[0].split("/")[0]
        if not os.path.exists(os.path.join(into, top, "program.kav")):
            tar.extractall(into)
    return os.path.join(into, top)


def whole_run(kav: str, case: str, threads: int, repeats: int = 2) -> Dict[str, Any]:
    """The fastest of a few runs of a case's program: wall time and phases."""
    best: Optional[Dict[str, Any]] = None
    for _ in range(repeats):
        out = os.path.join(case, "out")
        shutil.rmtree(out, ignore_errors=True)
        os.makedirs(out)
        summary = os.path.join(case, "summary.json")
        t0 = time.perf_counter()
        p = run([kav, "run", "program.kav", "--work", ".", "--quiet", "--log", "out/kav.log",
                 "--threads", str(threads), "--summary", summary], cwd=case)
        wall = time.perf_counter() - t0
        if p.returncode != 0:
            raise SystemExit("kav run failed in %s:\n%s" % (case, p.stderr[-2000:]))
        with open(summary) as f:
            seconds = json.load(f)["steps"][0]["seconds"]
        if best is None or wall < best["wall_s"]:
            best = {"wall_s": wall, "phases": seconds}
    assert best is not None
    return best


def peak_memory(kav: str, case: str, threads: int) -> int:
    """Peak resident memory of one run, in kilobytes (GNU time)."""
    out = os.path.join(case, "out")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    p = run(["/usr/bin/time", "-f", "%M", kav, "run", "program.kav", "--work", ".", "--quiet",
             "--log", "out/kav.log", "--threads", str(threads)], cwd=case)
    return int(p.stderr.strip().splitlines()[-1])


def generate(gen: str, into: str, name: str, args: List[str]) -> str:
    case = os.path.join(into, name)
    if not os.path.exists(os.path.join(case, "program.kav")):
        p = run(["/usr/bin/python3", gen, case, "--items", "2000", "--locations", "50",
                 "--weeks", "26"] + args)
        if p.returncode != 0:
            raise SystemExit("kav-gen failed for %s:\n%s" % (name, p.stderr))
    return case


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(TOP, "build"))
    ap.add_argument("--shared", default=os.path.join(os.path.dirname(TOP), "shared"))
    ap.add_argument("--work", help="scratch directory (default: BUILD/bench-cases)")
    ap.add_argument("--shapes", action="store_true", help="also the generated shapes")
    ap.add_argument("--json", help="write the figures to this file as well")
    a = ap.parse_args()
    a.build = os.path.abspath(a.build)
    kav = os.path.join(a.build, "kav")
    case_bench = os.path.join(a.build, "kav_case_bench")
    for exe in (kav, case_bench):
        if not os.access(exe, os.X_OK):
            raise SystemExit("%s is not built (make build)" % exe)
    work = a.work or os.path.join(a.build, "bench-cases")
    cpus = len(os.sched_getaffinity(0))
    figures: Dict[str, Any] = {"cpus": cpus, "load_average": os.getloadavg()}

    case = unpack(os.path.join(a.shared, "data", "large-77.tar.gz"), work)
    p = run([case_bench, case, "7"])
    if p.returncode != 0:
        raise SystemExit("kav_case_bench failed:\n" + p.stdout + p.stderr)
    evals = json.loads(p.stdout)
    figures["evaluation"] = evals

    peer_json = os.path.join(work, "peer.json")
    p = run(["/usr/bin/python3", os.path.join(a.shared, "peers", "numpy_peer.py"), case,
             "--plans", "20", "--repeats", "3", "--json", peer_json])
    if p.returncode != 0:
        raise SystemExit("the NumPy peer failed:\n" + p.stderr[-2000:])
    with open(peer_json) as f:
        peer = json.load(f)
    figures["peer"] = {k: peer[k] for k in ("per_plan_full_ms", "per_plan_full_chunked_ms",
                                            "per_plan_incremental_ms", "load_s")}

    runs = {t: whole_run(kav, case, t) for t in sorted({1, 2, 4, 8, cpus})}
    figures["nspot_runs"] = {str(t): r for t, r in runs.items()}
    figures["peak_kb"] = {"1": peak_memory(kav, case, 1), str(cpus): peak_memory(kav, case, cpus)}

    shapes: Dict[str, Any] = {}
    if a.shapes:
        gen = os.path.join(TOP, "tools", "kav-gen")
        generatorArgs = {
            "nspot_share": ["--groups", "60", "--spots", "3", "--share-model"],
            "nspot_cross": ["--groups", "60", "--spots", "3", "--cross-effects"],
            "nspot_inventory": ["--groups", "60", "--spots", "3", "--inventory"],
            "sofp_14x2": ["--groups", "14", "--spots", "2", "--opt-type", "S_OF_P"],
        }
        for name, args in generatorArgs.items():
            c = generate(gen, work, name, args)
            shapes[name] = {str(t): whole_run(kav, c, t, 1) for t in (1, cpus)}
        figures["shapes"] = shapes

    full = evals["full_ms"]
    rows = [
        ("full evaluation, 1 thread (ms)", full,
         "peer full %.2f ms: %.2fx faster" % (peer["per_plan_full_ms"], peer["per_plan_full_ms"] / full)),
        ("first full evaluation, price effects computed (ms)", evals["first_full_ms"],
         "peer full: %.2fx" % (peer["per_plan_full_ms"] / evals["first_full_ms"])),
        ("one candidate alone (ms)", evals["delta_ms"], "%.2f of a full evaluation" % (evals["delta_ms"] / full)),
        ("one candidate in a worker's group (ms)", evals["delta_in_groups_ms"],
         "%.2f of a full evaluation; peer incremental %.2f ms" %
         (evals["delta_in_groups_ms"] / full, peer["per_plan_incremental_ms"])),
    ]
    for t in sorted(runs):
        r = runs[t]
        ph = r["phases"]
        rows.append(("whole N_SPOT run, %d thread%s (s)" % (t, "" if t == 1 else "s"), r["wall_s"],
                     "reading %.2f, search %.2f, outputs %.2f" % (ph["reading"], ph["search"], ph["output"])))
    for t, sc in sorted(evals["threads"].items(), key=lambda kv: int(kv[0])):
        rows.append(("a search's evaluations, %s thread%s (ms per candidate)" % (t, "" if t == "1" else "s"),
                     sc["candidate_ms"], "%.2fx of 1 thread (%d candidates in batches)" %
                     (sc["speedup"], evals["batch_candidates"])))
    s1 = runs[1]["phases"]["search"]
    for t in (2, 4, 8):
        if t in runs:
            rows.append(("search phase of the run, 1 -> %d threads" % t, s1 / runs[t]["phases"]["search"],
                         "with the weights and the first full evaluation"))
    rows.append(("peak memory %d threads / 1 thread" % cpus,
                 figures["peak_kb"][str(cpus)] / figures["peak_kb"]["1"],
                 "%d KB against %d KB" % (figures["peak_kb"][str(cpus)], figures["peak_kb"]["1"])))
    for name, by in shapes.items():
        for t, r in by.items():
            rows.append(("%s, %s threads (s)" % (name, t), r["wall_s"],
                         "search %.2f" % r["phases"]["search"]))

    print("KAV beside the NumPy peer: %s, %d CPUs, load %.2f" % (os.path.basename(case), cpus,
                                                              figures["load_average"][0]))
    print("  %d pairs, %d rows, %d candidate groups, %d target rules" %
          (evals["pairs"], evals["rows"], evals["candidate_groups"], evals["targets"]))
    width = max(len(r[0]) for r in rows)
    for name, value, note in rows:
        print("  %-*s  %9.3f  %s" % (width, name, value, note))
    if a.json:
        with open(a.json, "w") as f:
            json.dump(figures, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
