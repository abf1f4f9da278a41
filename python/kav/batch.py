"""kav batch: a season of KAV problems run on Dask distributed.

    kav batch MANIFEST [--out FILE] [--scheduler tcp://HOST:PORT] [--results-only] ...
    /usr/bin/python3 -m kav.batch MANIFEST ...

MANIFEST is a CSV file with one problem a row: `name`, `program` (its path)
and optionally `work` (the directory it runs in; default the program's
folder), `libs` (NAME=PLACE pairs separated by ";", as kav run --lib) and
`threads`. Every problem is one `kav run` of its program in its working
directory, on a worker of the cluster, so that its outputs are those of a
sequential run byte for byte; the results table has one row per problem and
step.

Without --scheduler, a local cluster is started: one worker process per core
with one thread each, every problem running with the cores divided among the
workers. A worker that dies takes its problems with it; they are run again on
another worker (--retries, default 2), after which their row says "lost". A
problem that fails (exit status 1 or 2) is a result and is not run again.
"""
from __future__ import annotations

import argparse
import csv
import io
import json
import logging
import math
import os
import queue
import re
import select
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request
import uuid
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable, Optional, TextIO

__all__ = ["main", "read_manifest", "write_table", "Problem", "BatchError", "TABLE_COLUMNS"]

MANIFEST_COLUMNS = ("name", "program", "work", "libs", "threads")

# The results table: one row per problem and step.
TABLE_COLUMNS = (
    "name",                 # the problem's name in the manifest
    "step",                 # the step's number in its program (from 1); empty when no step ran
    "line",                 # the line of the step's PROC statement
    "status",               # the step's status (KAVRC_SUCCESSFUL, ...); "lost"; empty when it did not run
    "exit_status",          # what the step makes of kav run's exit status: 0, 1 or 2
    "exit_meaning",         # why, in words
    "seconds",              # the step's wall time
    "run_seconds",          # the wall time of the problem's whole kav run
    "worker",               # the worker that ran it (for a lost problem, the last that was lost)
    "attempts",             # the times it was started: 1, and one more for each worker lost under it
    "threads",              # the threads it was given (kav run --threads)
    "base_revenue", "base_margin", "base_margin_percent", "base_units",
    "plan_revenue", "plan_margin", "plan_margin_percent", "plan_units",
    "promoted_groups",      # the candidate groups the plan promotes (DECOUT= rows with decision 1)
    "errors", "warnings",   # the ERROR and WARNING lines the step logged
)
_INTEGER_COLUMNS = {"step", "line", "exit_status", "attempts", "threads", "promoted_groups", "errors",
                    "warnings"}
_TEXT_COLUMNS = {"name", "status", "exit_meaning", "worker"}
_KPIS = (("revenue", "revenue"), ("margin", "margin"), ("margin_percent", "marginPercent"), ("units", "units"))
_LIBRARY = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,7}$")
_CONTROL = re.compile(r"[\x00-\x1f\x7f]")
_SQLITE_TABLE = "results"
MAX_THREADS = 256  # as kav run --threads takes them
LOST = "lost"
INTERRUPTED = 130  # the exit status of a batch interrupted by Ctrl-C, as a shell reports SIGINT

log = logging.getLogger("kav.batch")


class BatchError(Exception):
    """kav batch cannot run: a bad manifest or option, an unreachable
    scheduler, a results table that cannot be written (exit status 2)."""


@dataclass(frozen=True)
class Problem:
    index: int                              # its place in the manifest, from 0
    name: str
    line: int                               # its line in the manifest
    program: str                            # absolute
    work: str                               # absolute
    libs: tuple[tuple[str, str], ...] = ()  # (NAME, PLACE) as kav run --lib NAME=PLACE
    threads: Optional[int] = None


# --- the manifest -------------------------------------------------------------------

def read_manifest(path: str | os.PathLike[str]) -> list[Problem]:
    """The problems of a manifest, in its order. Relative paths of program
    and work are taken from the manifest's folder; the places of libs are
    left as written, for kav run to take from the problem's working
    directory. Raises BatchError naming the file and line of what is wrong."""
    where = os.fspath(path)
    base = os.path.dirname(os.path.abspath(where))
    try:
        with open(where, "rb") as f:
            data = f.read()
    except OSError as e:
        raise BatchError(f"cannot read the manifest {where}: {e.strerror or e}") from None
    try:
        text = data.decode("utf-8-sig")  # a byte order mark, as spreadsheets write one, is no part of it
    except UnicodeDecodeError as e:
        line = data.count(b"\n", 0, e.start) + 1
        raise BatchError(f"{where}, line {line}: not UTF-8 text ({e.reason} at byte {e.start + 1} of the "
                         "file)") from None
    return _manifest_rows(where, base, csv.reader(io.StringIO(text, newline=""), strict=True))


