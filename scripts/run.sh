#!/usr/bin/env bash
# Installs what is missing, builds tarnu and runs it with the given arguments.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" tarnu >&2
exec "${TARNU_BUILD_DIR:-$root/build}/apps/cli/tarnu" "$@"
