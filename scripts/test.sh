#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, then builds and runs every test:
#   build/       the product build (Release) with all unit, module and window tests;
#   build-asan/  the whole plug-in (engine, effects, processor, window) under
#                address+undefined sanitizers (clang),
#                with the fuzz targets, each fuzzed for a bounded time;
#   build-tsan/  the whole plug-in under the thread sanitizer, running the
#                threaded tests, every processor test and the host tests;
#                suppressions for framework code only are in tests/sanitizers/.
# One ctest run over the three trees ends the script, so its closing line is the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

jobs=$(nproc)
root=$(pwd)

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DOSTREL_SANITIZE=address,undefined -DOSTREL_FUZZ=ON \
  -DOSTREL_TEST_PREFIX=asan. >/dev/null
cmake --build build-asan -j"$jobs"
echo "test.sh: build-asan ready after ${SECONDS} s"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOSTREL_SANITIZE=thread \
  -DOSTREL_TEST_PREFIX=tsan. -DOSTREL_TEST_FILTER='*Thread*:*Stream*:*Concurren*:Processor*' >/dev/null
cmake --build build-tsan -j"$jobs"
echo "test.sh: build-tsan ready after ${SECONDS} s"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release \
  -DOSTREL_EXTRA_TEST_TREES="$root/build-asan;$root/build-tsan" >/dev/null
cmake --build build -j"$jobs"
echo "test.sh: build ready after ${SECONDS} s"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/sanitizers/ubsan.supp"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"

runner=()
if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null; then
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24")
fi
"${runner[@]}" ctest --test-dir build --output-on-failure -j"$jobs" --timeout 900
