#!/usr/bin/env bash
# The rest of CI's proof, after tools/run-tests.sh: the benchmarks built, the install and the
# Debian package checked, the ALSA sequencer tests in a guest, the build without JACK and its
# tests, the JACK tests on PipeWire, every test under AddressSanitizer with
# UndefinedBehaviorSanitizer, the MIDI-layer tests under ThreadSanitizer, and each fuzzer for a
# minute.
# Usage: tools/ci-extra.sh [fuzz seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stage.sh
start=$SECONDS
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"

stage "install CI dependencies" tools/install-deps.sh --ci
# The normal tree of tools/run-tests.sh, with the benchmarks too.
stage "benchmarks build" eval 'configure build-normal -DSONVEDRA_WERROR=ON && build build-normal'
stage "install and package" tools/check-install.sh build-normal
# The ALSA sequencer on a real kernel: a QEMU guest boots once and runs the tests labelled alsa
# and the program's checks on its ports (about 2 minutes on 2 cores).
stage "ALSA sequencer tests in a guest" tools/run-alsa-vm.sh build-normal
# Without JACK, so that nothing outside the JACK backend and its tests comes to need it; with
# RtMidi, off by default beside the ALSA backend, so that it keeps building.
stage "build without JACK" eval 'configure build-nojack -DSONVEDRA_WITH_JACK=OFF -DSONVEDRA_WITH_RTMIDI=ON -DSONVEDRA_WERROR=ON -DSONVEDRA_BENCH=OFF && build build-nojack sonvedra_tests'
stage "tests without JACK" ctest --test-dir build-nojack --output-on-failure
# The JACK tests again on PipeWire's libjack, each on a private PipeWire daemon (about 30 s).
stage "JACK tests on PipeWire" tools/test-on-pipewire.sh build-normal
stage "AddressSanitizer build" eval 'configure build-asan -DSONVEDRA_ASAN=ON -DSONVEDRA_BENCH=OFF && build build-asan sonvedra_tests'
stage "AddressSanitizer tests" ctest --test-dir build-asan --output-on-failure
stage "ThreadSanitizer build" eval 'configure build-tsan -DSONVEDRA_TSAN=ON -DSONVEDRA_BENCH=OFF && build build-tsan midi_tests'
stage "ThreadSanitizer tests" ctest --test-dir build-tsan --output-on-failure -L midi
stage "fuzzing" tools/run-fuzz.sh "${1:-60}"
echo "=== the rest of the proof passed in $((SECONDS - start)) s"
