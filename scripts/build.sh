#!/usr/bin/env bash
# Builds the front end (embedded into the binary) and the native side.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${OSKEL_BUILD_DIR:-build}"

(cd renderer && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund; } && npm run build)
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="${OSKEL_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
ninja -C "$build_dir"