def _manifest_rows(where: str, base: str, reader: Any) -> list[Problem]:
    try:
        header = next(reader, None)
        if header is None:
            raise BatchError(f"the manifest {where} is empty: its first line names the columns "
                             f"({', '.join(MANIFEST_COLUMNS)})")
        columns = [c.strip().lower() for c in header]
        for c in columns:
            if c not in MANIFEST_COLUMNS:
                raise BatchError(f"{where}, line 1: unknown column {c!r} (the columns are "
                                 f"{', '.join(MANIFEST_COLUMNS)})")
            if columns.count(c) > 1:
                raise BatchError(f"{where}, line 1: the column {c!r} is given twice")
        for c in ("name", "program"):
            if c not in columns:
                raise BatchError(f"{where}, line 1: the column {c!r} is missing")
        problems: list[Problem] = []
        seen: dict[str, int] = {}
        for row in reader:
            line = reader.line_num
            if not any(cell.strip() for cell in row):
                continue
            if len(row) != len(columns):
                raise BatchError(f"{where}, line {line}: {len(row)} fields, the header has {len(columns)}")
            cells = {c: v.strip() for c, v in zip(columns, row)}
            problem = _problem(where, base, line, len(problems), cells)
            if problem.name in seen:
                raise BatchError(f"{where}, line {line}: the name {problem.name!r} is already that of "
                                 f"line {seen[problem.name]}")
            seen[problem.name] = line
            problems.append(problem)
    except csv.Error as e:
        raise BatchError(f"{where}, line {reader.line_num}: {e}") from None
    if not problems:
        raise BatchError(f"the manifest {where} names no problems")
    return problems


def _problem(where: str, base: str, line: int, index: int, cells: dict[str, str]) -> Problem:
    at = f"{where}, line {line}"
    name = cells["name"]
    if not name:
        raise BatchError(f"{at}: the name is empty")
    if _CONTROL.search(name):
        raise BatchError(f"{at}: the name {name!r} holds a control character")
    program = cells["program"]
    if not program or "\0" in program:
        raise BatchError(f"{at}: no program is named")
    program = os.path.join(base, program)
    work = cells.get("work", "")
    if "\0" in work:
        raise BatchError(f"{at}: the work directory holds a NUL character")
    work = os.path.join(base, work) if work else os.path.dirname(program)
    libs = []
    for pair in (p.strip() for p in cells.get("libs", "").split(";")):
        if not pair:
            continue
        lib, eq, place = pair.partition("=")
        lib, place = lib.strip(), place.strip()
        if not eq or not _LIBRARY.match(lib):
            raise BatchError(f"{at}: {pair!r} in libs is not NAME=PLACE with a library name of 1 to 8 "
                             "letters, digits or _, not starting with a digit")
        if not place or place == "sqlite:" or "\0" in place:
            raise BatchError(f"{at}: the library {lib.upper()} in libs names no place")
        libs.append((lib.upper(), place))
    threads_text = cells.get("threads", "")
    threads = None
    if threads_text:
        if not re.fullmatch(r"[0-9]+", threads_text) or not 1 <= int(threads_text) <= MAX_THREADS:
            raise BatchError(f"{at}: threads must be a whole number from 1 to {MAX_THREADS}, not {threads_text!r}")
        threads = int(threads_text)
    return Problem(index=index, name=name, line=line, program=os.path.abspath(program),
                   work=os.path.abspath(work), libs=tuple(libs), threads=threads)


# --- one problem, on a worker ---------------------------------------------------------

@dataclass(frozen=True)
class Job:
    """What a worker is sent for one attempt at one problem."""

    problem: Problem
    kav: Optional[str]                  # the kav command; None: the one of the worker's package
    threads: Optional[int]              # --threads of kav batch, for problems that give none
    host_threads: dict[str, int]        # the worker threads of each host, when the batch started
    results_only: bool
    scratch: Optional[str]              # where the problem's scratch directory is made


def kav_executable() -> str:
    """The kav command of this package's build or installation."""
    from . import _kav  # the extension knows where an installation puts kav
    here = Path(__file__).resolve().parent
    for candidate in (here.parent.parent / "kav",  # the build tree: build/python/kav
                      here / _kav.BIN_FROM_PACKAGE / "kav"):  # the installation
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate.resolve())
    return os.path.normpath(here / _kav.BIN_FROM_PACKAGE / "kav")


