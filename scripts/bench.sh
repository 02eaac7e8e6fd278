#!/usr/bin/env bash
# Builds the benchmarks in release mode (build-bench/) and runs them; a name runs one benchmark
# executable only (its name with or without the "_bench" ending), extra arguments go to Google
# Benchmark.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export TARNU_BUILD_DIR="$root/build-bench" TARNU_BUILD_TYPE=Release TARNU_CMAKE_ARGS="-DTARNU_BENCH=ON"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" benchmarks
only="${1:-}"; [ $# -gt 0 ] && shift
for exe in "$TARNU_BUILD_DIR"/bench/*; do
  [ -f "$exe" ] && [ -x "$exe" ] || continue  # not the CMakeFiles folder
  name="$(basename "$exe")"
  if [ -n "$only" ] && [ "$name" != "$only" ] && [ "$name" != "${only}_bench" ]; then continue; fi
  echo "== $name"
  "$exe" "$@"
done
