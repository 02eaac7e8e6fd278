#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking tarnu needs.
# Idempotent: packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake ninja-build ccache pkg-config git
  # libraries
  libssl-dev libsqlite3-dev libtss2-dev libboost1.81-dev libtomlplusplus-dev
  libyaml-cpp-dev libyara-dev libre2-dev zlib1g-dev libicu-dev libfmt-dev
  # tests and test peers
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  swtpm swtpm-tools tpm2-tools tpm2-abrmd pebble scep
  libtss2-tcti-tabrmd0 dbus-daemon
  python3 python3-cryptography nodejs openssl sqlite3 procps
  # benchmarks
  wrk nginx-light yara hyperfine libboost-json1.81-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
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