def cpus() -> int:
    """The CPUs this process may use."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def threads_for(problem: Problem, given: Optional[int], host_threads: dict[str, int], host: str,
                own_threads: int, cores: int) -> int:
    """A problem's threads: its own, else kav batch's --threads, else the
    cores of the worker's host shared among the worker threads there, so
    that problems running side by side never ask for more than the cores."""
    if problem.threads:
        return problem.threads
    if given:
        return given
    return max(1, min(MAX_THREADS, cores // max(1, host_threads.get(host, own_threads))))


# kav is started through setpriv (util-linux) so that it is sent SIGTERM, and
# removes its temporary files, when the worker thread that started it ends:
# a killed worker leaves no run behind to race the retry. (A preexec function
# would do the same, but makes Python fork the whole worker, ten times slower
# than the spawn that setpriv allows.)
_END_WITH_PARENT = ["/usr/bin/setpriv", "--pdeathsig", "TERM", "--"]


def _stop(proc: subprocess.Popen[bytes]) -> None:
    if proc.poll() is None:
        proc.terminate()  # kav removes its temporary files on SIGTERM
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def _wait(proc: subprocess.Popen[bytes], wanted: Callable[[], bool]) -> bool:
    """Waits for kav to end; stops it and returns False as soon as the
    attempt is no longer wanted (cancelled, or the batch interrupted)."""
    try:
        pidfd: Optional[int] = os.pidfd_open(proc.pid)
    except (AttributeError, OSError):
        pidfd = None
    try:
        while True:
            if pidfd is not None:
                select.select([pidfd], [], [], 0.2)
                if proc.poll() is not None:
                    return True
            else:
                try:
                    proc.wait(timeout=0.2)
                    return True
                except subprocess.TimeoutExpired:
                    pass
            if not wanted():
                _stop(proc)
                return False
    except BaseException:
        _stop(proc)
        raise
    finally:
        if pidfd is not None:
            os.close(pidfd)


def run_problem(job: Job) -> dict[str, Any]:
    """One attempt at one problem, on a Dask worker: kav run of the program in
    its working directory with the threads it is given, its summary read
    back. A failure of the problem is a result; an exception here is a fault
    of the batch itself."""
    from distributed import get_worker
    from distributed.core import Status

    worker = get_worker()
    key = worker.get_current_task()

    def wanted() -> bool:
        ts = worker.state.tasks.get(key)
        return ts is not None and ts.state in ("executing", "long-running") and worker.status in (
            Status.running, Status.paused)

    problem = job.problem
    host = _host(worker.address)
    threads = threads_for(problem, job.threads, job.host_threads, host, worker.state.nthreads, cpus())
    outcome: dict[str, Any] = {"index": problem.index, "worker": worker.address, "threads": threads,
                               "cancelled": False, "steps": [], "exit_status": 2, "message": "",
                               "run_seconds": None}
    root = job.scratch or worker.local_directory
    try:
        os.makedirs(root, exist_ok=True)
        scratch = tempfile.mkdtemp(prefix=f"kav-batch-{problem.index + 1:05d}-", dir=root)
    except OSError as e:
        outcome["message"] = f"no scratch directory could be made in {root}: {e.strerror or e}"
        return outcome
    try:
        if not os.path.isdir(problem.work):
            outcome["message"] = f"the working directory {problem.work} does not exist"
            return outcome
        summary = os.path.join(scratch, "summary.json")
        kav = job.kav or kav_executable()
        if not (os.path.isfile(kav) and os.access(kav, os.X_OK)):
            outcome["message"] = f"the kav command {kav} is not there on this worker"
            return outcome
        command = [kav, "run", problem.program, "--quiet", "--summary", summary, "--threads", str(threads)]
        for lib, place in problem.libs:
            command += ["--lib", f"{lib}={place}"]
        if job.results_only:
            outputs = os.path.join(scratch, "outputs")
            os.mkdir(outputs)
            command += ["--outputs-in", outputs]
        messages = os.path.join(scratch, "kav.err")
        started = time.monotonic()
        with open(messages, "wb") as err:
            try:
                proc = subprocess.Popen(_END_WITH_PARENT + command, cwd=problem.work, env=_environment(),
                                        stdin=subprocess.DEVNULL, stdout=err, stderr=err, start_new_session=True)
            except OSError as e:
                outcome["message"] = f"kav run could not be started ({_END_WITH_PARENT[0]}): {e.strerror or e}"
                return outcome
            if not _wait(proc, wanted):
                outcome["cancelled"] = True
                return outcome
        outcome["run_seconds"] = time.monotonic() - started
        rc = proc.returncode
        text = Path(messages).read_text(encoding="utf-8", errors="replace")
        if rc < 0:
            outcome["message"] = f"kav run ended by signal {_signal_name(-rc)}" + _first_error(text, ": ")
            return outcome
        outcome["exit_status"] = rc
        try:
            with open(summary, encoding="utf-8") as f:
                outcome["steps"] = json.load(f)["steps"]
        except (OSError, ValueError, KeyError) as e:
            outcome["message"] = f"kav run ended with exit status {rc} and left no summary ({e})" + \
                _first_error(text, ": ")
            return outcome
        if not outcome["steps"]:
            outcome["message"] = "no step ran" + _first_error(text, ": ")
        return outcome
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _environment() -> dict[str, str]:
    """The worker's environment less what Dask's nanny sets for the worker
    process itself (a low malloc trim threshold, which slows kav's
    allocations by a quarter, and one thread for numerical libraries), so
    that kav runs as from the shell that started the worker."""
    import dask
    env = dict(os.environ)
    for key, value in (dask.config.get("distributed.nanny.pre-spawn-environ", None) or {}).items():
        if env.get(key) == str(value):
            del env[key]
    return env


def _host(address: str) -> str:
    """The host of a worker's address: "tcp://127.0.0.1:4567" is 127.0.0.1."""
    rest = address.split("://", 1)[-1]
    return rest.rsplit(":", 1)[0].strip("[]")


