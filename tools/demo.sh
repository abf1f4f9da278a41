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
echo "Bundled example: $demo/program.kav (see examples/promo/README.md)"
echo "Outputs:         $demo/out/"
echo "Log:             $demo/out/kav.log"
echo "Status:          $(grep -m1 -o 'STATUS=[A-Z_]*' "$demo/out/kav.log" || echo 'none')" \
     "(kav exit status $status)"
python3 "$top/tools/summary.py" "$demo/out" || true
exit $status
