#!/bin/sh
# Starts one window test program for CTest, which runs many of them side by
# side: on the display it was given from the test command's pool (CTest
# hands it over as CTEST_RESOURCE_GROUP_0_DISPLAYS="id:93,slots:1", the id
# being the display number), and, when the test command names a scratch
# folder in KV_TEST_SCRATCH, with a home, configuration, data, cache and
# runtime folder of its own, so that no two tests meet in the settings,
# the registry, the profiles or the sockets of the programs.  Without
# either (a program run by hand) it changes nothing.
case "${CTEST_RESOURCE_GROUP_0_DISPLAYS:-}" in
  id:*)
    id=${CTEST_RESOURCE_GROUP_0_DISPLAYS#id:}
    DISPLAY=:${id%%,*}
    export DISPLAY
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
