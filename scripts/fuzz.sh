#!/usr/bin/env bash
# Runs the libFuzzer targets of fuzz/ under AddressSanitizer and UndefinedBehaviorSanitizer, built
# with clang into build-fuzz/.
#
#   scripts/fuzz.sh                  every target, 60 seconds each
#   scripts/fuzz.sh url 600          one target for ten minutes
#   scripts/fuzz.sh --list           the target names
#
# Each target starts from its committed seeds (fuzz/corpus/<name>/) and keeps what it finds in
# build-fuzz/corpus/<name>/; crashing inputs are written to build-fuzz/crashes/. A crash found by
# hand becomes a committed seed with the fix. The test suite replays the committed seeds of every
# target on each run (ctest -L fuzz).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNU_FUZZ_BUILD_DIR:-$root/build-fuzz}"
cc="${TARNU_FUZZ_CC:-clang-16}"
cxx="${TARNU_FUZZ_CXX:-clang++-16}"

targets=()
for f in "$root"/fuzz/*.cpp; do
  name="$(basename "$f" .cpp)"
  [ "$name" = replay_main ] || targets+=("$name")
done

if [ "${1:-}" = "--list" ]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
chosen=("${targets[@]}")
if [ $# -ge 1 ] && [ "$1" != all ]; then chosen=("$1"); fi
seconds="${2:-60}"

"$root/scripts/install-deps.sh"
if [ ! -f "$build/build.ninja" ]; then
  # Every library is configured, no test; ninja builds only what the chosen targets link.
  CC="$cc" CXX="$cxx" cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNU_FUZZ=ON \
    >/dev/null
fi
cmake --build "$build" -- -j"${TARNU_FUZZ_JOBS:-6}" $(printf 'fuzz_%s ' "${chosen[@]}")

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSS2_LOG="${TSS2_LOG:-all+NONE}"
mkdir -p "$build/crashes"
status=0
for name in "${chosen[@]}"; do
  found="$build/corpus/$name"
  mkdir -p "$found"
  echo "== $name ($seconds s)" >&2
  if ! "$build/fuzz/fuzz_$name" "$found" "$root/fuzz/corpus/$name" -max_total_time="$seconds" -max_len=65536 \
      -artifact_prefix="$build/crashes/$name-" -print_final_stats=1; then
    status=1
  fi
done
exit $status
