#!/usr/bin/env bash
# Configures (once) and builds tarnu into build/. Extra arguments are ninja targets. A build that
# had to configure first (a clean build) prints its wall and CPU time at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNU_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARNU_BUILD_TYPE:-Debug}" ${TARNU_CMAKE_ARGS:-} >/dev/null
  TIMEFORMAT="clean build: %R s wall, %U s user + %S s system CPU"
  time cmake --build "$build" -- "$@"
else
  cmake --build "$build" -- "$@"
fi
