#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures (once) and builds into DIR:
# everything, or only the targets named in KV_BUILD_TARGETS, with
# KV_BUILD_JOBS jobs (default: one per core).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
# One compiler cache for every checkout: paths are made relative to the
# checkout so that a clone in another folder hits what this one built.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$top}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/kelvarin-ccache}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-20G}
# The precompiled headers are made anew in each build tree: their time
# stamps and the macros defined before them must not keep the objects that
# use them from hitting (ccache's manual, "Precompiled headers").
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
# Each object that uses a precompiled header would have the cache read and
# hash the whole .gch; the build writes a checksum of it beside it
# (cmake/kv_pch_compile.sh), which the cache hashes instead.
export CCACHE_PCH_EXTSUM=${CCACHE_PCH_EXTSUM:-true}
mkdir -p "$CCACHE_DIR" 2>/dev/null || export CCACHE_DIR=$HOME/.cache/ccache
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S "$top" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for t in ${KV_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$dir" -j "${KV_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
