"""KAV from Python: run a program of KAV's statement language over pandas
DataFrames, CSV libraries and SQLite databases, and get its outputs back as
DataFrames.

    result = kav.run(program, data={"items": items_df, ...})
    result.outputs["kpiout"]          # a DataFrame; .attrs["labels"] has the labels
    result.steps[0].status            # "KAVRC_SUCCESSFUL"

A data error is a result with its status (and exit_status 1 or 2), never an
exception; KavError is raised for arguments kav cannot use and for a module
that cannot be loaded, and carries the log.
"""
from __future__ import annotations

import csv
import math
import os
import re
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Mapping, Optional, Union

import numpy as np
import pandas as pd

from . import _kav

__all__ = ["run", "read_csv", "Result", "Step", "KavError"]

_NAME = re.compile(r"[A-Za-z_][A-Za-z0-9_]{0,7}$")
_MEMBER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*$")
_MAX_WIDTH = 32767
_SUCCESS = "KAVRC_SUCCESSFUL"


class KavError(Exception):
    """kav.run could not run the program: an argument it cannot use, or a
    module it cannot load. `log` holds the lines the host logged, if any."""

    def __init__(self, message: str, log: Optional[list[str]] = None) -> None:
        super().__init__(message)
        self.log: list[str] = list(log or [])


@dataclass(frozen=True)
class Step:
    """One PROC KAV step of the program."""

    line: int            # the line of its PROC statement
    status: str          # DI_KAV without "STATUS=" ("KAVRC_SUCCESSFUL"); "" when not set
    exit_status: int     # 0 success, 1 another status, 2 the host could not run it or read or write its data
    end_code: int
    errors: int          # ERROR lines it logged
    warnings: int        # WARNING lines it logged
    input_failed: bool   # an input could not be read to its end (no output of the step is written)
    out_of_memory: bool


@dataclass
class Result:
    """What a run gave: its steps, its log and its outputs."""

    exit_status: int                     # as `kav run` exits: 0, 1 or 2
    steps: list[Step]
    log: list[str]
    outputs: dict[str, pd.DataFrame] = field(default_factory=dict)

    @property
    def ok(self) -> bool:
        return self.exit_status == 0

    @property
    def statuses(self) -> list[str]:
        return [s.status for s in self.steps]


PathLike = Union[str, "os.PathLike[str]"]


def run(program: PathLike, data: Optional[Mapping[str, pd.DataFrame]] = None,
        libs: Optional[Mapping[str, PathLike]] = None, work: Optional[PathLike] = None,
        threads: Optional[int] = None, memory_limit: Optional[int] = None) -> Result:
    """Runs a program given as text (a str holding ";") or as the path of a
    program file.

    data          member names ("items": WORK.ITEMS) or "lib.member" mapped to
                  DataFrames, served to the module from memory.
    libs          library names mapped to a directory of CSV files or to
                  "sqlite:FILE" for a SQLite database (as kav run --lib).
    work          the directory of the library WORK (default: the current one).
    threads       the worker threads the module's searches may use (host option THREADS).
    memory_limit  the bytes the module's memory pools may hold together.

    Outputs of a library that libs (or work, for WORK) maps are written
    there; every other output is kept in memory. All of them come back in
    Result.outputs, by member name in lower case ("kpiout"), or by
    "lib.member" when two outputs share a member name.
    """
    text, is_path, name = _program(program)
    frames = _frames(data)
    libraries = _libraries(libs)
    work_dir = "" if work is None else _path_text(work, "work")
    n_threads = _positive(threads, "threads")
    limit = _positive(memory_limit, "memory_limit")
    raw = _kav.run(text, is_path, name, _module_path(), frames, libraries, work_dir, n_threads, limit)
    if not raw["module_loaded"]:
        raise KavError("The module could not be loaded: " + raw["module_error"], raw["log"])
    return _result(raw)


