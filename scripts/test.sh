#!/usr/bin/env bash
# Runs every test: native unit and integration tests (ctest), the stand-in
# engine's tests, the front end's unit tests, the built page against the real
# native commands in headless Chromium and in WebKitGTK (the window's engine),
# and the real window under Xvfb.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/install-deps.sh || exit 1
scripts/build.sh || exit 1

export OSKEL_BUILD_DIR="$root/${OSKEL_BUILD_DIR:-build}"
export OSKEL_TEST_OUTPUT="$root/test-output"
mkdir -p "$OSKEL_TEST_OUTPUT"

# One virtual display for every window test.
display=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null' EXIT
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.05; done
export OSKEL_E2E_DISPLAY="$display" DISPLAY="$display"

failed=()
suite() {
  local name=$1
  shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

# A private session bus, as a desktop session has (trash, file manager).
run_suites() {
  suite "native unit and integration (ctest)" ctest --test-dir "$OSKEL_BUILD_DIR" --output-on-failure -j"$(nproc)" --timeout 300
  suite "stand-in engine" python3 -m unittest discover -s engine/tests
  suite "front end unit (vitest)" bash -c "cd renderer && npm test --silent"
  suite "room server" node --test tests/room-server/room-server.test.mjs
  if [ -f tests/e2e/web/run.mjs ]; then
    suite "front end in headless Chromium" node tests/e2e/web/run.mjs --engine=chromium
    suite "front end in WebKitGTK" node tests/e2e/web/run.mjs --no-build --engine=webkit
  fi
  suite "application window under Xvfb" /usr/bin/python3 -m unittest discover -s tests/e2e/native -t tests/e2e/native -p "test_*.py"
  if ((${#failed[@]})); then
    echo "FAILED suites: ${failed[*]}"
    return 1
  fi
  echo "All test suites passed."
}
export -f suite run_suites
dbus-run-session -- bash -c 'failed=(); run_suites'