def _signal_name(number: int) -> str:
    try:
        return f"{signal.Signals(number).name} ({number})"
    except ValueError:
        return str(number)


def _first_error(text: str, lead: str) -> str:
    for line in text.splitlines():
        if line.startswith("ERROR: "):
            return lead + line[len("ERROR: "):]
        if line.startswith("kav: "):
            return lead + line[len("kav: "):]
    return ""


# --- rows of the results table ----------------------------------------------------------

def rows_of(problem: Problem, outcome: dict[str, Any], attempts: int) -> list[dict[str, Any]]:
    """The table's rows of a problem that ran: one per step."""
    common = {"name": problem.name, "run_seconds": outcome["run_seconds"], "worker": outcome["worker"],
              "attempts": attempts, "threads": outcome["threads"]}
    if not outcome["steps"]:
        return [{**common, "status": "", "exit_status": outcome["exit_status"],
                 "exit_meaning": outcome["message"] or "the host could not run the program"}]
    rows = []
    for s in outcome["steps"]:
        row = {**common, "step": s.get("step"), "line": s.get("line"), "status": s.get("status") or "",
               "exit_status": s.get("exitStatus"), "exit_meaning": s.get("exitMeaning", ""),
               "seconds": (s.get("seconds") or {}).get("total"),
               "errors": len(s.get("errors") or []), "warnings": len(s.get("warnings") or [])}
        kpis = s.get("kpis")
        for side in ("base", "plan"):
            for column, key in _KPIS:
                row[f"{side}_{column}"] = kpis[side][key] if kpis else None
        promoted = s.get("promoted")
        row["promoted_groups"] = None if promoted is None else len(promoted)
        rows.append(row)
    return rows


def lost_row(problem: Problem, attempts: int, worker: Optional[str], retries: int) -> dict[str, Any]:
    return {"name": problem.name, "status": LOST, "worker": worker, "attempts": attempts,
            "exit_meaning": f"the worker running it was lost {_times(attempts)}, with {retries} retries allowed"}


def _times(n: int) -> str:
    return "once" if n == 1 else "twice" if n == 2 else f"{n} times"


def failed_row(problem: Problem, attempts: int, message: str) -> dict[str, Any]:
    return {"name": problem.name, "status": "", "exit_status": 2, "attempts": attempts,
            "exit_meaning": message}


def write_table(path: str | os.PathLike[str], rows: list[dict[str, Any]]) -> None:
    """Writes the results table whole: as CSV (beside its final name, then
    renamed into place), or, for a path ending in .db, as the table
    "results" of a SQLite database, replaced in one transaction."""
    where = os.fspath(path)
    if where.endswith(".db"):
        _write_sqlite(where, rows)
    else:
        _write_csv(where, rows)


def check_table(path: str | os.PathLike[str]) -> None:
    """Fails (BatchError) before any problem runs when the table could not be
    written at the end."""
    where = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(where))
    if os.path.isdir(where):
        raise BatchError(f"the results table {where} is a directory")
    if not os.path.isdir(folder):
        raise BatchError(f"the directory {folder} of the results table does not exist")
    if not os.access(folder, os.W_OK | os.X_OK):
        raise BatchError(f"the directory {folder} of the results table is not writable")
    if where.endswith(".db"):
        try:
            con = sqlite3.connect(where, timeout=5)
            try:
                con.execute("BEGIN IMMEDIATE")
                con.rollback()
            finally:
                con.close()
        except sqlite3.Error as e:
            raise BatchError(f"the results database {where} cannot be written: {e}") from None
    elif os.path.exists(where) and not os.access(where, os.W_OK):
        raise BatchError(f"the results table {where} is not writable")


def _csv_cell(column: str, value: Any) -> str:
    if value is None:
        return ""
    if isinstance(value, float):
        return repr(value) if math.isfinite(value) else ""
    return str(value)


def _write_csv(where: str, rows: list[dict[str, Any]]) -> None:
    folder = os.path.dirname(os.path.abspath(where))
    fd, temporary = tempfile.mkstemp(prefix=f".{os.path.basename(where)}.", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(fd, "w", newline="", encoding="utf-8") as f:
            out = csv.writer(f, lineterminator="\n")
            out.writerow(TABLE_COLUMNS)
            for row in rows:
                out.writerow([_csv_cell(c, row.get(c)) for c in TABLE_COLUMNS])
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, where)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


