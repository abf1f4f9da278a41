#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*.cpp) with clang and libFuzzer in
# build-fuzz/ and runs each for a bounded time on its own corpus.
#   FUZZ_SECONDS  time per target (default 30)
#   FUZZ_JOBS     build parallelism (default 8)
#   FUZZ_BUILD_DIR  build directory (default build-fuzz in the repository)
# Exits non-zero when a target crashes, leaks or hangs; the input that did it
# is kept under build-fuzz/artifacts/TARGET/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-"$top/build-fuzz"}
seconds=${FUZZ_SECONDS:-30}
jobs=${FUZZ_JOBS:-8}

"$top/tools/ensure-deps.sh" clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DKAV_FUZZ=ON -DKAV_BENCHMARKS=OFF >/dev/null

targets=()
for src in "$top"/fuzz/*.cpp; do
  [ -e "$src" ] || continue
  name=$(basename "$src" .cpp)
  targets+=("fuzz_${name#fuzz_}")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets in $top/fuzz" >&2
  exit 1
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

# A few well-formed inputs to start the CSV target from.
seed_csv() {
  local dir=$1
  [ -n "$(ls -A "$dir" 2>/dev/null)" ] && return 0
  printf 'item,loc,time,basefcst,discount\n1,2,3,10.5,\n1,2,4,.,0.1\n' >"$dir/ilt"
  printf 'name:char(4),v:num,t:char\r\n"a,b",1e3,"x""y"\r\nlonger,.,\r\n' >"$dir/declared"
  printf 'a\n""\n.\n\n"two\nlines"\n' >"$dir/quotes"
}

# The committed programs start the parser target.
seed_programs() {
  local dir=$1
  [ -n "$(ls -A "$dir" 2>/dev/null)" ] && return 0
  local n=0
  for f in "$top"/tests/programs/*.kav "$top"/examples/promo/program.kav; do
    [ -e "$f" ] || continue
    cp "$f" "$dir/program$n"
    n=$((n + 1))
  done
}

status=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  [ "$t" = fuzz_csv ] && seed_csv "$corpus"
  [ "$t" = fuzz_parser ] && seed_programs "$corpus"
  echo "fuzz: running $t for ${seconds}s"
  if ! "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$artifacts" -print_final_stats=1 "$corpus" 2>"$build/$t.log"; then
    tail -n 40 "$build/$t.log" >&2
    echo "fuzz: $t FAILED; the input is under $artifacts" >&2
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/$t.log" || true
  fi
done
exit $status
