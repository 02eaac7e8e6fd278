#!/usr/bin/env bash
# Installs what is missing, builds tarnu and runs it with the given arguments. When everything is
# up to date nothing but the program's own output is printed: the package check is skipped while
# neither the package list nor the install script changed, and a build with nothing to do says
# nothing. A build that has work to do shows its progress (and any failure) on standard error.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${TARNU_BUILD_DIR:-$root/build}"
stamp="$build/.packages-checked"
if [ ! -f "$stamp" ] || [ "$root/scripts/install-deps.sh" -nt "$stamp" ] || [ /var/lib/dpkg/status -nt "$stamp" ]; then
  "$root/scripts/install-deps.sh"
  mkdir -p "$build" && touch "$stamp"
fi
if [ -f "$build/build.ninja" ]; then
  (cd "$build" && ninja tarnu) 2>&1 |
    sed -u -E '/^ninja: no work to do\.$/d; /^\[[0-9]+\/[0-9]+\] Re-checking globbed directories\.\.\.$/d' >&2
else
  "$root/scripts/build.sh" tarnu >&2
fi
exec "$build/apps/cli/tarnu" "$@"
