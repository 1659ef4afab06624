#!/usr/bin/env bash
# The everyday check: installs what testing needs, checks the formatting, builds the program and
# every test with warnings as errors, and runs every test. The MIDI tests start and stop their
# own private JACK server. The build tree (build-normal) is kept, so a second run builds only
# what changed.
# The rest of CI's proof (sanitizers, benchmarks, package, fuzzers) is tools/ci-extra.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/stage.sh
start=$SECONDS

stage "install test dependencies" tools/install-deps.sh --test
stage "formatting" tools/check-format.sh
stage "normal build" eval 'configure build-normal -DSONVEDRA_WERROR=ON && build build-normal sonvedra_tests'
stage "normal tests" ctest --test-dir build-normal --output-on-failure
echo "=== every test passed in $((SECONDS - start)) s"
