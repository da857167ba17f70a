#!/usr/bin/env bash
# Builds the front end (embedded into the binary) and the native side.
#   scripts/build.sh [all]   everything: the application, the harness, tests, benchmarks
#   scripts/build.sh app     the application and what it runs only (scripts/run.sh)
#   scripts/build.sh package the application, then its Debian package in <build>/package/
# A build with nothing changed does no work: the front end is emitted again
# only when one of its inputs is newer than the last build of it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${OSKEL_BUILD_DIR:-build}"
build_type="${OSKEL_BUILD_TYPE:-RelWithDebInfo}"
what="${1:-all}"
case "$what" in
  all | app | package) ;;
  *) echo "usage: scripts/build.sh [all|app|package]" >&2; exit 2 ;;
esac

renderer_stale() {
  local stamp=out/.renderer-built
  [ -f "$stamp" ] && [ -f out/renderer/index.html ] || return 0
  [ -n "$(find renderer -path renderer/node_modules -prune -o -newer "$stamp" -type f -print -quit)" ] && return 0
  [ renderer/node_modules/.package-lock.json -nt "$stamp" ]
}

(
  cd renderer
  [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || npm ci --no-audit --no-fund
)
if renderer_stale; then
  # Stamped before building, so an input saved during the build counts as newer.
  mkdir -p out && touch out/.renderer-built.next
  (cd renderer && npm run build)
  mv out/.renderer-built.next out/.renderer-built
fi

# Configured once; ninja configures again by itself when a CMake file changes.
cached_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt" 2>/dev/null || true)
if [ ! -f "$build_dir/build.ninja" ] || [ "$cached_type" != "$build_type" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" >/dev/null
fi

case "$what" in
  all) ninja -C "$build_dir" ;;
  app) ninja -C "$build_dir" oskel_app ;;
  package)
    ninja -C "$build_dir" oskel_app
    (cd "$build_dir" && cpack -G DEB >/dev/null)
    ls "$build_dir"/package/oskel-desktop_*.deb
    ;;
esac
