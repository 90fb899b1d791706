#!/usr/bin/env bash
# Runs every test: the backend (GoogleTest through CTest, with a private
# Secret Service and the window under Xvfb), then the front end's unit
# tests and its browser tests against serve mode, then the backend tests
# once more built with AddressSanitizer and UndefinedBehaviorSanitizer and
# once with ThreadSanitizer (run-sanitizers.sh, in the folders beside, e.g.
# build-asan and build-asan-tsan). They are built after the page's tests,
# not beside them: the browser tests' waits are bounded, and a build beside
# them made them miss those bounds. While working, PW_SKIP_SANITIZERS=1 leaves
# that last step out.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=$(realpath "${1:-build}")

# Every test process gets a fresh home, Berlin time and, where the machine
# has it, a German locale (it catches locale-dependent number formatting).
TEST_HOME=$(mktemp -d)
trap 'rm -rf "$TEST_HOME"' EXIT
export HOME="$TEST_HOME" XDG_DATA_HOME="$TEST_HOME/data" XDG_CONFIG_HOME="$TEST_HOME/config"
export XDG_CACHE_HOME="$TEST_HOME/cache" TZ=Europe/Berlin
if locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then export LANG=de_DE.UTF-8; fi
unset DISPLAY WAYLAND_DISPLAY

(cd "$BUILD_DIR" && ctest --output-on-failure --timeout 600)

cd ui
npm test
# Inside a private keyring: the shipping tests store the Sendcloud key there.
# One test file at a time (see ui/package.json): each starts the program and a
# browser, and the pack station's checks of beeps and flashes are timed.
PARCELWREN_BIN="$BUILD_DIR/parcelwren" ../tests/with_keyring.sh npm run e2e
cd ..

if [[ "${PW_SKIP_SANITIZERS:-}" != 1 ]]; then
  ./scripts/run-sanitizers.sh "$BUILD_DIR-asan"
fi
