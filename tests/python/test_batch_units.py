"""The parts of kav batch that need no cluster: the manifest and its errors,
the results table in CSV and SQLite, the threads a problem gets, the
dashboard probe, the command's refusals before it starts anything, the kav
command's dispatch, and kav run --outputs-in, which --results-only uses."""
from __future__ import annotations

import http.server
import os
import shutil
import socket
import sqlite3
import subprocess
import threading
from pathlib import Path

import pytest

from batchtest import KAV, PY, SOURCE, TIMEOUT, batch, read_table, scratch, tree
from kav import batch as kb


def manifest(tmp: Path, text: str | bytes, name: str = "m.csv") -> Path:
    path = tmp / name
    path.write_bytes(text if isinstance(text, bytes) else text.encode())
    return path


# --- the manifest ---------------------------------------------------------------------

BAD_MANIFESTS = [
    ("", "is empty: its first line names the columns"),
    ("name,program,colour\n", "line 1: unknown column 'colour' (the columns are name, program, work, libs, threads)"),
    ("name\na\n", "line 1: the column 'program' is missing"),
    ("name,program,Name\n", "line 1: the column 'name' is given twice"),
    ("name,program\n\n", "names no problems"),
    ("name,program\na,x.kav\nb,y.kav\na,z.kav\n", "line 4: the name 'a' is already that of line 2"),
    ("name,program\na,x.kav,extra\n", "line 2: 3 fields, the header has 2"),
    ("name,program\n,x.kav\n", "line 2: the name is empty"),
    ("name,program\n\"a\x1b[2Jb\",x.kav\n", "line 2: the name 'a\\x1b[2Jb' holds a control character"),
    ("name,program\na,\n", "line 2: no program is named"),
    ("name,program,threads\na,x.kav,0\n", "line 2: threads must be a whole number from 1 to 256, not '0'"),
    ("name,program,threads\na,x.kav,257\n", "line 2: threads must be a whole number from 1 to 256, not '257'"),
    ("name,program,threads\na,x.kav,two\n", "line 2: threads must be a whole number from 1 to 256, not 'two'"),
    ("name,program,libs\na,x.kav,OUT\n", "line 2: 'OUT' in libs is not NAME=PLACE"),
    ("name,program,libs\na,x.kav,9LIB=dir\n", "line 2: '9LIB=dir' in libs is not NAME=PLACE"),
    ("name,program,libs\na,x.kav,OUT=sqlite:\n", "line 2: the library OUT in libs names no place"),
    ("name,program\n\"a,x.kav\n", "line 2: unexpected end of data"),
    ("name,program\n\"a\"b,x.kav\n", "line 2: ',' expected after '\"'"),
]


@pytest.mark.parametrize("text,message", BAD_MANIFESTS)
def test_a_bad_manifest_is_named_with_its_line(tmp_path: Path, text: str, message: str) -> None:
    path = manifest(tmp_path, text)
    with pytest.raises(kb.BatchError) as e:
        kb.read_manifest(path)
    assert str(path) in str(e.value) and message in str(e.value), str(e.value)


def test_a_manifest_that_is_not_utf8_or_not_there(tmp_path: Path) -> None:
    with pytest.raises(kb.BatchError, match=r"m.csv, line 2: not UTF-8 text \(invalid start byte at byte 18 "
                                            r"of the file\)"):
        kb.read_manifest(manifest(tmp_path, b"name,program\nabc,\xff.kav\n"))
    # A byte order mark, as spreadsheets write one, is not part of the first column's name.
    (problem,) = kb.read_manifest(manifest(tmp_path, "\ufeffname,program\na,a.kav\n"))
    assert problem.name == "a"
    with pytest.raises(kb.BatchError, match=r"cannot read the manifest .*nowhere.csv: No such file"):
        kb.read_manifest(tmp_path / "nowhere.csv")