def read_csv(path: PathLike) -> pd.DataFrame:
    """A CSV file as kav's CSV engine reads it, as a DataFrame: a header cell
    name:num makes a float column, name:char a text column and name:char(W)
    one of width W (in attrs["kav_widths"]); an undeclared column is float
    when every field is empty, "." or a finite number, text otherwise. Empty
    fields and "." are NaN in float columns; text is kept as it stands."""
    with open(path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    rows = [r for r in rows if r]
    if not rows:
        return pd.DataFrame()
    header, body = rows[0], rows[1:]
    columns: dict[str, Any] = {}
    widths: dict[str, int] = {}
    for i, cell in enumerate(header):
        name, colon, decl = cell.strip().rpartition(":") if ":" in cell else (cell.strip(), "", "")
        name, decl = name.strip(), decl.strip().lower()
        values = [r[i] if i < len(r) else "" for r in body]
        width = re.fullmatch(r"char\s*\(\s*(\d+)\s*\)", decl)
        if decl == "num" or (not colon and all(_csv_number(v) is not None for v in values)):
            columns[name] = np.array([_csv_number(v) if decl != "num" else _csv_float(v) for v in values],
                                     dtype="float64")
        elif decl == "char" or width or not colon:
            columns[name] = pd.Series(values, dtype=object)
            if width:
                widths[name] = int(width.group(1))
        else:
            raise KavError(f"{path}: header cell {cell!r} declares an unknown type")
    frame = pd.DataFrame(columns)
    if widths:
        frame.attrs["kav_widths"] = widths
    return frame


def _csv_number(text: str) -> Optional[float]:
    """The value of a field of an undeclared column that is a number or
    missing; None for any other field."""
    if text in ("", "."):
        return math.nan
    try:
        v = float(text)
    except ValueError:
        return None
    return v if math.isfinite(v) else None


def _csv_float(text: str) -> float:
    v = _csv_number(text)
    if v is None:
        raise KavError(f"the value {text!r} of a numeric column is not a finite number")
    return v


# --- arguments --------------------------------------------------------------------

def _path_text(value: Any, what: str) -> str:
    if isinstance(value, (str, os.PathLike)):
        text = os.fspath(value)
        if isinstance(text, str) and text and "\0" not in text:
            return text
    raise KavError(f"{what} must be a non-empty path, not {value!r}")


def _positive(value: Optional[int], what: str) -> int:
    if value is None:
        return 0
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)) or value < 1:
        raise KavError(f"{what} must be a positive whole number, not {value!r}")
    return int(value)


def _program(program: Any) -> tuple[str, bool, str]:
    if isinstance(program, str) and ";" in program:
        return program, False, "(program)"
    path = _path_text(program, "program")
    if not os.path.isfile(path):
        raise KavError(f"The program file {path} does not exist (a program given as text holds \";\").")
    return path, True, path


def _libraries(libs: Optional[Mapping[str, Any]]) -> list[tuple[str, str, str]]:
    if libs is None:
        return []
    if not isinstance(libs, Mapping):
        raise KavError(f"libs must map library names to places, not {type(libs).__name__}")
    out = []
    for name, place in libs.items():
        if not isinstance(name, str) or not _NAME.match(name):
            raise KavError(f"{name!r} is not a library name (1 to 8 letters, digits or _, not starting with a digit)")
        text = _path_text(place, f"the place of library {name.upper()}")
        if text.startswith("sqlite:"):
            if len(text) == len("sqlite:"):
                raise KavError(f"library {name.upper()}: sqlite: names no database file")
            out.append((name, "sqlite", text[len("sqlite:"):]))
        else:
            out.append((name, "csv", text))
    return out


def _frames(data: Optional[Mapping[str, Any]]) -> dict[str, tuple[int, list[tuple]]]:
    if data is None:
        return {}
    if not isinstance(data, Mapping):
        raise KavError(f"data must map data set names to DataFrames, not {type(data).__name__}")
    out: dict[str, tuple[int, list[tuple]]] = {}
    for key, frame in data.items():
        if not isinstance(key, str):
            raise KavError(f"data set name {key!r} is not a str")
        lib, _, member = key.rpartition(".")
        lib = lib or "WORK"
        if not _NAME.match(lib) or not _MEMBER.match(member):
            raise KavError(f"{key!r} is not a data set name (member, or lib.member)")
        dataset = f"{lib.upper()}.{member.upper()}"
        if not isinstance(frame, pd.DataFrame):
            raise KavError(f"data set {dataset} must be a pandas DataFrame, not {type(frame).__name__}")
        if dataset in out:
            raise KavError(f"data set {dataset} is given twice")
        out[dataset] = (len(frame), _columns(dataset, frame))
    return out


