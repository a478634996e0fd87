#!/bin/sh
# Compiler launcher of the precompiled-header targets: runs the compile
# (through the compiler cache) and, when it writes a precompiled header
# X.gch, writes X.gch.sum, a checksum of it, in the same build step.
# With pch_external_checksum the compiler cache hashes that small file for
# every object that uses the header instead of the whole .gch (hundreds of
# megabytes, read once per object).  The old .sum goes before the compile
# starts, so no object is ever looked up against a stale one: without it
# the cache falls back to hashing the .gch itself.
out=
prev=
for arg; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
case $out in
  *.gch) ;;
  *) exec "$@" ;;
esac
rm -f "$out.sum" "$out.sum.tmp" || exit 1
"$@" || exit $?
sum=$(sha256sum <"$out") || exit 1
printf '%s\n' "$sum" >"$out.sum.tmp" && mv -f "$out.sum.tmp" "$out.sum"
