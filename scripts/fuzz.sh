#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time and prints one
# line per target: executions, corpus size and the outcome.
#   scripts/fuzz.sh BUILD_DIR SECONDS_PER_TARGET
# Seeds come from tests/fuzz/seeds/<name>.py; inputs that once crashed a target
# (tests/fuzz/regressions/<name>/) are run first, every time. A crash leaves its
# input in BUILD_DIR/fuzz-artifacts/<name>/ and fails the run.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
dir=${1:?build dir}
seconds=${2:?seconds per target}
jobs=$(nproc 2>/dev/null || echo 2)

targets=()
for exe in "$dir"/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] && targets+=("$exe")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets built in $dir/tests/fuzz" >&2
  exit 1
fi

run_one() { # run_one <exe>
  local exe=$1 name=${1##*/fuzz_}
  local corpus=$dir/fuzz-corpus/$name artifacts=$dir/fuzz-artifacts/$name
  local regressions=$root/tests/fuzz/regressions/$name logf=$dir/fuzz-logs/$name.log
  mkdir -p "$corpus" "$artifacts" "$dir/fuzz-logs" "$regressions"
  if [ -f "$root/tests/fuzz/seeds/$name.py" ]; then
    python3 "$root/tests/fuzz/seeds/$name.py" "$corpus"
  fi
  local status=0
  # New inputs go to the first directory only; the regressions stay as they are.
  # The time limit per input is wall-clock time: on a shared machine a unit that
  # needs a second of processor time can wait many seconds for it, so only an
  # input still running after 30 s counts as a hang.
  SDL_VIDEODRIVER=offscreen SDL_RENDER_DRIVER=software SDL_AUDIODRIVER=dummy ALSOFT_DRIVERS=null \
  ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1 \
    "$exe" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -print_final_stats=1 \
      -artifact_prefix="$artifacts/" "$corpus" "$regressions" >"$logf" 2>&1 || status=$?
  local execs
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logf" | grep -o '[0-9]*$' || echo 0)
  local size
  size=$(find "$corpus" -type f | wc -l)
  if [ "$status" -eq 0 ]; then
    printf 'fuzz %-20s %12s executions  corpus %6s  ok\n' "$name" "${execs:-0}" "$size"
  else
    printf 'fuzz %-20s %12s executions  corpus %6s  FAILED (status %s, see %s)\n' \
      "$name" "${execs:-0}" "$size" "$status" "$logf"
    grep -E 'ERROR: |SUMMARY: |Test unit written' "$logf" | head -5 | sed 's/^/    /'
    return 1
  fi
}

failed=0
running=0
pids=()
for exe in "${targets[@]}"; do
  run_one "$exe" &
  pids+=($!)
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
    running=$((running - 1))
  fi
done
for p in "${pids[@]}"; do
  wait "$p" || failed=1
done
exit "$failed"