def _umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def _write_sqlite(where: str, rows: list[dict[str, Any]]) -> None:
    def sql_type(c: str) -> str:
        return "INTEGER" if c in _INTEGER_COLUMNS else "TEXT" if c in _TEXT_COLUMNS else "REAL"
    con = sqlite3.connect(where, timeout=5, isolation_level=None)
    try:
        con.execute("BEGIN IMMEDIATE")
        try:
            con.execute(f'DROP TABLE IF EXISTS "{_SQLITE_TABLE}"')
            con.execute(f'CREATE TABLE "{_SQLITE_TABLE}" (' +
                        ", ".join(f'"{c}" {sql_type(c)}' for c in TABLE_COLUMNS) + ")")
            con.executemany(f'INSERT INTO "{_SQLITE_TABLE}" VALUES (' + ", ".join("?" * len(TABLE_COLUMNS)) + ")",
                            [[_sql_value(row.get(c)) for c in TABLE_COLUMNS] for row in rows])
            con.execute("COMMIT")
        except BaseException:
            con.execute("ROLLBACK")
            raise
    finally:
        con.close()


def _sql_value(value: Any) -> Any:
    if isinstance(value, float) and not math.isfinite(value):
        return None
    return value


# --- progress -----------------------------------------------------------------------

class Progress:
    """One updating line on a terminal: problems done out of the total,
    failures and the time left. Other messages clear it first; without a
    terminal there is no line, only the messages."""

    def __init__(self, stream: TextIO, total: int, terminal: Optional[bool] = None) -> None:
        self.stream = stream
        self.total = total
        self.terminal = stream.isatty() if terminal is None else terminal
        self.started = time.monotonic()
        self.shown = False
        self.last = 0.0

    def say(self, text: str) -> None:
        self.clear()
        print(f"kav batch: {text}", file=self.stream, flush=True)

    def clear(self) -> None:
        if self.shown:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.shown = False

    def update(self, done: int, failed: int, lost: int, force: bool = False) -> None:
        if not self.terminal:
            return
        now = time.monotonic()
        if not force and now - self.last < 0.25:
            return
        self.last = now
        self.stream.write("\r\x1b[K" + self.line(done, failed, lost, now - self.started))
        self.stream.flush()
        self.shown = True

    def line(self, done: int, failed: int, lost: int, elapsed: float) -> str:
        text = f"{done}/{self.total} problems done, {failed} failed"
        if lost:
            text += f", {lost} lost"
        if done and done < self.total:
            text += f", about {_duration(elapsed / done * (self.total - done))} left"
        elif not done:
            text += ", time left not known yet"
        return text


def _duration(seconds: float) -> str:
    s = int(round(seconds))
    if s < 60:
        return f"{s} s"
    if s < 3600:
        return f"{s // 60}:{s % 60:02d} min"
    return f"{s // 3600}:{s // 60 % 60:02d} h"


# What a scheduler without the dashboard's plotting library serves in its place.
_NO_DASHBOARD_PAGE = b"needs bokeh"


def dashboard_address(link: Optional[str], timeout: float = 2.0) -> Optional[str]:
    """The dashboard's address when the scheduler serves one there: none
    when nothing answers, or when the page only says that the dashboard's
    plotting library is missing."""
    if not link:
        return None
    try:
        with urllib.request.urlopen(link, timeout=timeout) as answer:
            page = answer.read(1 << 16)
            return link if answer.status == 200 and _NO_DASHBOARD_PAGE not in page else None
    except (OSError, ValueError):
        return None


# --- the batch -----------------------------------------------------------------------

@dataclass
class Options:
    out: str
    scheduler: Optional[str] = None
    workers: Optional[int] = None
    threads: Optional[int] = None
    retries: int = 2
    results_only: bool = False
    kav: Optional[str] = None
    dashboard: Optional[str] = "127.0.0.1:8787"  # None: no dashboard
    scratch: Optional[str] = None
    timeout: float = 30.0  # seconds to reach a scheduler


@dataclass
class _State:
    """What the batch knows of each problem; changed by the main thread and,
    for lost workers, by the client's event handler (under the lock)."""

    attempt: list[int]
    deaths: list[int]
    last_worker: list[Optional[str]]
    finished: list[Optional[list[dict[str, Any]]]]
    keys: dict[str, int] = field(default_factory=dict)
    lost_workers: list[tuple[str, list[int]]] = field(default_factory=list)
    lock: threading.Lock = field(default_factory=threading.Lock)


