#!/usr/bin/env bash
# Builds both targets and runs every test: unit tests on Linux and, under Wine, on Windows;
# end-to-end tests against the Linux program (also built with address, undefined-behaviour
# and thread checks) and against the Windows program under Wine; and, last, the parsers' fuzz
# targets for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

# Packages come first, while the network is still at hand.
if [ -z "${BARE_IN_NETNS:-}" ]; then
  scripts/setup.sh all
fi

# Port 3232 is fixed: run in a network namespace of our own when the machine allows it,
# so that nothing else listening on the port can disturb the tests.
if [ -z "${BARE_IN_NETNS:-}" ] && unshare -n true 2>/dev/null; then
  exec env BARE_IN_NETNS=1 unshare -n bash -c 'ip link set lo up; exec "$0" "$@"' "$0" "$@"
fi

jobs=$(nproc)

cmake --preset windows >/dev/null
cmake --build --preset windows -j"$jobs"
cmake --preset linux -DBARE_BUILD_TESTS=ON -DBARE_WINDOWS_BUILD_DIR="$PWD/build/windows" >/dev/null
cmake --build --preset linux -j"$jobs"
# The same Linux tests once more with address and undefined-behaviour checks.
cmake --preset linux-sanitize -DBARE_BUILD_TESTS=ON >/dev/null
cmake --build --preset linux-sanitize -j"$jobs"
# And with the thread checker, for the workers, the signal relay and the shared caches.
cmake --preset linux-thread -DBARE_BUILD_TESTS=ON >/dev/null
cmake --build --preset linux-thread -j"$jobs"
# The parsers alone, built with clang for libFuzzer.
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"

export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" LANG=C.UTF-8
unset DISPLAY
# One Wine server for the whole run; otherwise the first Wine process leaves helpers
# holding the output pipes of the test that started it. Its own output goes nowhere: when it
# is stopped at the end it lists what it still held, which would bury the test summaries.
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true' EXIT

ctest --test-dir build/linux-sanitize --output-on-failure -R '_linux$' "$@"
ctest --test-dir build/linux-thread --output-on-failure -R '_linux$' "$@"
ctest --test-dir build/linux --output-on-failure "$@"
# Each fuzz target reads its seeds and the inputs that once failed, then fuzzes for
# BARE_FUZZ_SECONDS (30); the targets run side by side, so this adds about half a minute.
ctest --test-dir build/fuzz --output-on-failure -j3 "$@"
