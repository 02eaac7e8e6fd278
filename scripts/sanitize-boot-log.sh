#!/usr/bin/env bash
# The boot-log parser reads outside input: its tests, its tools' checks and its fuzz replay run
# again under AddressSanitizer and UndefinedBehaviorSanitizer, in a build folder of their own that
# builds only what they need (CI runs this after the main suite).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNU_SANITIZE_BUILD_DIR:-$root/build-asan-bootlog}"
only="qnl-error;qnl-runtime;qnl-wire;qnl-net;qnl-platform;foundation;proxy-utils;qnl-tcg;qnl-wbcl"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARNU_SANITIZE=ON "-DTARNU_ONLY=$only" >/dev/null
fi
cmake --build "$build" -- -j"${TARNU_JOBS:-4}" qnl_tcg_unit_tests qnl_wbcl_unit_tests fuzz_replay_wbcl_stream wbcl-gen wbcl-dump
cd "$build"
# An allocation sized from a damaged length field would pass 64 MiB and stop the run.
export ASAN_OPTIONS="max_allocation_size_mb=64:allocator_may_return_null=0"
ctest --output-on-failure -j"$(nproc)" -L 'qnl_tcg|qnl_wbcl'
ctest --output-on-failure -R '^fuzz\.wbcl_stream$'
