#!/usr/bin/env bash
# Runs BM_SlipToBeep several times in a row, quiet or busy, and prints one line
# per run (the machine's load first) and the set's spread (largest median over
# smallest). The figures of one sitting, comparable with each other:
#
#   tests/bench/slip_to_beep_series.sh build/tests/quibbet_bench 0 5          # quiet, all CPUs
#   tests/bench/slip_to_beep_series.sh build/tests/quibbet_bench 1 5          # one busy process per CPU
#   taskset -c 0,1 tests/bench/slip_to_beep_series.sh build/tests/quibbet_bench 0 5   # on 2 cores
#
# Each run's full output stays in $QB_SERIES_DIR (a new folder under /tmp unless set).
set -euo pipefail
bench=${1:?usage: slip_to_beep_series.sh BENCH_BINARY BUSY RUNS}
busy=${2:?busy: 0 or 1}
runs=${3:-5}
out=${QB_SERIES_DIR:-$(mktemp -d /tmp/slip-to-beep.XXXXXX)}
mkdir -p "$out"
counter() { grep -o " $1=[^ ]*" "$2" | head -n 1 | cut -d= -f2 || true; }
medians=()
echo "set busy=$busy on CPUs $(taskset -pc $$ | sed 's/.*: //') (nproc $(nproc)), outputs in $out"
for run in $(seq "$runs"); do
  log="$out/busy$busy-run$run.txt"
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  "$bench" --benchmark_filter="BM_SlipToBeep/slips:24/busy:$busy/" >"$log" 2>&1 || true
  if ! grep -q " median_ms=" "$log"; then
    echo "run $run load $load: no figure: $(grep -o "ERROR OCCURRED.*" "$log" || tail -n 1 "$log")"
    continue
  fi
  median=$(counter median_ms "$log")
  medians+=("$median")
  echo "run $run load $load: median $median p95 $(counter p95_ms "$log") missed $(counter missed "$log")" \
    "floor $(counter floor_ms "$log") recognition $(counter recognition_ms "$log")" \
    "overhead $(counter overhead_ms "$log") output $(counter output_ms "$log")" \
    "event_to_beep $(counter event_to_beep_ms "$log") capture_gap_max $(counter capture_gap_max_ms "$log")"
done
if [ ${#medians[@]} -gt 0 ]; then
  printf '%s\n' "${medians[@]}" | sed 's/k$/e3/' |
    awk '{v = $1 + 0; if (min == "" || v < min) min = v; if (v > max) max = v; s += v}
         END {printf "spread %.2f (largest median %.0f / smallest %.0f), mean of medians %.0f ms\n", max / min, max, min, s / NR}'
fi
