"""Shared set-up of the tests of the commands that read a finished run: where
kav and the sources are, scratch copies of the bundled example and of the
orange-juice case, and a run of kav."""
from __future__ import annotations

import csv
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

KAV = os.environ.get("KAV_EXE", "build/kav")
SOURCE = Path(os.environ.get("KAV_SOURCE_DIR", "."))
BINARY = Path(os.environ.get("KAV_BINARY_DIR", "build"))
SHARED = Path(os.environ.get("KAV_SHARED_DIR", str(SOURCE / ".." / "shared")))
OJ_DATA = SHARED / "data" / "orange-juice"


def kav(*args: str, cwd: Path, env: dict[str, str] | None = None,
        timeout: float = 600) -> subprocess.CompletedProcess[str]:
    e = dict(os.environ)
    if env:
        e.update(env)
    return subprocess.run([KAV, *args], cwd=cwd, env=e, capture_output=True, text=True,
                          timeout=timeout)


def scratch(name: str) -> Path:
    """An empty directory for one test, kept under the build tree for a look afterwards."""
    root = BINARY / "py-runs" / name
    shutil.rmtree(root, ignore_errors=True)
    root.mkdir(parents=True)
    return root


def promo_case(name: str) -> Path:
    """A copy of the bundled example, not yet run."""
    d = scratch(name)
    for f in (SOURCE / "examples" / "promo").iterdir():
        if f.suffix in (".csv", ".kav"):
            shutil.copy(f, d / f.name)
    (d / "out").mkdir()
    return d


def oj_case(name: str) -> Path | None:
    """The orange-juice case derived from the scanner data, not yet run; None without the data."""
    if not (OJ_DATA / "yx.csv").exists():
        return None
    d = scratch(name)
    subprocess.run(["/usr/bin/python3", str(SOURCE / "tools" / "oj-derive"), str(OJ_DATA),
                    str(d / "case")], check=True, capture_output=True, timeout=600)
    return d / "case"


def run_case(case: Path, *extra: str) -> subprocess.CompletedProcess[str]:
    r = kav("run", "program.kav", "--quiet", "--log", "out/kav.log", *extra, cwd=case)
    if r.returncode != 0:
        raise AssertionError(f"kav run failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r


def read_csv(path: Path) -> tuple[list[str], list[list[str]]]:
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    return rows[0], rows[1:]


def tree_snapshot(d: Path) -> dict[str, bytes]:
    return {str(p.relative_to(d)): p.read_bytes() for p in sorted(d.rglob("*")) if p.is_file()}


def temp_dir() -> tempfile.TemporaryDirectory[str]:
    return tempfile.TemporaryDirectory(prefix="kav-test-")
