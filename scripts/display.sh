# Sourced by the test and benchmark scripts.
#
# start_display N starts a private X server on display :N (or the next
# free one) with a window manager on it, exports DISPLAY and adds the
# server and the window manager to display_pids.  It fails when the
# window manager does not come up.
#
# start_display_pool N SPEC starts N such displays and writes SPEC, a CTest
# resource file with one "displays" resource of one slot per
# display (its id is the display number), so that `ctest
# --resource-spec-file SPEC` gives every window test a display of its own.
# DISPLAY is left on the first display, for the tests outside the pool.
#
# stop_displays stops every server and window manager started here.
display_pids=()

start_display() {
  local n=$1
  while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
  # -noreset: the server would start over when its last client leaves (the
  # probe below), refusing the window manager if it came just then.
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  display_pids+=($!)
  export DISPLAY=:$n
  for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
  openbox >/dev/null 2>&1 &
  display_pids+=($!)
  # The window manager is up once it names itself on the root window.
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
    sleep 0.1
  done
  echo "openbox did not start on $DISPLAY" >&2
  return 1
}

start_display_pool() {
  local count=$1 spec=$2 n=$((90 + RANDOM % 50)) ids=() first=
  for _ in $(seq "$count"); do
    start_display "$n" || return 1
    ids+=("${DISPLAY#:}")
    [ -n "$first" ] || first=$DISPLAY
    n=$((${DISPLAY#:} + 1))
  done
  export DISPLAY=$first
  {
    printf '{"version": {"major": 1, "minor": 0}, "local": [{"displays": ['
    local sep=
    for id in "${ids[@]}"; do printf '%s{"id": "%s", "slots": 1}' "$sep" "$id"; sep=', '; done
    printf ']}]}\n'
  } >"$spec"
  echo "displays: ${ids[*]/#/:}"
}

stop_displays() {
  [ ${#display_pids[@]} -gt 0 ] || return 0
  kill "${display_pids[@]}" 2>/dev/null || true
  wait "${display_pids[@]}" 2>/dev/null || true
  display_pids=()
}
