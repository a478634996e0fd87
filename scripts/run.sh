#!/usr/bin/env bash
# Installs what is needed, builds everything and starts the client.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
KV_SKIP_ACCOUNT=1 bash "$top/scripts/setup.sh"
bash "$top/scripts/build.sh" "$top/build" -DKV_TESTS=OFF
exec "$top/build/client/tarnwick" "$@"
