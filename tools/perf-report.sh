#!/usr/bin/env bash
# Builds a Release tree and runs every benchmark in bench/, then writes docs/performance.md:
# the machine, each figure with its target and the command that gave it.
# Usage: tools/perf-report.sh [output, default docs/performance.md] [build folder]
# Without a build folder, a Release tree is built in build-rel. PERF_ONLY="bench_a bench_b"
# runs only those benches (the other rows are left out), for rows to be measured again alone.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/performance.md}
tree=${2:-}
export QT_QPA_PLATFORM=offscreen

if [ -z "$tree" ]; then
  tree=build-rel
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONVEDRA_TESTS=OFF >/dev/null
fi
cmake --build "$tree" -j "$(nproc)" >/dev/null
kind=$(grep -m1 '^CMAKE_BUILD_TYPE' "$tree/CMakeCache.txt" | cut -d= -f2)

# name | arguments | what it measures | target | display ("x": an X display under xvfb-run)
benches=(
  "bench_loopback_latency||loopback latency: a message sent on the loopback output to its notice on the UI thread|p50 < 100 us, p99 < 500 us"
  "bench_port_throughput||port throughput: loopback output to GetMidiEvent on the UI thread|"
  "bench_monitor_flood|10|monitor rate with no loss: a flood into MIDI In 1, whole window, log and time stamps on|10,000 msg/s at limit 10000"
  "bench_monitor_cpu|10 loopback 1000 10000|monitor processor use at 1,000 and 10,000 messages/s into MIDI In 1 from the loopback device, whole window, log on|at most 0.05 of a core at 1,000 msg/s"
  "bench_monitor_cpu|10 jack 1000 10000|monitor processor use at 1,000 and 10,000 messages/s into MIDI In 1 over JACK from another process, whole window, log on|at most 0.05 of a core at 1,000 msg/s"
  "bench_monitor_cpu|10 jack 1000 10000|the same on an X display (Xvfb), beside jack_midi_dump and the GTK peer monitor (gmidimonitor --jack) on the same feeder port in the same run|at most 0.05 of a core, or three times jack_midi_dump, at 1,000 msg/s|x"
  "bench_monitor_cpu|60 jack 100000|monitor at 100,000 messages/s for 60 s over JACK: losses to the ring and to the transport|none lost to the ring"
  "bench_midi_clock|30|MIDI clock at 480 BPM against its ideal grid, stamped where the bytes leave|mean period within 0.05 %, RMS jitter < 0.1 ms, worst lateness < 1 ms, < 5 % of a core"
  "bench_continuous_send|20|processor use while continuous sending waits 1000 ms between messages|< 2 % of a core"
  "bench_wait_precision||overshoot of WaitMs(1)|"
  "bench_bulk_pace|5|bulk pace: 1000 Control Change events at 1 ms through the bulk window|within 10 % of 1 s, < 10 % of a core"
  "bench_jack_loop_latency||loop round trip through a JACK cable (private server)|"
  "bench_startup||time from the process's start to a shown window, and to the end of the start-up|"
  # The integrity test (Outils > Test d'intégrité, sonvedra --integrity-test)
  "bench_integrity_rate|100000|integrity test at maximum through a JACK cable: the sustained clean rate|"
  "bench_integrity_pace|20|integrity test at a cable's rate through a JACK cable that does not pace: the rate against 3125 bytes/s|within 1 % of 3,125 bytes/s"
)

# The MIDI service under load and its memory: a section of its own, same columns.
service_benches=(
  "bench_echo_flood|60 100000 256|a flood of 100,000 numbered msg/s into MIDI In 1 for 60 s over JACK (256 frames), echo to MIDI Out, counted at a peer; a UI-thread timer meanwhile; then Quitter during the flood|none missing, twice or out of order unless counted by the program; timer >= 10 ticks every second; Quitter < 1 s"
  "bench_echo_flood|60 100000 256|the same on an X display (Xvfb)|none missing, twice or out of order, but for whole periods a server xrun skips; none lost to the ring|x"
  "bench_cable_pace||sending to a JACK port marked physical (a MIDI cable): a 10,000-message burst, and a bulk run's Stop|the send held at the cable's pace (no more than the 1024-byte burst allowance ahead of the wire); Stop heard within 100 ms"
  "bench_jack_memory||memory with a JACK server and three ports open: private and proportional (PSS), beside resident|private < 40 MB"
  "bench_jack_memory|loopback|memory with the loopback device alone|"
)

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')
{
  echo "# Performance"
  echo
  echo "Made by \`tools/perf-report.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC'): $kind build, Qt's offscreen"
  echo "platform. Machine: ${cpu:-unknown processor}, $(nproc) cores, $(free -g | awk '/^Mem:/{print $2}') GiB,"
  echo "$(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg) when the report began. The machine is"
  echo "shared, so timing figures are pessimistic; each line is one run."
  echo
  echo "| Measures | Figure | Target | Command |"
  echo "|---|---|---|---|"
} >"$out"

