#!/usr/bin/env bash
# Runs the speed and memory benchmarks of a build tree and prints every row of
# the performance table beside its goal:  bench/perf_table.sh [build-dir]
# A row whose benchmark is missing from the tree (or fails) reads "not measured".
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-build}" && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

# The processor and memory benchmarks start the framework's GUI side: without a
# display they run under Xvfb, as the tests do.
runner=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi

run() {
  local name=$1
  shift
  local exe="$build/bench/$name"
  [ -x "$exe" ] || return 0
  echo "perf_table: running $name" >&2
  "${runner[@]}" "$exe" --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >"$out/$name.log" 2>&1 \
    || echo "perf_table: $name failed (its log: $(tail -n 1 "$out/$name.log"))" >&2
}

run processorbench
run convolutionbench --benchmark_filter='^Cabinet'
run effectsbench --benchmark_filter='^TwoCabinetConvolvers'
# The voice rows are a few nanoseconds each: five runs, of which the table takes the fastest.
run voicebench --benchmark_filter='^Voice/' --benchmark_repetitions=5
run memorybench --benchmark_filter='^InstanceMemory'

python3 "$here/perf_table.py" "$out"