class Batch:
    def __init__(self, problems: list[Problem], options: Options, client: Any, host_threads: dict[str, int],
                 progress: Progress) -> None:
        self.problems = problems
        self.options = options
        self.client = client
        self.host_threads = host_threads
        self.progress = progress
        n = len(problems)
        self.state = _State(attempt=[0] * n, deaths=[0] * n, last_worker=[None] * n, finished=[None] * n)
        self.futures: dict[int, Any] = {}
        self.done: queue.Queue[Any] = queue.Queue()
        self.token = uuid.uuid4().hex[:12]
        self.failed = 0
        self.lost = 0
        self.written_at = 0.0
        self.changed = False

    # The scheduler reports every worker it removes, with the tasks it was
    # running or about to run; each of those is an attempt lost.
    def on_event(self, event: Any) -> None:
        try:
            _, msg = event
        except (TypeError, ValueError):
            return
        if not isinstance(msg, dict) or msg.get("action") != "remove-worker":
            return
        st = self.state
        with st.lock:
            hit = []
            for key in msg.get("processing-tasks", ()):
                i = st.keys.get(key)
                if i is not None and st.finished[i] is None:
                    st.deaths[i] += 1
                    st.last_worker[i] = msg.get("worker")
                    hit.append(i)
            if hit:
                st.lost_workers.append((str(msg.get("worker")), hit))

    def submit(self, i: int) -> None:
        st = self.state
        with st.lock:
            st.attempt[i] += 1
            key = f"kav-batch-{self.token}-{i}-{st.attempt[i]}"
            st.keys[key] = i
        job = Job(problem=self.problems[i], kav=self.options.kav, threads=self.options.threads,
                  host_threads=self.host_threads, results_only=self.options.results_only,
                  scratch=self.options.scratch)
        future = self.client.submit(run_problem, job, key=key, pure=False)
        self.futures[i] = future
        future.add_done_callback(lambda f, i=i: self.done.put((i, f)))

    def finish(self, i: int, rows: list[dict[str, Any]]) -> None:
        st = self.state
        with st.lock:
            if st.finished[i] is not None:
                return
            st.finished[i] = rows
        self.futures.pop(i, None)
        if rows and rows[0].get("status") == LOST:
            self.lost += 1
        elif any(r.get("exit_status") != 0 for r in rows):
            self.failed += 1
        self.changed = True

    def attempts(self, i: int) -> int:
        with self.state.lock:
            return self.state.deaths[i] + 1

    def collect(self, i: int, future: Any) -> None:
        """A future that ended: a result, a worker lost too often, or a fault."""
        from distributed import KilledWorker
        st = self.state
        if st.finished[i] is not None or self.futures.get(i) is not future:
            return  # an attempt given up or replaced
        if future.status == "finished":
            outcome = future.result()
            if not outcome["cancelled"]:
                self.finish(i, rows_of(self.problems[i], outcome, self.attempts(i)))
                return
            # Its worker was closing and stopped it: an attempt lost.
            self.another_attempt(i)
            return
        if future.status == "error":
            error = future.exception()
            if isinstance(error, KilledWorker):
                # The scheduler gives a task up after its own number of lost
                # workers; until ours is reached it is submitted again.
                with st.lock:
                    st.deaths[i] = max(st.deaths[i], st.attempt[i])
                    more = st.deaths[i] <= self.options.retries
                if more:
                    self.submit(i)
                else:
                    self.give_up(i)
                return
            self.finish(i, [failed_row(self.problems[i], self.attempts(i),
                                       f"the batch could not run it: {type(error).__name__}: {error}")])
            return
        # Cancelled by someone else (a restart of the cluster): an attempt lost.
        self.another_attempt(i)

    def another_attempt(self, i: int) -> None:
        with self.state.lock:
            self.state.deaths[i] += 1
            more = self.state.deaths[i] <= self.options.retries
        if more:
            self.submit(i)
        else:
            self.give_up(i)

    def give_up(self, i: int) -> None:
        future = self.futures.get(i)
        with self.state.lock:
            worker = self.state.last_worker[i]
            started = max(1, self.state.deaths[i])  # each lost worker took one attempt with it
        self.finish(i, [lost_row(self.problems[i], started, worker, self.options.retries)])
        if future is not None:
            future.cancel()

    def check_lost(self) -> None:
        st = self.state
        with st.lock:
            reports, st.lost_workers = st.lost_workers, []
            over = [i for i, d in enumerate(st.deaths) if d > self.options.retries and st.finished[i] is None]
        for worker, hit in reports:
            names = ", ".join(self.problems[i].name for i in hit[:5]) + (" ..." if len(hit) > 5 else "")
            self.progress.say(f"the worker {worker} was lost while it had {len(hit)} problem(s): {names}")
        for i in over:
            self.give_up(i)

    def rows(self) -> list[dict[str, Any]]:
        with self.state.lock:
            return [row for rows in self.state.finished if rows for row in rows]

    def checkpoint(self, force: bool = False) -> None:
        now = time.monotonic()
        if force or (self.changed and now - self.written_at >= 2.0):
            write_table(self.options.out, self.rows())
            self.written_at = now
            self.changed = False

    def count_done(self) -> int:
        with self.state.lock:
            return sum(1 for rows in self.state.finished if rows is not None)

    def run(self) -> None:
        self.client.subscribe_topic("all", self.on_event)
        for i in range(len(self.problems)):
            self.submit(i)
        total = len(self.problems)
        self.progress.update(0, 0, 0, force=True)
        while self.count_done() < total:
            self.collect_for(0.2)
            self.check_lost()
            self.progress.update(self.count_done(), self.failed, self.lost)
            self.checkpoint()

    def collect_for(self, seconds: float) -> None:
        """Collects the futures that end within the time given."""
        deadline = time.monotonic() + seconds
        while True:
            try:
                i, future = self.done.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                return
            try:
                self.collect(i, future)
            except KeyboardInterrupt:
                self.done.put((i, future))  # collected again while the batch stops
                raise

    def interrupted(self) -> None:
        """Ctrl-C: what has finished and is on its way is still collected for
        a moment, the rest is cancelled (a second Ctrl-C cancels at once)."""
        try:
            self.collect_for(0.2)
        except KeyboardInterrupt:
            pass
        finally:
            self.cancel_all()

    def stop_listening(self) -> None:
        try:
            self.client.unsubscribe_topic("all")
        except Exception:  # a client already closed
            pass

    def cancel_all(self) -> None:
        pending = list(self.futures.values())
        self.futures.clear()
        if pending:
            self.client.cancel(pending)