# run_bench <name> <display> <command shown> <command run...>: sets `figure` to the bench's
# output on one line, or to why there is none. A bench the tree leaves out (bench/left-out.txt,
# written at configure time) is not run, even if an old executable of it is still there.
run_bench() {
  local name=$1 display=$2 cmd=$3 exe=$tree/bench/$1 reason
  shift 3
  reason=$(awk -v n="$name" '$1 == n { $1 = ""; print substr($0, 2) }' \
    "$tree/bench/left-out.txt" 2>/dev/null || true)
  echo "=== $cmd" >&2
  if [ -n "$reason" ]; then
    figure="(not built: $reason)"
  elif [ ! -x "$exe" ]; then
    figure="(not built)"
  elif [ "$display" = x ] && ! command -v xvfb-run >/dev/null; then
    figure="(not run: xvfb-run is not installed)"
  elif ! figure=$("$@" 2>/dev/null | tr '\n' ' ' | sed 's/ *$//'); then
    figure="(failed: ${figure:-no output})"
  fi
  echo "  $figure" >&2
}

# wanted <name>: whether PERF_ONLY leaves that bench in.
wanted() {
  [ -z "${PERF_ONLY:-}" ] || [[ " $PERF_ONLY " == *" $1 "* ]]
}

run_benches() {
for entry in "$@"; do
  IFS='|' read -r name args what target display <<<"$entry"
  wanted "$name" || continue
  exe=$tree/bench/$name
  run=()
  cmd="QT_QPA_PLATFORM=offscreen $exe${args:+ $args}"
  if [ "$display" = x ]; then
    run=(env QT_QPA_PLATFORM=xcb xvfb-run -a)
    cmd="QT_QPA_PLATFORM=xcb xvfb-run -a $exe${args:+ $args}"
  fi
  run_bench "$name" "$display" "$cmd" "${run[@]}" "$exe" $args
  echo "| $what | ${figure//|/\\|} | ${target:-} | \`$cmd\` |" >>"$out"
done
}
run_benches "${benches[@]}"

