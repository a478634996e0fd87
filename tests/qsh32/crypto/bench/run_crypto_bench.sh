#!/usr/bin/env bash
# run_crypto_bench.sh BUILD_DIR: runs crypto_bench and, for the same
# primitives, `openssl speed -seconds 1 -bytes 8192`, and prints one table:
# SSH name, our MB/s, OpenSSL's MB/s.
set -euo pipefail
build=${1:?usage: run_crypto_bench.sh BUILD_DIR}
bench=$build/tests/qsh32/crypto/bench/crypto_bench
[ -x "$bench" ] || cmake --build "$build" --target crypto_bench >/dev/null
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
"$bench" --benchmark_format=csv 2>/dev/null >"$ours"

# SSH name, then what `openssl speed` is asked for.
rows=(
  "aes128-cbc:-evp aes-128-cbc" "aes192-cbc:-evp aes-192-cbc" "aes256-cbc:-evp aes-256-cbc"
  "3des-cbc:-evp des-ede3-cbc" "blowfish-cbc:-evp bf-cbc" "cast128-cbc:-evp cast5-cbc"
  "arcfour:-evp rc4" "des-cbc:-evp des-cbc"
  "hmac-sha1:-hmac sha1" "hmac-sha1-96:-hmac sha1" "hmac-md5:-hmac md5" "hmac-md5-96:-hmac md5"
)
printf '%-14s %12s %12s\n' primitive 'ours MB/s' 'openssl MB/s'
for row in "${rows[@]}"; do
  name=${row%%:*}
  args=${row#*:}
  # csv: name,iterations,real_time,cpu_time,time_unit,bytes_per_second,...
  our_bps=$(awk -F, -v n="\"BM_Cipher/$name\"" -v m="\"BM_Mac/$name\"" \
            '$1==n || $1==m {print $6}' "$ours")
  # shellcheck disable=SC2086
  ssl_bps=$(openssl speed -provider legacy -provider default -seconds 1 -bytes 8192 -mr $args \
            2>/dev/null | awk -F: '/^\+F:/ {print $4}' | tail -1)
  awk -v n="$name" -v a="${our_bps:-0}" -v b="${ssl_bps:-0}" \
      'BEGIN {printf "%-14s %12.1f %12.1f\n", n, a / 1e6, b / 1e6}'
done
