#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: unit, peer
# and gui tests, the unit tests again under the sanitizers, and each fuzz
# target for a bounded time.  Runs as root (it creates the test account).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" != 0 ]; then exec sudo -E bash "$0" "$@"; fi
bash "$top/scripts/setup.sh"
out=${KV_BUILD_ROOT:-$top/build-test}
jobs=$(nproc)
fuzz_seconds=${KV_FUZZ_SECONDS:-20}
fail=0

# A private X server for the gui tests, with a window manager on it, so
# that focus, stacking and transient windows behave as a user meets them.
xvfb_pid=
wm_pid=
trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true' EXIT
. "$top/scripts/display.sh"
start_display $((90 + RANDOM % 100)) || exit 1

echo "== build"
bash "$top/scripts/build.sh" "$out/main"
echo "== unit, peer and gui tests"
(cd "$out/main" && ctest -j "$jobs" --output-on-failure --no-tests=error) || fail=1

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
KV_BUILD_TARGETS="kv_unit_tests kv_asan_window_tests" \
  bash "$top/scripts/build.sh" "$out/asan" -DKV_SANITIZE=ON
(cd "$out/asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j "$jobs" -L unit --output-on-failure --no-tests=error) || fail=1
# The few window tests built there (the only gui-labelled ones in that tree),
# on this display.  The toolkit's libraries keep their caches until the
# process ends, so leaks are not counted for them.
echo "== window tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(cd "$out/asan" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -L gui --output-on-failure --no-tests=error) || fail=1

echo "== fuzz targets, ${fuzz_seconds}s each"
CC=clang CXX=clang++ bash "$top/scripts/build.sh" "$out/fuzz" -DKV_FUZZ=ON -DKV_GUI=OFF
while IFS='|' read -r target corpus; do
  [ -n "$target" ] || continue
  work=$(mktemp -d)
  cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "-- $target"
  "$out/fuzz/tests/fuzz/$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
      -print_final_stats=0 "$work" >"$out/fuzz/$target.log" 2>&1 \
    || { echo "fuzz target $target failed:"; tail -50 "$out/fuzz/$target.log"; fail=1; }
  rm -rf "$work"
done < "$out/fuzz/fuzz-targets.txt"

[ $fail = 0 ] && echo "== all tests passed" || echo "== FAILURES"
exit $fail
