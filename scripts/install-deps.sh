#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking tarnu needs.
# Idempotent: packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git mold
  # libraries
  libssl-dev libsqlite3-dev libtss2-dev libboost1.81-dev libtomlplusplus-dev
  libyaml-cpp-dev libyara-dev libre2-dev zlib1g-dev libicu-dev libfmt-dev
  # tests and test peers
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  swtpm swtpm-tools tpm2-tools tpm2-abrmd pebble scep
  libtss2-tcti-tabrmd0 dbus-daemon
  python3 python3-cryptography nodejs openssl sqlite3 procps
  # fuzzing (scripts/fuzz.sh): clang and its libFuzzer and sanitizer runtimes
  clang-16 libclang-rt-16-dev
  # benchmarks
  wrk nginx-light yara hyperfine libboost-json1.81-dev
)

# One dpkg query for all of them (a query per package made every run of scripts/run.sh slow).
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq >/dev/null
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
