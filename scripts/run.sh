#!/usr/bin/env bash
# Builds the Linux program and starts it in the foreground (Ctrl+C stops it).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh linux
cmake --preset linux -DBARE_BUILD_TESTS=OFF >/dev/null
cmake --build --preset linux --target bare -j"$(nproc)" >/dev/null
exec build/linux/bare
