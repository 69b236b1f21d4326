#!/usr/bin/env bash
# Installs what the build and the tests need and is not there yet (Debian, as
# root). Does nothing when everything is installed. The package manager's
# output goes to a log file: one line says what was installed, or where the
# log of a failed installation is.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config libsqlite3-dev sqlite3 libxml2-dev libplist-dev uuid-dev
          libsystemd-dev libgtest-dev libgmock-dev libbenchmark-dev dbus-daemon
          clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
log=$(mktemp "${TMPDIR:-/tmp}/zev-bootstrap.XXXXXX.log")
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${missing[@]}"; } </dev/null >"$log" 2>&1; then
  echo "bootstrap: installing ${missing[*]} failed; the end of $log:" >&2
  tail -n 15 "$log" >&2
  exit 1
fi
echo "bootstrap: installed ${missing[*]} (log: $log)"