def test_paths_of_a_manifest_are_taken_from_its_folder(tmp_path: Path) -> None:
    (tmp_path / "season").mkdir()
    manifest(tmp_path / "season", " Name , PROGRAM ,work,libs,threads\n"
                                         "a,cases/a/program.kav,,,\n"
                                         "\n"
                                         ",,,,\n"
                                         "b,/abs/b.kav,data/b,out=results ; ref=sqlite:ref.db,4\n"
                                         "\"c, quoted\",c.kav,/elsewhere,,\n")
    os.chdir(tmp_path)  # the current directory plays no part
    a, b, c = kb.read_manifest("season/m.csv")
    season = str(tmp_path / "season")
    assert (a.index, a.name, a.line, a.program, a.work, a.libs, a.threads) == (
        0, "a", 2, f"{season}/cases/a/program.kav", f"{season}/cases/a", (), None)
    assert (b.index, b.line, b.program, b.work, b.libs, b.threads) == (
        1, 5, "/abs/b.kav", f"{season}/data/b", (("OUT", "results"), ("REF", "sqlite:ref.db")), 4)
    assert (c.name, c.work) == ("c, quoted", "/elsewhere")


@pytest.mark.parametrize("own,given,host_threads,host,own_threads,cores,want", [
    (3, 5, {"h": 2}, "h", 1, 16, 3),        # the manifest's threads first
    (None, 5, {"h": 2}, "h", 1, 16, 5),     # then kav batch --threads
    (None, None, {"h": 2}, "h", 1, 16, 8),  # then the host's cores among its worker threads
    (None, None, {"h": 16}, "h", 1, 16, 1),
    (None, None, {"h": 3}, "h", 1, 16, 5),  # never more than the cores together
    (None, None, {"h": 40}, "h", 1, 16, 1),  # at least one
    (None, None, {}, "new", 4, 16, 4),      # a worker that joined later: its own threads
])
def test_the_threads_a_problem_runs_with(own: int | None, given: int | None, host_threads: dict[str, int],
                                         host: str, own_threads: int, cores: int, want: int) -> None:
    problem = kb.Problem(index=0, name="p", line=2, program="/p.kav", work="/", threads=own)
    assert kb.threads_for(problem, given, host_threads, host, own_threads, cores) == want


# --- the results table ------------------------------------------------------------------

ROWS = [
    {"name": "a", "step": 1, "line": 4, "status": "KAVRC_SUCCESSFUL", "exit_status": 0,
     "exit_meaning": "the step ended successfully", "seconds": 0.25, "run_seconds": 0.5,
     "worker": "tcp://127.0.0.1:1", "attempts": 1, "threads": 2, "base_revenue": 1234.5678901234567,
     "plan_revenue": 0.1 + 0.2, "plan_units": float("nan"), "promoted_groups": 3, "errors": 0, "warnings": 1},
    {"name": "b, \"quoted\"", "status": "lost", "worker": "tcp://127.0.0.1:2", "attempts": 3,
     "exit_meaning": "the worker running it was lost 3 times, with 2 retries allowed"},
]


def test_the_table_as_csv_has_every_column_and_round_trip_numbers(tmp_path: Path) -> None:
    out = tmp_path / "results.csv"
    kb.write_table(out, ROWS)
    lines = out.read_text().splitlines()
    assert lines[0] == ",".join(kb.TABLE_COLUMNS)
    assert lines[1] == ("a,1,4,KAVRC_SUCCESSFUL,0,the step ended successfully,0.25,0.5,tcp://127.0.0.1:1,1,2,"
                        "1234.5678901234567,,,,0.30000000000000004,,,,3,0,1")
    assert lines[2] == ('"b, ""quoted""",,,lost,,"the worker running it was lost 3 times, with 2 retries allowed",'
                        ',,tcp://127.0.0.1:2,3' + "," * 12)
    assert read_table(out)[1]["exit_meaning"] == ROWS[1]["exit_meaning"]
    assert not [p for p in tmp_path.iterdir() if p.name != "results.csv"]  # no temporary file left


def test_the_table_in_sqlite_replaces_its_own_table_only(tmp_path: Path) -> None:
    out = tmp_path / "season.db"
    with sqlite3.connect(out) as con:
        con.execute("CREATE TABLE plans (x)")
        con.execute("INSERT INTO plans VALUES (42)")
        con.execute("CREATE TABLE results (old)")
    kb.write_table(out, ROWS)
    kb.write_table(out, ROWS[:1])
    with sqlite3.connect(out) as con:
        assert con.execute("SELECT x FROM plans").fetchall() == [(42,)]
        types = dict(con.execute("SELECT name, type FROM pragma_table_info('results')").fetchall())
        rows = con.execute("SELECT name, step, base_revenue, plan_units, promoted_groups FROM results").fetchall()
    assert list(types) == list(kb.TABLE_COLUMNS)
    assert (types["name"], types["step"], types["base_revenue"], types["exit_meaning"]) == (
        "TEXT", "INTEGER", "REAL", "TEXT")
    assert rows == [("a", 1, 1234.5678901234567, None, 3)]


