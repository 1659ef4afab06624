#!/usr/bin/env bash
# Checks the formatting, then builds and runs every test three ways: a normal build with
# warnings as errors (all tests), AddressSanitizer with UndefinedBehaviorSanitizer (all
# tests), ThreadSanitizer (the MIDI-layer tests).
# The tests start and stop their own private JACK server.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

run() { # name, ctest label filter, cmake options...
  local name=$1 label=$2; shift 2
  echo "=== $name build"
  cmake -S . -B "build-$name" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "build-$name" -j "$jobs"
  echo "=== $name tests"
  (cd "build-$name" && ctest --output-on-failure ${label:+-L "$label"})
}

echo "=== formatting"
tools/check-format.sh
run normal "" -DSONVEDRA_WERROR=ON
echo "=== install and package"
tools/check-install.sh build-normal
run asan "" -DSONVEDRA_ASAN=ON -DSONVEDRA_BENCH=OFF
run tsan midi -DSONVEDRA_TSAN=ON -DSONVEDRA_BENCH=OFF
echo "=== fuzzing"
tools/run-fuzz.sh 60
echo "=== all test runs passed"