def _columns(dataset: str, frame: pd.DataFrame) -> list[tuple]:
    widths = frame.attrs.get("kav_widths", {})
    if not isinstance(widths, Mapping):
        raise KavError(f"data set {dataset}: attrs['kav_widths'] must map column names to widths")
    unknown = [w for w in widths if w not in frame.columns]
    if unknown:
        raise KavError(f"data set {dataset}: attrs['kav_widths'] names {unknown[0]!r}, which is no column")
    columns = []
    for position, name in enumerate(frame.columns):
        if not isinstance(name, str):
            raise KavError(f"data set {dataset}: column {position + 1} is named {name!r}, not by a str")
        series = frame.iloc[:, position]
        dtype = series.dtype
        where = f"column {name!r} of data set {dataset}"
        if _is_numeric(dtype):
            if name in widths:
                raise KavError(f"{where} is numeric; attrs['kav_widths'] gives widths of text columns only")
            values = series.to_numpy(dtype="float64", na_value=np.nan)
            columns.append((name, False, np.ascontiguousarray(values), 0))
        elif _is_text(dtype):
            texts = []
            for row, v in enumerate(series.array):
                if isinstance(v, str):
                    texts.append(v)
                elif v is None or v is pd.NA or (isinstance(v, float) and math.isnan(v)):
                    texts.append("")
                else:
                    raise KavError(f"{where} holds {v!r} at row {row} (iloc); a text column holds "
                                   "str values and missing values only")
            width = widths.get(name, 0)
            if isinstance(width, bool) or not isinstance(width, (int, np.integer)) or \
                    (name in widths and not 1 <= width <= _MAX_WIDTH):
                raise KavError(f"{where}: its width {width!r} is not a whole number from 1 to {_MAX_WIDTH}")
            columns.append((name, True, texts, int(width)))
        else:
            raise KavError(f"{where} has dtype {dtype}, which kav does not read: numeric columns "
                           "(float, int, bool) and text columns (object of str, string) are read")
    return columns


def _is_numeric(dtype: Any) -> bool:
    api = pd.api.types
    return (api.is_numeric_dtype(dtype) and not api.is_complex_dtype(dtype)
            and not api.is_timedelta64_dtype(dtype) and not isinstance(dtype, pd.CategoricalDtype))


def _is_text(dtype: Any) -> bool:
    return dtype == object or isinstance(dtype, pd.StringDtype)


def _module_path() -> str:
    env = os.environ.get("KAV_MODULE")
    if env:
        return env
    here = Path(__file__).resolve().parent
    for candidate in (here.parent.parent / "liboxlkav.so",  # the build tree: build/python/kav
                      here / _kav.MODULE_FROM_PACKAGE / "liboxlkav.so"):  # the installation
        if candidate.is_file():
            return str(candidate)
    return str(here / _kav.MODULE_FROM_PACKAGE / "liboxlkav.so")


# --- the result --------------------------------------------------------------------

def _step_exit(step: Mapping[str, Any]) -> int:
    if step["host_failure"]:
        return 2
    return 0 if step["status"].rstrip() == "STATUS=" + _SUCCESS else 1


def _result(raw: Mapping[str, Any]) -> Result:
    steps = [Step(line=s["line"], status=_status(s["status"]), exit_status=_step_exit(s),
                  end_code=s["end_code"], errors=s["errors"], warnings=s["warnings"],
                  input_failed=s["input_failed"], out_of_memory=s["out_of_memory"])
             for s in raw["steps"]]
    outputs: dict[str, pd.DataFrame] = {}
    members = [member for _, member, _, _, _ in raw["outputs"]]
    for dataset, member, names, labels, values in raw["outputs"]:
        frame = pd.DataFrame(values, columns=list(names))
        frame.attrs["labels"] = dict(zip(names, labels))
        frame.attrs["data_set"] = dataset
        key = member if members.count(member) == 1 else dataset.lower()
        outputs[key] = frame
    return Result(exit_status=raw["exit_status"], steps=steps, log=list(raw["log"]), outputs=outputs)


def _status(value: str) -> str:
    value = value.rstrip()
    return value[len("STATUS="):] if value.startswith("STATUS=") else value
