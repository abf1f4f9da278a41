"""The Python package kav: runs over DataFrames equal runs over CSV files and
SQLite databases, value for value; errors are results or KavError as the
README says; two runs in two threads give what two runs one after the other
give; the orange-juice example script prints the plan its README shows."""
from __future__ import annotations

import os
import shutil
import sqlite3
import subprocess
import threading
from pathlib import Path

import numpy as np
import pandas as pd
import pytest

import kav

SOURCE = Path(os.environ.get("KAV_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY = Path(os.environ.get("KAV_BINARY_DIR", SOURCE / "build"))
SHARED = Path(os.environ.get("KAV_SHARED_DIR", SOURCE / ".." / "shared"))
KAV = os.environ.get("KAV_EXE", str(BINARY / "kav"))
PY = "/usr/bin/python3"
OUTPUTS = ["msgout", "decout", "kpiout", "ildpout", "trvout"]


def scratch(name: str) -> Path:
    d = BINARY / "py-package" / name
    shutil.rmtree(d, ignore_errors=True)
    d.mkdir(parents=True)
    return d


def run_cli(case: Path, *args: str) -> subprocess.CompletedProcess[str]:
    r = subprocess.run([KAV, "run", "program.kav", "--quiet", *args], cwd=case, capture_output=True,
                       text=True, timeout=600)
    assert r.returncode == 0, r.stdout + r.stderr
    return r


def csv_outputs(outdir: Path) -> dict[str, pd.DataFrame]:
    out = {}
    for m in OUTPUTS:
        frame = pd.read_csv(outdir / f"{m}.csv", dtype="float64", float_precision="round_trip")
        labels = pd.read_csv(outdir / f"{m}.labels.csv", dtype=str, keep_default_na=False)
        frame.attrs["labels"] = dict(zip(labels["name"], labels["label"]))
        out[m] = frame
    return out


def sqlite_outputs(db: Path) -> dict[str, pd.DataFrame]:
    out = {}
    with sqlite3.connect(db) as con:
        for m in OUTPUTS:
            cur = con.execute(f'SELECT * FROM "{m}"')
            names = [d[0] for d in cur.description]
            frame = pd.DataFrame([[np.nan if v is None else v for v in row] for row in cur.fetchall()],
                                 columns=names, dtype="float64")
            types = {t for (t,) in con.execute(f"SELECT type FROM pragma_table_info('{m}')")}
            assert types <= {"REAL"}, (m, types)
            frame.attrs["labels"] = dict(con.execute("SELECT name, label FROM kav_labels WHERE member = ? "
                                                     "ORDER BY rowid", (m,)).fetchall())
            out[m] = frame
    return out


def assert_same_outputs(got: dict[str, pd.DataFrame], want: dict[str, pd.DataFrame]) -> None:
    for m in OUTPUTS:
        a, b = got[m].reset_index(drop=True), want[m].reset_index(drop=True)
        assert list(a.columns) == list(b.columns), m
        assert len(a) == len(b), m
        # Value for value: the same doubles, NaN where the other has a missing value.
        assert np.array_equal(a.to_numpy(dtype="float64"), b.to_numpy(dtype="float64"), equal_nan=True), m
        assert a.attrs["labels"] == b.attrs["labels"], m


def case_frames(case: Path) -> dict[str, pd.DataFrame]:
    return {f.stem: kav.read_csv(f) for f in case.glob("*.csv")}


def promo_case(name: str) -> Path:
    d = scratch(name)
    for f in (SOURCE / "examples" / "promo").iterdir():
        if f.suffix in (".csv", ".kav"):
            shutil.copy(f, d / f.name)
    (d / "out").mkdir()
    return d


def generated_case(name: str, *extra: str) -> Path:
    d = scratch(name)
    subprocess.run([PY, str(SOURCE / "tools" / "kav-gen"), str(d), "--seed", "11", "--share-model",
                    "--cross-effects", "--vehicles", *extra], check=True, capture_output=True, timeout=300)
    return d


# --- runs over DataFrames, CSV and SQLite ----------------------------------------------

def test_bundled_example_through_dataframes_equals_the_csv_run() -> None:
    case = promo_case("promo")
    run_cli(case)
    result = kav.run(case / "program.kav", data=case_frames(case))
    assert (result.exit_status, result.statuses) == (0, ["KAVRC_SUCCESSFUL"])
    assert result.steps[0].line == 4 and result.steps[0].errors == 0
    assert_same_outputs(result.outputs, csv_outputs(case / "out"))
    assert result.outputs["kpiout"].attrs["labels"]["baseRevenue"] == "Base Revenue"
    # The outputs of the library OUT, which libs= does not map, stayed in memory.
    assert not any((case / "out").glob("*.tmp"))
    assert "NOTE: The data set OUT.KPIOUT has 1 observations and 8 variables." in result.log


def test_a_generated_case_gives_equal_outputs_through_csv_sqlite_and_dataframes() -> None:
    case = generated_case("three-ways")
    run_cli(case)
    want = csv_outputs(case / "out")

    # The same case as tables of a database, written into another database.
    subprocess.run([PY, str(SOURCE / "tools" / "csv-to-sqlite"), str(case), str(case / "in.db")], check=True,
                   capture_output=True, timeout=300)
    (case / "out.db").touch()  # an empty file is an empty database
    program = (case / "program.kav").read_text()
    assert "LIBNAME out 'out';" in program
    (case / "sqlite.kav").write_text(program.replace("LIBNAME out 'out';", "LIBNAME out SQLITE 'out.db';"))
    r = subprocess.run([KAV, "run", "sqlite.kav", "--quiet", "--lib", "WORK=sqlite:in.db"], cwd=case,
                       capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    assert_same_outputs(sqlite_outputs(case / "out.db"), want)

    # Through the package: DataFrames in, DataFrames out.
    result = kav.run(program, data=case_frames(case))
    assert result.exit_status == 0, result.log
    assert_same_outputs(result.outputs, want)

    # Through the package from the database, into a database libs= maps (a
    # LIBNAME statement of the program would replace that mapping).
    (case / "py-out.db").touch()
    result = kav.run(program.replace("LIBNAME out 'out';", ""),
                     libs={"work": f"sqlite:{case / 'in.db'}", "out": f"sqlite:{case / 'py-out.db'}"})
    assert result.exit_status == 0, result.log
    assert_same_outputs(result.outputs, want)
    assert_same_outputs(sqlite_outputs(case / "py-out.db"), want)


def test_outputs_go_to_a_library_that_libs_maps_and_come_back() -> None:
    case = promo_case("libs")
    (case / "files").mkdir()
    program = (case / "program.kav").read_text()
    result = kav.run(program.replace("LIBNAME out 'out';", ""), data=case_frames(case),
                     libs={"out": case / "files"})
    assert result.exit_status == 0, result.log
    assert sorted(p.name for p in (case / "files").glob("*.csv")) == sorted(
        [f"{m}.csv" for m in OUTPUTS] + [f"{m}.labels.csv" for m in OUTPUTS])
    assert_same_outputs(result.outputs, csv_outputs(case / "files"))
    # As in kav run, a LIBNAME statement replaces the mapping; its outputs are
    # then kept in memory.
    for f in (case / "files").iterdir():
        f.unlink()
    result = kav.run(case / "program.kav", data=case_frames(case), libs={"out": case / "files"})
    assert result.exit_status == 0, result.log
    assert not any((case / "files").iterdir())
    assert any(line.startswith("WARNING: ") and "The LIBNAME statement for OUT replaces the mapping" in line
               for line in result.log)
    assert sorted(result.outputs) == sorted(OUTPUTS)


# --- types ------------------------------------------------------------------------

PROGRAM_ITEMS = """PROC KAV CONFIG=config ITEMS=items LOCATIONS=locations MSGOUT=msgout;
  PARAM / ID=param VAL=value; ITEM / ID=item ISORIG=isorig; LOC / ID=loc;
RUN;"""


def small_inputs() -> dict[str, pd.DataFrame]:
    return {
        "config": pd.DataFrame({"param": ["OPT_TYPE"], "value": ["N_SPOT"]}),
        "items": pd.DataFrame({"item": [1001, 1002], "isorig": [1, 1]}),
        "locations": pd.DataFrame({"loc": [1.0, 2.0]}),
    }


@pytest.mark.parametrize("column", [
    pd.Series([1, 2], dtype="int32"),
    pd.Series([1, 2], dtype="Int64"),
    pd.Series([True, True]),
    pd.Series([1.0, 2.0], dtype="float32"),
])
def test_numeric_dtypes_are_read_as_numbers(column: pd.Series) -> None:
    data = small_inputs()
    data["items"] = pd.DataFrame({"item": [1001, 1002], "isorig": column})
    result = kav.run(PROGRAM_ITEMS, data=data)
    assert not any("must be numeric" in line for line in result.log), result.log
    assert "msgout" in result.outputs


def test_a_missing_number_is_missing_and_an_infinite_one_an_error_naming_the_row() -> None:
    data = small_inputs()
    data["items"] = pd.DataFrame({"item": [1001.0, np.inf], "isorig": [1, 1]})
    result = kav.run(PROGRAM_ITEMS, data=data)
    assert result.exit_status == 1 and result.statuses == ["KAVRC_IOERROR"]
    assert ("ERROR: Data set WORK.ITEMS (a DataFrame), observation 2: the value inf of numeric variable item "
            "is not a finite number.") in result.log


def test_text_widths_come_from_the_longest_value_unless_given() -> None:
    frame = pd.DataFrame({"param": ["OPT_TYPE", "OBJECTIVE"], "value": pd.Series(["N_SPOT", None], dtype="string")})
    frame.attrs["kav_widths"] = {"value": 3}
    data = small_inputs()
    data["config"] = frame
    result = kav.run(PROGRAM_ITEMS, data=data)
    assert ("WARNING: Data set WORK.CONFIG (a DataFrame), observation 1: values of variable value longer than "
            "its declared width 3 are truncated.") in result.log


# --- errors ---------------------------------------------------------------------------

@pytest.mark.parametrize("column, words", [
    (pd.Series(pd.to_datetime(["2024-01-01", "2024-01-08"])), "has dtype datetime64[ns]"),
    (pd.Series(["a", "b"], dtype="category"), "has dtype category"),
    (pd.Series([1 + 2j, 3j]), "has dtype complex128"),
    (pd.Series(["a", 7], dtype=object), "holds 7 at row 1 (iloc)"),
])
def test_a_column_of_an_unsupported_dtype_is_refused_before_the_run_naming_it(column: pd.Series, words: str) -> None:
    data = small_inputs()
    data["items"] = pd.DataFrame({"item": [1001, 1002], "isorig": column})
    with pytest.raises(kav.KavError) as e:
        kav.run(PROGRAM_ITEMS, data=data)
    assert "column 'isorig' of data set WORK.ITEMS" in str(e.value) and words in str(e.value), str(e.value)


@pytest.mark.parametrize("kwargs, words", [
    ({"data": [("items", None)]}, "data must map data set names to DataFrames"),
    ({"data": {"items": [1, 2]}}, "data set WORK.ITEMS must be a pandas DataFrame, not list"),
    ({"data": {"toolonglib.items": pd.DataFrame()}}, "is not a data set name"),
    ({"libs": {"9lib": "."}}, "is not a library name"),
    ({"libs": {"db": "sqlite:"}}, "sqlite: names no database file"),
    ({"threads": 0}, "threads must be a positive whole number"),
    ({"threads": "2"}, "threads must be a positive whole number"),
    ({"memory_limit": -5}, "memory_limit must be a positive whole number"),
    ({"program": "no/such/program.kav"}, "The program file no/such/program.kav does not exist"),
    ({"work": ""}, "work must be a non-empty path"),
])
def test_bad_arguments_raise_kav_error(kwargs: dict, words: str) -> None:
    args = {"program": PROGRAM_ITEMS, **kwargs}
    with pytest.raises(kav.KavError) as e:
        kav.run(**args)
    assert words in str(e.value)


def test_a_module_that_cannot_be_loaded_raises_kav_error_with_the_log(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setenv("KAV_MODULE", "/nonexistent/liboxlkav.so")
    with pytest.raises(kav.KavError) as e:
        kav.run(PROGRAM_ITEMS, data=small_inputs())
    assert "cannot load the module /nonexistent/liboxlkav.so" in str(e.value)
    assert any(line.startswith("ERROR: The module could not be loaded") for line in e.value.log)


def test_data_errors_and_syntax_errors_are_results_not_exceptions() -> None:
    case = promo_case("data-error")
    data = case_frames(case)
    data["locations"] = pd.DataFrame({"loc": [1.0, 2.0, 2.0]})
    result = kav.run(case / "program.kav", data=data)
    assert result.exit_status == 1 and result.steps[0].exit_status == 1
    assert result.steps[0].status == "KAVRC_DATAERROR", result.log
    assert result.outputs["msgout"][["msgID", "attr_1"]].values.tolist() == [[2002.0, 2.0]]

    result = kav.run("PROC KAV ITEMS=items; ITEM / ID=nosuch; RUN;", data=small_inputs())
    assert result.exit_status == 2 and result.steps[0].exit_status == 2 and not result.outputs
    assert any("Variable nosuch of option ID=" in line for line in result.log)


def test_a_memory_limit_gives_the_out_of_memory_status() -> None:
    case = promo_case("memory")
    result = kav.run(case / "program.kav", data=case_frames(case), memory_limit=20000)
    assert result.exit_status == 1 and result.steps[0].out_of_memory, result.log
    assert any(line.startswith("ERROR: The step ran out of memory") for line in result.log)


# --- threads ----------------------------------------------------------------------------

def test_two_runs_in_two_threads_give_the_results_of_two_runs_one_after_the_other() -> None:
    big = generated_case("threads-big", "--items", "120", "--weeks", "26")
    small = promo_case("threads-small")
    jobs = [(big / "program.kav", case_frames(big)), (small / "program.kav", case_frames(small))]
    alone = [kav.run(p, data=d) for p, d in jobs]
    assert all(r.exit_status == 0 for r in alone)

    together: list[kav.Result | None] = [None, None]
    failures: list[BaseException] = []

    def work(i: int) -> None:
        try:
            together[i] = kav.run(jobs[i][0], data=jobs[i][1], threads=2)
        except BaseException as e:  # noqa: BLE001 - reported below
            failures.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    # The runs release the interpreter: this thread goes on meanwhile.
    spins = 0
    while threads[0].is_alive():
        spins += 1
    for t in threads:
        t.join()
    assert not failures, failures
    assert spins > 1000
    for a, b in zip(alone, together):
        assert b is not None and b.statuses == a.statuses
        assert_same_outputs(b.outputs, a.outputs)
        steps = [line for line in b.log if line.startswith("NOTE: Step")]
        assert steps == [line for line in a.log if line.startswith("NOTE: Step")]


# --- the example ----------------------------------------------------------------------

def indented_block_after(text: str, marker: str) -> str:
    lines = text[text.index(marker):].splitlines()[1:]
    block: list[str] = []
    for line in lines:
        if line.startswith("    "):
            block.append(line[4:])
        elif line.strip() == "" and not block:
            continue
        elif line.strip() == "":
            block.append("")
        else:
            break
    return "\n".join(block).strip("\n")


def test_the_orange_juice_example_prints_the_plan_of_its_readme() -> None:
    data = SHARED / "data" / "orange-juice"
    assert (data / "yx.csv").exists(), f"the scanner data belong beside the repository: {data}"
    case = scratch("orange-juice") / "case"
    subprocess.run([PY, str(SOURCE / "tools" / "oj-derive"), str(data), str(case)], check=True,
                   capture_output=True, timeout=600)
    r = subprocess.run([PY, str(SOURCE / "examples" / "python" / "orange_juice.py"), str(case)],
                       capture_output=True, text=True, timeout=600, env=dict(os.environ))
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout.startswith("19 data sets; 11 brands at 83 stores over 13 weeks\n")
    readme = (SOURCE / "examples" / "orange-juice" / "README.md").read_text()
    want = indented_block_after(readme, "N_SPOT (3 brands)")
    got = r.stdout.split("\n", 1)[1].strip("\n")
    assert [line.rstrip() for line in got.splitlines()] == [line.rstrip() for line in want.splitlines()]
    assert not (case / "out" / "kpi_nspot.csv").exists()  # nothing was written


def test_a_process_forked_during_a_run_can_run_programs() -> None:
    big = generated_case("fork-big", "--items", "120", "--weeks", "26")
    small = promo_case("fork-small")
    frames = case_frames(small)
    running = threading.Thread(target=kav.run, args=(big / "program.kav",), kwargs={"data": case_frames(big)})
    running.start()
    pid = os.fork()
    if pid == 0:  # the child: a run of its own, then out without pytest's clean-up
        try:
            code = 0 if kav.run(small / "program.kav", data=frames).exit_status == 0 else 1
        finally:
            os._exit(code if "code" in locals() else 3)
    running.join()
    for _ in range(1200):
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            break
        threading.Event().wait(0.1)
    else:
        os.kill(pid, 9)
        os.waitpid(pid, 0)
        raise AssertionError("the forked child did not finish its run")
    assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0