def test_a_table_that_cannot_be_written_is_refused_before_anything_runs(tmp_path: Path) -> None:
    (tmp_path / "dir.csv").mkdir()
    (tmp_path / "text.db").write_text("not a database, and long enough to be read as one\n" * 20)
    for out, message in [(tmp_path / "none" / "r.csv", "the directory .*none of the results table does not exist"),
                         (tmp_path / "dir.csv", "the results table .*dir.csv is a directory"),
                         (tmp_path / "text.db", "the results database .*text.db cannot be written: file is not a "
                                                "database")]:
        with pytest.raises(kb.BatchError, match=message):
            kb.check_table(out)


# --- the command, before it starts anything ------------------------------------------------

def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_the_command_refuses_what_it_cannot_run_with_exit_status_2(tmp_path: Path) -> None:
    good = manifest(tmp_path, "name,program\na,a.kav\n", "good.csv")
    bad = manifest(tmp_path, "name,program\na,a.kav\na,b.kav\n", "bad.csv")
    cases = [
        ([str(bad)], f"kav batch: {bad}, line 3: the name 'a' is already that of line 2"),
        ([str(good), "--out", str(tmp_path / "no" / "r.csv")], "of the results table does not exist"),
        ([str(good), "--scheduler", "127.0.0.1:8786"], "--scheduler expects tcp://HOST:PORT, not '127.0.0.1:8786'"),
        ([str(good), "--scheduler", f"tcp://127.0.0.1:{free_port()}", "--connect-timeout", "2"],
         "kav batch: cannot reach the scheduler tcp://127.0.0.1:"),
        ([str(good), "--workers", "0"], "argument --workers: expects a positive whole number, not '0'"),
        ([str(good), "--kav", str(tmp_path / "kav")], f"kav batch: the kav command {tmp_path / 'kav'} does not exist"),
    ]
    for args, message in cases:
        r = batch(*args, cwd=tmp_path)
        assert r.returncode == 2 and message in r.stderr, (args, r.stderr)
    # Nothing was written: no table, no default table beside the manifest.
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bad.csv", "good.csv"]


def test_a_program_listed_twice_for_one_directory_is_noted(tmp_path: Path) -> None:
    twice = manifest(tmp_path, "name,program,libs\na,a.kav,\nb,b.kav,\nc,a.kav,\nd,a.kav,OUT=other\n")
    r = batch(str(twice), "--scheduler", f"tcp://127.0.0.1:{free_port()}", "--connect-timeout", "1", cwd=tmp_path)
    notes = [line for line in r.stderr.splitlines() if line.startswith("kav batch: note: ")]
    assert notes == ["kav batch: note: line 4 runs the program of line 2 in the same directory: their outputs "
                     "overwrite each other"], r.stderr


def test_kav_batch_is_the_package_s_command() -> None:
    r = subprocess.run([KAV, "batch", "--help"], capture_output=True, text=True, timeout=TIMEOUT)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("usage: kav batch [-h] [--out FILE] [--scheduler tcp://HOST:PORT]"), r.stdout
    assert "--results-only" in r.stdout and "--retries N" in r.stdout
    r = subprocess.run([KAV, "--help"], capture_output=True, text=True, timeout=TIMEOUT)
    assert "kav batch MANIFEST [options]" in r.stdout
    # Its exit status is the package's.
    r = subprocess.run([KAV, "batch", "/nowhere/season.csv"], capture_output=True, text=True, timeout=TIMEOUT)
    assert r.returncode == 2 and "kav batch: cannot read the manifest /nowhere/season.csv" in r.stderr


# --- the dashboard -----------------------------------------------------------------------

