#!/usr/bin/env bash
# Installs what is needed, builds the application (not its tests), and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${OSKEL_BUILD_DIR:-build}"
# The package check runs again only when the package set may have changed.
deps_stamp="$build_dir/.deps-installed"
if [ ! -f "$deps_stamp" ] || [ scripts/install-deps.sh -nt "$deps_stamp" ] || [ /var/lib/dpkg/status -nt "$deps_stamp" ]; then
  scripts/install-deps.sh
  mkdir -p "$build_dir" && touch "$deps_stamp"
fi
scripts/build.sh app
exec "$build_dir/oskel"
