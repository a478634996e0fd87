#!/bin/sh
# kv_window_test.sh SETUP PROGRAM ARGS...: starts one window test program
# for CTest, which runs many of them side by side: on the display it was
# given from the test command's pool (CTest hands it over as
# CTEST_RESOURCE_GROUP_0_DISPLAYS="id:93,slots:1", the id being the
# display number), and, when the test command names a scratch folder in
# KV_TEST_SCRATCH, with a home, configuration, data, cache and runtime
# folder of its own, so that no two tests meet in the settings, the
# registry, the profiles or the sockets of the programs.  Without either
# (a program run by hand) it changes nothing.
#
# A display from the pool is made as a fresh one first, by SETUP
# (kv_display_setup, tests/fixtures): its own screen size, no client left
# by an earlier test but the window manager, no key or button down.  The
# program learns it runs on such a display from KV_POOL_DISPLAY_SETUP (the
# path of SETUP), and a test that asks for a display of its own of another
# size takes this one at that size (tests/fixtures/private_display.h).
setup=$1
shift
case "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" in
  id:*)
    id=${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:}
    DISPLAY=:${id%%,*}
    export DISPLAY
    "$setup" reset || exit 1
    KV_POOL_DISPLAY_SETUP=$setup
    export KV_POOL_DISPLAY_SETUP
    ;;
esac
if [ -d "${KV_TEST_SCRATCH:-}" ]; then
  home=$(mktemp -d "$KV_TEST_SCRATCH/test.XXXXXX") || exit 1
  mkdir -m 0700 "$home/.config" "$home/.local" "$home/.local/share" "$home/.cache" "$home/run" \
    || exit 1
  HOME=$home XDG_CONFIG_HOME=$home/.config XDG_DATA_HOME=$home/.local/share \
    XDG_CACHE_HOME=$home/.cache XDG_RUNTIME_DIR=$home/run
  export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
fi
exec "$@"
