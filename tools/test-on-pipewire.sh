#!/usr/bin/env bash
# The JACK tests on PipeWire: every test named after JACK, in each test executable, with the
# private server of the tests being a PipeWire daemon (no hardware, its Dummy-Driver clocking the
# graph) and the processes on PipeWire's libjack, as `pw-jack` runs a program.
# Usage: tools/test-on-pipewire.sh [build folder, default build] [more ctest options]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
lib=
for d in /usr/lib/*/pipewire-0.3/jack /usr/lib64/pipewire-0.3/jack /usr/lib/pipewire-0.3/jack; do
    if [ -e "$d/libjack.so.0" ]; then lib=$d; break; fi
done
if [ -z "$lib" ]; then
    echo "PipeWire's libjack was not found: install pipewire pipewire-bin pipewire-jack" >&2
    exit 1
fi
command -v pipewire >/dev/null || { echo "pipewire is not installed" >&2; exit 1; }
export LD_LIBRARY_PATH=$lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
export SONVEDRA_JACK_SERVER=pipewire GTEST_FILTER='*Jack*'
# The ALSA tests are the guest's; the others run what their filter leaves.
exec ctest --test-dir "$dir" --output-on-failure -j3 -R '^(midi|app|ui)_tests$' "$@"