{
  echo
  echo "## The MIDI service under load"
  echo
  echo "Losses are counted where they happen: missing, repeated or reordered messages at a JACK"
  echo "peer behind MIDI Out, against what the program itself reported (its input ring, the"
  echo "transport's losses and the server's xruns). Memory is given as this process's private"
  echo "memory and its proportional share (PSS): resident memory counts in full the server's"
  echo "shared graph, which libjack maps (and locks on a real-time server) in every client."
  echo
  echo "| Measures | Figure | Target | Command |"
  echo "|---|---|---|---|"
} >>"$out"
run_benches "${service_benches[@]}"
# The bulk sender's list of sent lines: the memory its bound allows, and what an event costs
# while it fills and once it is full.
{
  echo
  echo "## The bulk sender's list of sent lines"
  echo
  echo "| Measures | Figure | Command |"
  echo "|---|---|---|"
} >>"$out"
exe=$tree/bench/bench_bulk_memo
cmd="QT_QPA_PLATFORM=offscreen $exe"
wanted bench_bulk_memo && run_bench bench_bulk_memo "" "$cmd" "$exe" &&
echo "| heap held by Memo1 at 10,000 lines and when full; cost of an event while it fills and once full | ${figure//|/\\|} | \`$cmd\` |" >>"$out"
# Exactness beside the reference tools: each line holds the program's figure and the reference
# tool's, measured in the same run on the same private server.
exact=(
  "clock 30 idle|the MIDI clock at 480 BPM for 30 s, heard in frames at a JACK peer, the UI thread idle, beside jack_midi_clock -b 480 -B|at least the reference's share within a frame minus 1 point, p99 within 0.05 ms of the reference's, no two ticks in one frame, mean period error < 0.01 %"
  "clock 30 busy|the same, the UI thread blocked 20 ms in every 100 ms and a 1,000 msg/s flood logged|as above"
  "latency 1000|round trips through a JACK cable timed as the latency window times them, beside jack_midi_latency_test -s 1000 on the same cable|median and p99 within a frame (0.021 ms) of the reference, minimum at least one period, std within 0.02 ms of the reference"
  "bulk|the bulk sender heard at a JACK peer: 1000 Control Changes at 1 ms, 100 Notes at 20 ms|mean spacing within 1 % of the delay, interval std at most a frame, < 10 % of a core"
)
{
  echo
  echo "## Exactness on JACK beside the reference tools"
  echo
  echo "\`bench_jack_exactness\` starts its own jackd (dummy driver, 48 kHz, 256 frames a period) and"
  echo "dates every event by its frame in a libjack client of its own; the reference tools"
  echo "(\`jack_midi_clock\` from jack-midi-clock, \`jack_midi_latency_test\` from jackd2) run in the same"
  echo "run, on the same server. A dummy server's xruns disturb every client alike: judge beside"
  echo "the reference. One frame is 0.021 ms."
  echo
  echo "| Measures | Figures (program; reference) | Target | Command |"
  echo "|---|---|---|---|"
} >>"$out"
for entry in "${exact[@]}"; do
  wanted bench_jack_exactness || continue
  IFS='|' read -r args what target <<<"$entry"
  exe=$tree/bench/bench_jack_exactness
  cmd="QT_QPA_PLATFORM=offscreen $exe $args"
  run_bench bench_jack_exactness "" "$cmd" "$exe" $args
  echo "| $what | ${figure//|/\\|} | $target | \`$cmd\` |" >>"$out"
done

# The same on PipeWire: a private daemon clocked by its Dummy-Driver at 48 kHz and 256 frames,
# the bench and the reference tools on PipeWire's libjack (pw-jack), in the same run.
exact_pw=(
  "clock 30 idle|the MIDI clock at 480 BPM for 30 s heard in frames at a PipeWire peer, the UI thread idle, beside jack_midi_clock -b 480 -B under pw-jack|as on jackd2"
  "latency 1000|round trips through a cable on PipeWire timed as the latency window times them, beside jack_midi_latency_test -s 1000 under pw-jack on the same cable|as on jackd2"
)
{
  echo
  echo "## Exactness on PipeWire beside the reference tools"
  echo
  echo "\`SONVEDRA_JACK_SERVER=pipewire\` makes \`bench_jack_exactness\` start a private PipeWire"
  echo "daemon (no hardware, no session manager, its Dummy-Driver clocking the graph at 48 kHz and"
  echo "256 frames) instead of jackd; under \`pw-jack\` the bench, its peer and the reference tools"
  echo "run on PipeWire's libjack."
  echo
  echo "| Measures | Figures (program; reference) | Target | Command |"
  echo "|---|---|---|---|"
} >>"$out"
for entry in "${exact_pw[@]}"; do
  IFS='|' read -r args what target <<<"$entry"
  exe=$tree/bench/bench_jack_exactness
  cmd="QT_QPA_PLATFORM=offscreen SONVEDRA_JACK_SERVER=pipewire pw-jack $exe $args"
  if command -v pw-jack >/dev/null && command -v pipewire >/dev/null; then
    run_bench bench_jack_exactness "" "$cmd" env SONVEDRA_JACK_SERVER=pipewire pw-jack "$exe" $args
  else
    figure="(not run: PipeWire with pw-jack is not installed)"
  fi
  echo "| $what | ${figure//|/\\|} | $target | \`$cmd\` |" >>"$out"
done

# Figures kept from before a change, measured then with today's benchmark, for comparison.
if [ -f docs/performance-before.md ]; then
  echo >>"$out"
  cat docs/performance-before.md >>"$out"
fi
echo "wrote $out" >&2
