#!/usr/bin/env bash
# Configures (once) and builds tarnu into build/. Extra arguments are ninja targets.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNU_BUILD_DIR:-$root/build}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${TARNU_BUILD_TYPE:-Debug}" ${TARNU_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$build" -- "$@"