class Pages(http.server.BaseHTTPRequestHandler):
    PAGES = {"/status": b"<html>the dashboard</html>", "/bare/status": b"<p>Dask needs bokeh >= 2.4.2</p>"}

    def do_GET(self) -> None:  # noqa: N802 (the name http.server calls)
        page = self.PAGES.get(self.path)
        self.send_response(200 if page else 404)
        self.end_headers()
        self.wfile.write(page or b"not found")

    def log_message(self, *args: object) -> None:
        pass


def test_the_dashboard_is_named_only_when_there_is_one() -> None:
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Pages)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        base = f"http://127.0.0.1:{server.server_address[1]}"
        assert kb.dashboard_address(f"{base}/status") == f"{base}/status"
        assert kb.dashboard_address(f"{base}/bare/status") is None  # the page without the plotting library
        assert kb.dashboard_address(f"{base}/other") is None
    finally:
        server.shutdown()
        server.server_close()
    assert kb.dashboard_address(f"http://127.0.0.1:{free_port()}/status", timeout=2) is None
    assert kb.dashboard_address(None) is None


# --- kav run --outputs-in --------------------------------------------------------------------

def test_outputs_in_writes_the_outputs_of_a_run_elsewhere_and_reads_them_back() -> None:
    root = scratch("outputs-in")
    case = root / "case"
    subprocess.run([PY, str(SOURCE / "tools" / "kav-gen"), str(case), "--seed", "7", "--items", "30",
                    "--locations", "4", "--weeks", "6", "--groups", "8"], check=True, capture_output=True,
                   timeout=TIMEOUT)
    program = case / "program.kav"
    text = program.read_text()
    # The first step also writes its plan KPIs to a quoted path and its
    # violations into a SQLite database; the second reads the first's
    # decisions as its items.
    text = text.replace("LIBNAME out 'out';", "LIBNAME out 'out';\nLIBNAME db SQLITE 'results.db';")
    text = text.replace("TRVOUT=out.trvout;", "TRVOUT=db.trvout;")
    text += ('PROC KAV CONFIG=config ITEMS=out.decout LOCATIONS=locations MSGOUT=out.msgout2 '
             'KPIOUT="res/kpi2";\n  PARAM / ID=param VAL=value; ITEM / ID=candprod ISORIG=decision; LOC / ID=loc;\n'
             'RUN;\n')
    program.write_text(text)
    (case / "res").mkdir()
    (case / "results.db").touch()
    pristine = tree(case)
    written = root / "written"
    shutil.copytree(case, written)
    normal = subprocess.run([KAV, "run", "program.kav", "--quiet"], cwd=written, capture_output=True, text=True,
                            timeout=TIMEOUT)
    overlay = root / "overlay"
    overlay.mkdir()
    moved = subprocess.run([KAV, "run", "program.kav", "--quiet", "--outputs-in", str(overlay)], cwd=case,
                           capture_output=True, text=True, timeout=TIMEOUT)
    # The same run: had the second step not found the first's decisions
    # under DIR, it would have said that OUT.DECOUT does not exist.
    assert moved.returncode == normal.returncode, (moved.stderr, normal.stderr)
    assert moved.stderr.splitlines() == normal.stderr.splitlines()
    assert "DECOUT" not in moved.stderr
    # Nothing was written where the program says ...
    assert tree(case) == pristine
    # ... and every CSV output is byte for byte that of the run that wrote them there.
    got = tree(overlay / case.relative_to("/"))
    want = {name: data for name, data in tree(written).items() if name not in pristine}
    assert sorted(want) == sorted(n for n in got if not n.startswith("results.db/"))
    for name in want:
        assert got[name] == want[name], name
    assert "out/msgout2.csv" in got  # the second step ran on the first's decisions
    # The database's output is a CSV file in the stand-in's folder of the database.
    with sqlite3.connect(written / "results.db") as con:
        table = con.execute("SELECT * FROM trvout").fetchall()
    assert len(got["results.db/trvout.csv"].decode().splitlines()) == len(table) + 1
    r = subprocess.run([KAV, "run", "program.kav", "--outputs-in", str(root / "none")], cwd=case,
                       capture_output=True, text=True, timeout=TIMEOUT)
    assert r.returncode == 2 and f"the directory {root / 'none'} given with --outputs-in does not exist" in r.stderr