# --- the command --------------------------------------------------------------------

def _parser() -> argparse.ArgumentParser:
    p = argparse.ArgumentParser(
        prog="kav batch",
        description="Runs every problem of MANIFEST (one kav run each) on Dask distributed and writes a "
                    "results table: one row per problem and step.",
        epilog="MANIFEST columns: name, program, and optionally work (default: the program's folder), "
               "libs (NAME=PLACE;NAME=PLACE as kav run --lib) and threads. Relative program and work "
               "paths are taken from the manifest's folder. Exit status: 0 when every problem succeeded, "
               "1 when one failed or was lost, 2 when kav batch could not run, 130 when interrupted.")
    p.add_argument("manifest", metavar="MANIFEST")
    p.add_argument("--out", metavar="FILE",
                   help="the results table: CSV, or a SQLite database when FILE ends in .db "
                        "(default: MANIFEST's name with .results.csv, beside it)")
    p.add_argument("--scheduler", metavar="tcp://HOST:PORT",
                   help="run on this Dask scheduler's workers (default: a local cluster)")
    p.add_argument("--connect-timeout", type=_positive, default=30, metavar="SECONDS",
                   help="how long to try to reach the scheduler (default: 30)")
    p.add_argument("--workers", type=_positive, metavar="N",
                   help="worker processes of the local cluster (default: one per core)")
    p.add_argument("--threads", type=_thread_count, metavar="N",
                   help="threads of each problem without its own in the manifest (default: the cores "
                        "of a worker's host divided among the worker threads there)")
    p.add_argument("--retries", type=_non_negative, default=2, metavar="N",
                   help="runs again of a problem whose worker was lost (default: 2); then it is lost")
    p.add_argument("--results-only", action="store_true",
                   help="write each problem's outputs to a scratch directory, removed afterwards; "
                        "keep only the results table")
    p.add_argument("--scratch", metavar="DIR",
                   help="where workers make the problems' scratch directories (default: the "
                        "worker's local directory)")
    p.add_argument("--kav", metavar="PATH", help="the kav command the workers run (default: the one "
                   "of the worker's kav package)")
    p.add_argument("--dashboard", metavar="HOST:PORT", default="127.0.0.1:8787",
                   help="the local cluster's dashboard address (default: 127.0.0.1:8787)")
    p.add_argument("--no-dashboard", action="store_true", help="no dashboard for the local cluster")
    return p


def _positive(text: str) -> int:
    if not re.fullmatch(r"[0-9]+", text) or int(text) < 1:
        raise argparse.ArgumentTypeError(f"expects a positive whole number, not {text!r}")
    return int(text)


def _thread_count(text: str) -> int:
    if not re.fullmatch(r"[0-9]+", text) or not 1 <= int(text) <= MAX_THREADS:
        raise argparse.ArgumentTypeError(f"expects a whole number from 1 to {MAX_THREADS}, not {text!r}")
    return int(text)


def _non_negative(text: str) -> int:
    if not re.fullmatch(r"[0-9]+", text):
        raise argparse.ArgumentTypeError(f"expects a whole number, not {text!r}")
    return int(text)


def _default_out(manifest: str) -> str:
    stem, ext = os.path.splitext(manifest)
    return (stem if ext.lower() == ".csv" else manifest) + ".results.csv"


def _warn_shared_places(problems: list[Problem], say: Callable[[str], None]) -> None:
    seen: dict[tuple[str, str, tuple[tuple[str, str], ...]], Problem] = {}
    for p in problems:
        where = (p.program, p.work, p.libs)
        if where in seen:
            say(f"line {p.line} runs the program of line {seen[where].line} in the same directory: "
                "their outputs overwrite each other")
        else:
            seen[where] = p


