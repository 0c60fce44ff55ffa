#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when they are missing.
# Usage: scripts/setup.sh [linux|all]   (all adds the Windows cross compiler, Wine, the tools
# that give the tests a network namespace of their own, clang with the libFuzzer runtime, and
# the system's zone files)
set -euo pipefail
want=(g++ cmake make libasio-dev googletest)
if [ "${1:-linux}" = all ]; then
  # clang alone does not bring the fuzzer runtime: libclang-rt-14-dev holds libclang_rt.fuzzer.
  want+=(g++-mingw-w64-x86-64-posix wine64 wine iproute2 clang libclang-rt-14-dev)
  # The tests run the program in a zone read from the system's zone files.
  want+=(tzdata)
fi
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
