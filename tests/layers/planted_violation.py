#!/usr/bin/python3
"""tools/check-layers on a copy of module/ with planted includes against the
layering: an engine file that includes an output header (a sibling), a store
header that includes an engine header (a layer above) and an output file
that includes a host header. The check must fail and name each FILE:LINE;
the copy without the plants must pass."""
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                         os.path.join(os.path.dirname(__file__), "..", ".."))
CHECK = os.path.join(SOURCE, "tools", "check-layers")

PLANTS = [
    ("engine/search.cpp", '#include "output/writer.h"\n', "engine includes output/writer.h: a sibling layer"),
    ("store/ids.h", '#include "engine/engine.h"\n', "store includes engine/engine.h: a layer above it"),
    ("output/writer.cpp", '#include "host/runtime.h"\n', "nothing in module/ includes host/"),
]


def run(module_dir):
    return subprocess.run(["/usr/bin/python3", CHECK, module_dir], capture_output=True, text=True)


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="kav-layers-") as tmp:
        copy = os.path.join(tmp, "module")
        shutil.copytree(os.path.join(SOURCE, "module"), copy)
        clean = run(copy)
        if clean.returncode != 0:
            failures.append("the unchanged copy fails:\n" + clean.stdout + clean.stderr)
        for rel, line, _ in PLANTS:
            with open(os.path.join(copy, rel), "a") as f:
                f.write(line)
        planted = run(copy)
        if planted.returncode != 1:
            failures.append("the planted copy gives exit status %d, not 1:\n%s%s"
                            % (planted.returncode, planted.stdout, planted.stderr))
        for rel, _, reason in PLANTS:
            with open(os.path.join(copy, rel)) as f:
                number = sum(1 for _ in f)
            expected = "module/%s:%d: %s" % (rel, number, reason)
            if not any(l.startswith("module/%s:%d:" % (rel, number)) and reason in l
                       for l in planted.stdout.splitlines()):
                failures.append("no line %r in:\n%s" % (expected, planted.stdout))
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("check-layers fails on each planted include and names it")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