def _start_local(options: Options, problems: int, say: Callable[[str], None]) -> tuple[Any, Any, dict[str, int]]:
    import dask
    from distributed import Client, LocalCluster
    cores = cpus()
    workers = min(options.workers or cores, problems)
    # The scheduler gives a problem up once its workers were lost one time
    # more than the retries.
    dask.config.set({"distributed.scheduler.allowed-failures": options.retries})
    # Every server of the cluster listens on 127.0.0.1 only; the scheduler's
    # web server runs also without a dashboard, then on a free port.
    # Ctrl-C on a terminal reaches the whole process group: the cluster's
    # processes are started ignoring it, and the batch stops them itself.
    main_thread = threading.current_thread() is threading.main_thread()
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if main_thread else None
    try:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                               dashboard_address=options.dashboard or "127.0.0.1:0",
                               scheduler_kwargs={"dashboard": options.dashboard is not None},
                               worker_dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
    try:
        client = Client(cluster)
    except BaseException:
        cluster.close()
        raise
    say(f"a local cluster of {workers} worker(s), each problem with "
        f"{options.threads or max(1, cores // workers)} thread(s) unless the manifest says otherwise")
    return cluster, client, {"127.0.0.1": workers}


def _connect(options: Options, say: Callable[[str], None]) -> tuple[Any, dict[str, int]]:
    from distributed import Client
    address = options.scheduler or ""
    if not re.fullmatch(r"(tcp|tls)://[^\s/]+:[0-9]+", address):
        raise BatchError(f"--scheduler expects tcp://HOST:PORT, not {address!r}")
    try:
        client = Client(address, timeout=options.timeout)
    except (OSError, TimeoutError) as e:
        raise BatchError(f"cannot reach the scheduler {address}: {e}") from None
    workers = client.scheduler_info().get("workers", {})
    host_threads: dict[str, int] = {}
    for info in workers.values():
        host = info.get("host") or _host(info.get("address", ""))
        host_threads[host] = host_threads.get(host, 0) + int(info.get("nthreads", 1))
    say(f"the scheduler {address} with {len(workers)} worker(s)" +
        ("; the problems wait for workers to join" if not workers else ""))
    return client, host_threads


def run(problems: list[Problem], options: Options, stream: TextIO = sys.stderr) -> int:
    """Runs the batch; the exit status of kav batch."""
    check_table(options.out)
    progress = Progress(stream, len(problems))
    _warn_shared_places(problems, lambda text: progress.say("note: " + text))
    if options.scheduler is None:  # the local workers run the kav that is here
        kav = options.kav or kav_executable()
        if not (os.path.isfile(kav) and os.access(kav, os.X_OK)):
            raise BatchError(f"the kav command {kav} does not exist")
    cluster = None
    if options.scheduler:
        client, host_threads = _connect(options, progress.say)
    else:
        cluster, client, host_threads = _start_local(options, len(problems), progress.say)
    batch = Batch(problems, options, client, host_threads, progress)
    started = time.monotonic()
    interrupted = False
    try:
        try:
            link = client.dashboard_link
        except Exception:  # a scheduler without the service
            link = None
        dashboard = dashboard_address(link)
        if dashboard:
            progress.say(f"dashboard at {dashboard}")
        try:
            batch.run()
        except KeyboardInterrupt:
            interrupted = True
            batch.interrupted()
    finally:
        try:
            progress.clear()
            batch.checkpoint(force=True)
        finally:
            batch.stop_listening()
            _close(client, cluster)
    done = batch.count_done()
    seconds = time.monotonic() - started
    if interrupted:
        progress.say(f"interrupted: {done} of {len(problems)} problems finished, their rows are in "
                     f"{options.out}")
        return INTERRUPTED
    ok = done - batch.failed - batch.lost
    progress.say(f"{len(problems)} problems in {seconds:.1f} s: {ok} succeeded, {batch.failed} failed, "
                 f"{batch.lost} lost; results in {options.out}")
    return 0 if ok == len(problems) else 1


def _close(client: Any, cluster: Any) -> None:
    # A second Ctrl-C while the cluster closes must not leave it behind.
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN) if threading.current_thread() is \
        threading.main_thread() else None
    try:
        try:
            client.close(timeout=10)
        except Exception:  # closing what may already be gone
            pass
        if cluster is not None:
            try:
                cluster.close(timeout=20)
            except Exception:
                pass
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)


def main(argv: Optional[list[str]] = None) -> int:
    args = _parser().parse_args(argv)
    logging.getLogger("distributed").setLevel(logging.ERROR)
    options = Options(out=args.out or _default_out(args.manifest), scheduler=args.scheduler,
                      workers=args.workers, threads=args.threads, retries=args.retries,
                      results_only=args.results_only, kav=args.kav,
                      dashboard=None if args.no_dashboard else args.dashboard, scratch=args.scratch,
                      timeout=float(args.connect_timeout))
    if options.scheduler and options.workers:
        print("kav batch: --workers is for the local cluster; the scheduler's workers are used",
              file=sys.stderr)
    try:
        problems = read_manifest(args.manifest)
        return run(problems, options)
    except BatchError as e:
        print(f"kav batch: {e}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print("kav batch: interrupted before any problem ran", file=sys.stderr)
        return INTERRUPTED


if __name__ == "__main__":
    # Run as python3 -m kav.batch: the batch is the package's module, so that
    # what workers are sent names kav.batch, which they import.
    from kav.batch import main as batch_main
    sys.exit(batch_main())
