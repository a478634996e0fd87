#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: unit, peer
# and gui tests, the unit tests again under the sanitizers, and each fuzz
# target for a bounded time.  Runs as root (it creates the test account).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" != 0 ]; then exec sudo -E bash "$0" "$@"; fi
bash "$top/scripts/setup.sh"
out=${KV_BUILD_ROOT:-$top/build-test}
cores=$(nproc)
fuzz_seconds=${KV_FUZZ_SECONDS:-20}
fail=0
# Each stage's heading says when it starts, in seconds since the start.
# The stages and what failed in them are also noted for the summary that
# ends the output (printed however the run ends): a log printed only in
# its last lines must still name what failed.
notes=$(mktemp -d /tmp/kvtest-notes.XXXXXX)
stage_names=() stage_starts=()
stage() {
  echo "== $* (at ${SECONDS}s)"
  stage_names+=("$*") stage_starts+=("$SECONDS")
}
# run_ctest DIR ARGS...: ctest in DIR.  Every test runs once: a test that
# fails fails the run.  A test is a whole program; the names of the failed
# ones, the cases that failed in each and why are kept for the summary.
# (LastTestsFailed.log is only written when a test fails, and the last run
# in a tree overwrites it: it is removed before and read after.)
run_ctest() {
  local dir=$1 rc=0 i=$((${#stage_names[@]} - 1)) failed
  shift
  failed=$dir/Testing/Temporary/LastTestsFailed.log
  rm -f "$failed"
  (cd "$dir" && "$@") || rc=$?
  : >"$notes/$i.failed"
  [ ! -s "$failed" ] || sed 's/^[0-9]*://' "$failed" >"$notes/$i.failed"
  # Each run of a test in LastTest.log has its output between "Output:"
  # and "<end of output>", then its verdict.  Of each failed run keep what
  # says why, briefly (the log is often shown by its last lines only): the
  # lines that report a failure with the three after each, at most 10
  # lines, or, when there is no such line (a crash, a time-out), the last
  # 6; then the cases the program names as failed.
  awk '
    /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
    /^Output:$/ { keep = 1; count = 0; getline; next }
    /^<end of output>$/ {
      keep = 0; verdict = 1
      brief = ""; shown = 0; after = 0; cases = ""
      for (k = 1; k <= count && shown < 10; k++) {
        if (line[k] ~ /Failure$|ERROR: AddressSanitizer|runtime error:|Check failed/) after = 4
        if (after > 0) { brief = brief line[k] "\n"; shown++; after-- }
      }
      if (shown == 0)
        for (k = (count > 6 ? count - 5 : 1); k <= count; k++) brief = brief line[k] "\n"
      # The list at the end of the output of a program: "[  FAILED  ] Suite.Case".
      for (k = 1; k <= count; k++)
        if (line[k] ~ /^\[  FAILED  \] [^ ]+$/ && !(line[k] in listed)) {
          listed[line[k]] = 1; cases = cases "   " line[k] "\n"
        }
      delete listed
      next
    }
    verdict && /^Test (Passed|Failed)/ {
      verdict = 0
      if ($0 !~ /^Test Passed/) printf "---- %s\n%s%s", name, brief, cases
      next
    }
    keep { line[++count] = $0 }
  ' "$dir/Testing/Temporary/LastTest.log" >"$notes/$i.output" 2>/dev/null || true
  [ "$rc" != 0 ] || return 0
  [ -s "$notes/$i.failed" ] ||
    echo "(ctest failed with status $rc without naming a failed test)" >"$notes/$i.failed"
  return "$rc"
}
summary() {
  local status=$? i end n
  set +e
  echo
  echo "== summary: seconds per stage"
  for i in "${!stage_names[@]}"; do
    end=${stage_starts[$((i + 1))]:-$SECONDS}
    printf '%6ss  %s\n' "$((end - stage_starts[i]))" "${stage_names[i]}"
  done
  for i in "${!stage_names[@]}"; do
    [ -s "$notes/$i.failed" ] || continue
    n=$(wc -l <"$notes/$i.failed")
    echo "-- failed in \"${stage_names[i]}\" ($n):"
    [ ! -s "$notes/$i.output" ] || cat "$notes/$i.output"
    sed 's/^/   FAILED /' "$notes/$i.failed"
  done
  rm -rf "$notes"
  if [ "$status" = 0 ]; then echo "== all tests passed (${SECONDS}s)"
  else echo "== FAILED (status $status, ${SECONDS}s)"; fi
}

# Tests mostly wait (for a server, a window, a timer), so CTest runs two
# per core.  The window tests run on private X servers, each with a window
# manager on it, so that focus, stacking and transient windows behave as a
# user meets them: one display per test slot (at least 2, at most 8),
# handed to the window tests by CTest as a resource, so that as many run
# side by side.  Before each window test the launcher makes its display as
# a fresh one (cmake/kv_window_test.sh), and a test that asks for a
# display of its own takes that one (tests/fixtures/private_display.h)
# rather than starting another server and window manager.  Each window
# test also gets a home folder of its own under the scratch folder.
test_jobs=$((2 * cores))
displays=$test_jobs
[ "$displays" -ge 2 ] || displays=2
[ "$displays" -le 8 ] || displays=8
scratch=$(mktemp -d /tmp/kvtest-homes.XXXXXX)
trap 'summary; stop_background_builds; stop_displays; rm -rf "$scratch"' EXIT
. "$top/scripts/display.sh"
start_display_pool "$displays" "$scratch/displays.json" || exit 1
ctest_on_pool() { KV_TEST_SCRATCH=$scratch ctest --resource-spec-file "$scratch/displays.json" "$@"; }

# The tests of the main tree mostly wait (for a server, a window, a
# timer), so the sanitizer and fuzz trees are built meanwhile, on what the
# tests leave of the cores: at the idle scheduling class, so that a test
# never waits for a build.  Each build runs in a session of its own
# (stopped with the run however it ends) and writes its output to a log;
# the stage that needs a tree waits for its build and prints that log,
# then how long the build took, which its line in the summary also says;
# the stage's own time is what was left to wait.
declare -A build_pids
background_build() {
  local name=$1
  shift
  mkdir -p "$out"
  # setsid -w: the status is the build's even where setsid has to fork.
  setsid -w bash -c 'SECONDS=0 rc=0; "$@" >"$0.log" 2>&1 </dev/null || rc=$?; echo $SECONDS >"$0.took"; exit $rc' \
    "$out/$name-build" chrt -i 0 nice -n 19 "$@" &
  build_pids[$name]=$!
}
# wait_for_build NAME TREE: ends the run, as a failed build in the
# foreground would, when NAME's build failed.
wait_for_build() {
  local name=$1 tree=$2 rc=0 i=$((${#stage_names[@]} - 1)) took
  wait "${build_pids[$name]}" || rc=$?
  unset "build_pids[$name]"
  took=$(cat "$out/$name-build.took" 2>/dev/null || echo '?')
  cat "$out/$name-build.log"
  stage_names[i]+=" (built beside the tests in ${took}s)"
  echo "-- the build ended with status $rc after ${took}s"
  [ "$rc" != 0 ] || return 0
  echo "$tree (log: $out/$name-build.log)" >"$notes/$i.failed"
  exit "$rc"
}
stop_background_builds() {
  local pid
  for pid in "${build_pids[@]}"; do kill -- "-$pid" 2>/dev/null || true; done
}

# Every tree builds free of warnings: here each one is an error.
stage build
bash "$top/scripts/build.sh" "$out/main" -DKV_WERROR=ON -DKV_LINE_TABLES=ON
background_build asan env KV_BUILD_TARGETS="kv_unit_tests kv_asan_window_tests kv_asan_peer_tests" \
  bash "$top/scripts/build.sh" "$out/asan" -DKV_SANITIZE=ON -DKV_WERROR=ON -DKV_LINE_TABLES=ON
background_build fuzz env CC=clang CXX=clang++ \
  bash "$top/scripts/build.sh" "$out/fuzz" -DKV_FUZZ=ON -DKV_GUI=OFF -DKV_WERROR=ON -DKV_LINE_TABLES=ON
stage "unit, peer and gui tests"
run_ctest "$out/main" ctest_on_pool -j "$test_jobs" --output-on-failure --no-tests=error || fail=1

stage "build under AddressSanitizer and UndefinedBehaviorSanitizer"
wait_for_build asan "$out/asan"
stage "unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest "$out/asan" ctest -j "$test_jobs" -L unit --output-on-failure --no-tests=error || fail=1
# The copy driver's peer tests (the only peer tests built there): the
# driver's runs through a login and against a local server, leaks counted.
stage "copy driver peer tests under AddressSanitizer and UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest "$out/asan" ctest -j "$test_jobs" -L peer -R '^client_filecopy_kv_copy_driver_peer_test$' --output-on-failure \
  --no-tests=error || fail=1
# The few window test programs built there (every program of the tree is
# registered, but only these are built), on the pool.  The toolkit's
# libraries keep their caches until the process ends, so leaks are not
# counted for them.
stage "window tests under AddressSanitizer and UndefinedBehaviorSanitizer"
asan_window_tests=$(cd "$out/asan" && find tests -type f -perm -u+x -name '*_gui_test' -printf '%f\n' |
  sort | paste -sd '|')
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  run_ctest "$out/asan" ctest_on_pool -j "$test_jobs" -L gui -R "^(${asan_window_tests:-none})\$" \
  --output-on-failure --no-tests=error || fail=1

stage "build of the fuzz targets"
wait_for_build fuzz "$out/fuzz"
stage "fuzz targets, ${fuzz_seconds}s each, $cores at a time"
# One target: its own copy of its corpus and its own log, printed when it
# fails.  Runs in a shell of its own, side by side with the others.
fuzz_one() {
  local target=${1%%|*} corpus=${1#*|} work log
  work=$(mktemp -d)
  log=$out/fuzz/$target.log
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  if UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
       "$out/fuzz/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
       -print_final_stats=0 "$work" >"$log" 2>&1; then
    echo "-- $target"
  else
    printf 'fuzz target %s failed:\n%s\n' "$target" "$(tail -50 "$log")"
    echo "$target (log: $log)" >>"$fuzz_failed"
    rm -rf "$work"
    return 1
  fi
  rm -rf "$work"
}
export -f fuzz_one
fuzz_failed=$notes/$((${#stage_names[@]} - 1)).failed
export out fuzz_seconds fuzz_failed
grep -v '^$' "$out/fuzz/fuzz-targets.txt" | xargs -d '\n' -n 1 -P "$cores" bash -c 'fuzz_one "$1"' _ \
  || fail=1

[ $fail = 0 ] && stage "all tests passed" || stage FAILURES
exit $fail
