#!/usr/bin/env bash
# Runs every libFuzzer target of a TAVRIK_FUZZ build for a bounded time,
# all side by side, each from a copy of its seed corpus and regression
# inputs (the committed corpus is never changed). Fails if any target finds
# a crash, a leak, a timeout or runs out of memory, and says where the
# input that did it is.
# Usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
source_dir=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-runs"
targets=(filter_fuzz y4m_reader_fuzz convert_fuzz container_fuzz)

rm -rf "$work"
declare -A pids
for target in "${targets[@]}"; do
  program="$build/fuzz/$target"
  if [ ! -x "$program" ]; then
    echo "error: $program is missing (configure with CC=clang CXX=clang++ -DTAVRIK_FUZZ=ON)" >&2
    exit 1
  fi
  mkdir -p "$work/$target/corpus"
  cp "$source_dir/corpus/$target"/* "$work/$target/corpus/"
  if [ -d "$source_dir/regressions/$target" ]; then
    cp "$source_dir/regressions/$target"/* "$work/$target/corpus/"
  fi
  "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target/" "$work/$target/corpus" >"$work/$target/log" 2>&1 &
  pids[$target]=$!
done

status=0
for target in "${targets[@]}"; do
  if wait "${pids[$target]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target/log" | grep -o '[0-9]*$' || echo '?')
    echo "$target: $runs inputs in ${seconds} s, no fault"
  else
    status=1
    echo "$target FAILED; the end of its log ($work/$target/log):"
    tail -n 40 "$work/$target/log"
    echo "the input that failed is in $work/$target/ (crash-*, leak-*, timeout-*, oom-*):"
    echo "fix the fault and add the input to fuzz/regressions/$target/"
  fi
done
exit $status
