#!/usr/bin/env bash
# fuzz_targets.sh TREE SECONDS JOBS FAILED: runs every fuzz target of TREE
# (a tree built with -DKV_FUZZ=ON), JOBS at a time, each on a copy of its
# seed corpus for SECONDS of its own CPU time, and names each target that
# failed (a crash, a sanitizer report, a leak) in the file FAILED, with
# its log.  Exits 1 when one failed.
#
# The budget is CPU time, not time on the clock, so that a target fuzzes
# as long when it runs beside other work at the idle class as on a machine
# of its own: when it has had its seconds it is asked to stop (SIGUSR1,
# libFuzzer's graceful end, which ends with status 0 unless a fault was
# found).  Its time on the clock is bounded too, should it never get them.
set -euo pipefail
tree=$1 seconds=$2 jobs=$3 failed=$4

fuzz_one() {
  local target=${1%%|*} corpus=${1#*|} work log pid used rc=0
  local budget=$((seconds * $(getconf CLK_TCK)))
  work=$(mktemp -d)
  log=$tree/$target.log
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$tree/tests/fuzz/$target" -max_total_time=$((seconds * 60)) -rss_limit_mb=2048 \
    -print_final_stats=0 "$work" >"$log" 2>&1 &
  pid=$!
  # Its state and its utime and stime: the 3rd, 14th and 15th fields of
  # /proc/PID/stat (the command in the 2nd has no spaces: the targets'
  # names have none).  A target that has ended stays a zombie until the
  # wait below.
  while used=$(awk '$3 != "Z" { print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null) &&
    [ -n "$used" ]; do
    if [ "$used" -ge "$budget" ]; then
      kill -USR1 "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.5
  done
  wait "$pid" || rc=$?
  rm -rf "$work"
  if [ "$rc" = 0 ]; then
    echo "-- $target"
    return 0
  fi
  printf 'fuzz target %s failed (status %s):\n%s\n' "$target" "$rc" "$(tail -50 "$log")"
  echo "$target (log: $log)" >>"$failed"
  return 1
}
export -f fuzz_one
export tree seconds failed
grep -v '^$' "$tree/fuzz-targets.txt" | xargs -d '\n' -n 1 -P "$jobs" bash -c 'fuzz_one "$1"' _
