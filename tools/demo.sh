#!/usr/bin/env bash
# Runs the bundled example from a copy in the build directory and prints
# where its outputs are and the key figures of the plan.
set -euo pipefail
build=${1:-build}
top=$(cd "$(dirname "$0")/.." && pwd)
case "$build" in /*) ;; *) build="$top/$build" ;; esac
demo="$build/demo"
rm -rf "$demo"
mkdir -p "$demo/out"
cp "$top"/examples/promo/*.csv "$top"/examples/promo/program.kav "$demo/"
status=0
(cd "$demo" && "$build/kav" run program.kav --log out/kav.log --quiet) || status=$?
echo
echo "Bundled example: $demo/program.kav"
echo "Outputs:         $demo/out/ (the log is $demo/out/kav.log)"
python3 "$top/tools/summary.py" "$demo/out" || true
exit $status
