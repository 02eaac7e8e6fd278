#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Extra arguments go to ctest
# (for example `-L unit` or `-R qnl_wire`).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNU_BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
