"""What the tests of kav batch share: a season of generated problems with
their sequential runs, the results table read back, and a Dask scheduler
with workers of its own on 127.0.0.1, always stopped."""
from __future__ import annotations

import csv
import json
import os
import shutil
import sqlite3
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Optional

SOURCE = Path(os.environ.get("KAV_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY = Path(os.environ.get("KAV_BINARY_DIR", SOURCE / "build"))
KAV = os.environ.get("KAV_EXE", str(BINARY / "kav"))
PY = "/usr/bin/python3"
DASK = "/usr/bin/dask"
BATCH = [PY, "-m", "kav.batch"]
TIMEOUT = 240  # seconds any one command of these tests may take, far above what it needs


def scratch(name: str) -> Path:
    d = BINARY / "py-batch" / name
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    return d


def cpus() -> int:
    return len(os.sched_getaffinity(0))


# --- the season ---------------------------------------------------------------------

@dataclass(frozen=True)
class Case:
    name: str
    folder: str                 # the case's folder under the season's directory
    program: str                # relative to the season's directory
    work: str = ""              # relative to the season's directory; "" the program's folder
    libs: str = ""              # the manifest's libs cell
    threads: str = ""
    expected_exit: int = 0


def _gen(folder: Path, seed: int, *options: str) -> None:
    subprocess.run([PY, str(SOURCE / "tools" / "kav-gen"), str(folder), "--seed", str(seed), *options],
                   check=True, capture_output=True, timeout=TIMEOUT)


def make_season(root: Path, count: int = 20) -> list[Case]:
    """`count` problems (at most 20) in root: searches of every kind and
    size, one whose outputs go to a library given in libs, one that runs in
    another directory than its program's, one with its own threads, one of
    two steps, one with a data error (exit 1) and one with a syntax error
    (exit 2)."""
    cases: list[Case] = []
    small = ["--items", "60", "--locations", "8", "--weeks", "10", "--groups", "20"]
    for k in range(6):
        _gen(root / f"c{k:02d}", 10 + k, *small, "--opt-type", "N_SPOT", "--spots", str(1 + k % 3))
        cases.append(Case(f"nspot-{k}", f"c{k:02d}", f"c{k:02d}/program.kav"))
    for k in range(6, 9):
        _gen(root / f"c{k:02d}", 10 + k, "--items", "40", "--locations", "6", "--weeks", "8", "--groups", "12",
             "--opt-type", "ONE_SPOT")
        cases.append(Case(f"onespot-{k}", f"c{k:02d}", f"c{k:02d}/program.kav"))
    for k in range(9, 12):
        _gen(root / f"c{k:02d}", 10 + k, "--items", "30", "--locations", "5", "--weeks", "8", "--groups", "8",
             "--opt-type", "S_OF_P", "--spots", "2")
        cases.append(Case(f"sofp-{k}", f"c{k:02d}", f"c{k:02d}/program.kav"))
    _gen(root / "c12", 22, *small, "--share-model", "--cross-effects", "--vehicles",
         "--vehicle-type", "PRICEANDSUPPORT")
    cases.append(Case("vehicles", "c12", "c12/program.kav"))
    _gen(root / "c13", 23, *small, "--vat", "--costs-by-week", "--vendor-tiers")
    cases.append(Case("vat", "c13", "c13/program.kav"))
    # Outputs to the library OUT that libs maps, not a LIBNAME statement.
    _gen(root / "c14", 24, *small)
    program = root / "c14" / "program.kav"
    program.write_text(program.read_text().replace("LIBNAME out 'out';\n", ""))
    (root / "c14" / "results").mkdir()
    cases.append(Case("libs", "c14", "c14/program.kav", libs="OUT=results"))
    # A program kept apart from its data: WORK is the work directory.
    _gen(root / "c15", 25, *small)
    (root / "programs").mkdir()
    shutil.move(str(root / "c15" / "program.kav"), root / "programs" / "c15.kav")
    cases.append(Case("elsewhere", "c15", "programs/c15.kav", work="c15"))
    _gen(root / "c16", 26, *small)
    cases.append(Case("own-threads", "c16", "c16/program.kav", threads="3"))
    # Two steps: the second writes its own outputs.
    _gen(root / "c17", 27, *small)
    program = root / "c17" / "program.kav"
    text = program.read_text()
    proc = text[text.index("PROC KAV"):text.index("RUN;") + len("RUN;")]
    program.write_text(text + "\n" + proc.replace("out.", "out2.") + "\n")
    program.write_text(program.read_text().replace("LIBNAME out 'out';", "LIBNAME out 'out';\nLIBNAME out2 'out2';"))
    (root / "c17" / "out2").mkdir()
    cases.append(Case("two-steps", "c17", "c17/program.kav"))
    # A duplicate location: a data error, exit status 1.
    _gen(root / "c18", 28, "--items", "20", "--locations", "4", "--weeks", "6", "--groups", "6")
    locations = root / "c18" / "locations.csv"
    lines = locations.read_text().splitlines()
    locations.write_text("\n".join(lines + [lines[1]]) + "\n")
    cases.append(Case("data-error", "c18", "c18/program.kav", expected_exit=1))
    # A misspelt role option: a syntax error, exit status 2.
    _gen(root / "c19", 29, "--items", "20", "--locations", "4", "--weeks", "6", "--groups", "6")
    program = root / "c19" / "program.kav"
    program.write_text(program.read_text().replace("PARAM / ID=param", "PARAM / IDD=param"))
    cases.append(Case("syntax-error", "c19", "c19/program.kav", expected_exit=2))
    assert len(cases) == 20
    return cases[:count] if count < 20 else cases


def slow_cases(root: Path, count: int) -> list[Case]:
    """Problems that run for seconds (S_OF_P over every four of 60 groups),
    for tests that act while problems run."""
    cases = []
    for k in range(count):
        _gen(root / f"slow{k}", 40 + k, "--items", "100", "--locations", "10", "--weeks", "13", "--groups", "60",
             "--opt-type", "S_OF_P", "--spots", "4")
        cases.append(Case(f"slow-{k}", f"slow{k}", f"slow{k}/program.kav"))
    return cases


def write_manifest(root: Path, cases: list[Case], name: str = "season.csv") -> Path:
    manifest = root / name
    with open(manifest, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["name", "program", "work", "libs", "threads"])
        for c in cases:
            out.writerow([c.name, c.program, c.work, c.libs, c.threads])
    return manifest


@dataclass
class Reference:
    """The season run one problem after the other with kav run."""

    root: Path
    cases: list[Case]
    exits: dict[str, int]
    summaries: dict[str, dict[str, Any]]


def run_sequentially(root: Path, cases: list[Case], summaries: Path) -> Reference:
    summaries.mkdir(exist_ok=True)
    exits, docs = {}, {}
    for c in cases:
        work = root / (c.work or str(Path(c.program).parent))
        summary = summaries / f"{c.name}.json"
        args = [KAV, "run", str(root / c.program), "--quiet", "--summary", str(summary)]
        for pair in filter(None, c.libs.split(";")):
            args += ["--lib", pair]
        r = subprocess.run(args, cwd=work, capture_output=True, text=True, timeout=TIMEOUT)
        assert r.returncode == c.expected_exit, (c.name, r.returncode, r.stderr)
        exits[c.name] = r.returncode
        docs[c.name] = json.loads(summary.read_text())
    return Reference(root, cases, exits, docs)


def tree(root: Path) -> dict[str, bytes]:
    """Every file under root with its bytes."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def copy_season(template: Path, to: Path) -> Path:
    shutil.rmtree(to, ignore_errors=True)
    shutil.copytree(template, to, symlinks=True)
    return to


def assert_same_files(got: Path, want: Path) -> None:
    """The same files with the same bytes: every output of every problem,
    and nothing else (no temporary file, no summary) left beside them."""
    a, b = tree(got), tree(want)
    assert sorted(a) == sorted(b), (sorted(set(a) ^ set(b)))
    for name in a:
        assert a[name] == b[name], f"{name} differs"


# --- the results table -----------------------------------------------------------------

def read_table(path: Path) -> list[dict[str, str]]:
    """The table as text cells, from CSV or SQLite alike (NULL is "")."""
    if path.suffix == ".db":
        with sqlite3.connect(path) as con:
            cur = con.execute("SELECT * FROM results")
            names = [d[0] for d in cur.description]
            return [{n: "" if v is None else (repr(v) if isinstance(v, float) else str(v))
                     for n, v in zip(names, row)} for row in cur.fetchall()]
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def expected_rows(ref: Reference) -> list[dict[str, Any]]:
    """The rows the table must hold, from the sequential runs' summaries:
    name, step, line, status, exit status and meaning, KPIs, promoted groups."""
    rows = []
    for c in ref.cases:
        steps = ref.summaries[c.name]["steps"]
        assert steps, c.name
        for s in steps:
            kpis = s["kpis"]
            row = {"name": c.name, "step": s["step"], "line": s["line"], "status": s["status"] or "",
                   "exit_status": s["exitStatus"], "exit_meaning": s["exitMeaning"],
                   "promoted_groups": None if s["promoted"] is None else len(s["promoted"]),
                   "errors": len(s["errors"]), "warnings": len(s["warnings"])}
            for side in ("base", "plan"):
                for col, key in (("revenue", "revenue"), ("margin", "margin"),
                                 ("margin_percent", "marginPercent"), ("units", "units")):
                    row[f"{side}_{col}"] = kpis[side][key] if kpis else None
            rows.append(row)
    return rows


def comparable(rows: list[dict[str, str]]) -> list[dict[str, Any]]:
    """The table's rows without what differs from run to run (worker, times,
    attempts, threads), values read back as numbers."""
    out = []
    for r in rows:
        row: dict[str, Any] = {"name": r["name"], "status": r["status"], "exit_meaning": r["exit_meaning"]}
        for col in ("step", "line", "exit_status", "promoted_groups", "errors", "warnings"):
            row[col] = int(r[col]) if r[col] != "" else None
        for side in ("base", "plan"):
            for col in ("revenue", "margin", "margin_percent", "units"):
                v = r[f"{side}_{col}"]
                row[f"{side}_{col}"] = float(v) if v != "" else None
        out.append(row)
    return out


# --- a cluster of our own ---------------------------------------------------------------

def _stop(proc: subprocess.Popen[Any]) -> None:
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait(timeout=15)


class Cluster:
    """A `dask scheduler` and `dask worker` processes (no nanny: the worker
    is the process we start, so that a test can kill it), all on 127.0.0.1
    with their dashboards on free ports there, stopped on leaving."""

    def __init__(self, root: Path, workers: int = 2) -> None:
        self.root = root
        self.count = workers
        self.scheduler: Optional[subprocess.Popen[Any]] = None
        self.workers: list[subprocess.Popen[Any]] = []
        self.address = ""
        self.logs: list[Any] = []

    def _start(self, *args: str, log: str) -> subprocess.Popen[Any]:
        f = open(self.root / log, "w")
        self.logs.append(f)
        return subprocess.Popen([DASK, *args], stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                cwd=self.root)

    def __enter__(self) -> "Cluster":
        try:
            file = self.root / "scheduler.json"
            self.scheduler = self._start("scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                         "--dashboard-address", "127.0.0.1:0", "--no-show",
                                         "--scheduler-file", str(file), log="scheduler.log")
            deadline = time.monotonic() + 60
            while not file.exists() or not file.read_text().strip():
                assert self.scheduler.poll() is None, (self.root / "scheduler.log").read_text()
                assert time.monotonic() < deadline, "the scheduler did not start"
                time.sleep(0.05)
            self.address = json.loads(file.read_text())["address"]
            assert self.address.startswith("tcp://127.0.0.1:"), self.address
            for k in range(self.count):
                self.add_worker(k)
            self.wait_for_workers(self.count)
            return self
        except BaseException:
            self.__exit__(None, None, None)
            raise

    def add_worker(self, k: int) -> subprocess.Popen[Any]:
        space = self.root / f"worker-space-{k}"
        space.mkdir(exist_ok=True)
        w = self._start("worker", self.address, "--nthreads", "1", "--no-nanny", "--host", "127.0.0.1",
                        "--no-dashboard", "--dashboard-address", "127.0.0.1:0", "--death-timeout", "60",
                        "--local-directory", str(space), "--name", f"w{k}", log=f"worker-{k}.log")
        self.workers.append(w)
        return w

    def wait_for_workers(self, n: int) -> None:
        from distributed import Client
        with Client(self.address, timeout=30) as client:
            client.wait_for_workers(n, timeout=60)

    def __exit__(self, *exc: Any) -> None:
        for w in self.workers:
            _stop(w)
        if self.scheduler is not None:
            _stop(self.scheduler)
        for f in self.logs:
            f.close()


def children(pid: int) -> list[int]:
    """The child processes of a process (from /proc)."""
    kids: list[int] = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                kids += [int(k) for k in f.read().split()]
    except OSError:
        pass
    return kids


def descendants(pid: int) -> list[int]:
    found, todo = [], [pid]
    while todo:
        kids = children(todo.pop())
        found += kids
        todo += kids
    return found


def command_line(pid: int) -> list[str]:
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return [a.decode() for a in f.read().split(b"\0")]
    except OSError:
        return []


def kav_runs(pids: list[int]) -> list[int]:
    """Those of the processes that run kav run."""
    kav = os.path.realpath(KAV)
    runs = []
    for pid in pids:
        argv = command_line(pid)
        if len(argv) > 1 and os.path.realpath(argv[0]) == kav and argv[1] == "run":
            runs.append(pid)
    return runs


def processes_in(root: Path) -> list[int]:
    """The processes whose current directory is under root (a kav run left
    running would be one)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
        except OSError:
            continue
        if cwd == str(root) or cwd.startswith(str(root) + "/"):
            found.append(int(entry))
    return found


def wait_until_gone(pids: list[int], seconds: float = 20) -> list[int]:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        alive = [p for p in pids if _alive(p)]
        if not alive:
            return []
        time.sleep(0.05)
    return [p for p in pids if _alive(p)]


def _alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except (OSError, IndexError):
        return False


def batch(*args: str, cwd: Path, **kw: Any) -> subprocess.CompletedProcess[str]:
    return subprocess.run([*BATCH, *args], cwd=cwd, capture_output=True, text=True, timeout=TIMEOUT, **kw)


class Running:
    """kav batch in the background while the test acts on it; killed on
    leaving if it still runs."""

    def __init__(self, *args: str, cwd: Path, group: bool = False) -> None:
        # group: in a process group of its own, as a terminal's foreground job
        self.proc = subprocess.Popen([*BATCH, *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, start_new_session=group)
        self.stderr = ""

    def __enter__(self) -> "Running":
        return self

    def __exit__(self, *exc: Any) -> None:
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def wait_for(self, condition: Callable[[], Any], what: str, seconds: float = 120) -> Any:
        """Polls until condition gives something true, while the batch runs."""
        deadline = time.monotonic() + seconds
        while not (found := condition()):
            assert self.proc.poll() is None, f"the batch ended before {what}: {self.proc.communicate()}"
            assert time.monotonic() < deadline, f"no {what}"
            time.sleep(0.005)
        return found

    def finish(self) -> int:
        _, self.stderr = self.proc.communicate(timeout=TIMEOUT)
        return self.proc.returncode


def place(group: str, name: str) -> Path:
    d = BINARY / "py-batch" / group / name
    d.mkdir(parents=True, exist_ok=True)
    return d


def subset(ref: Reference, names: list[str]) -> Reference:
    cases = [c for c in ref.cases if c.name in names]
    assert len(cases) == len(names)
    return Reference(ref.root, cases, ref.exits, ref.summaries)


def season_fixture(name: str) -> tuple[Path, Reference]:
    """A season generated in BINARY/py-batch/NAME/template and its
    sequential runs in .../reference (one kav run after the other)."""
    root = scratch(name)
    template = root / "template"
    template.mkdir()
    cases = make_season(template)
    reference = copy_season(template, root / "reference")
    ref = run_sequentially(reference, cases, root / "summaries")
    return template, ref
