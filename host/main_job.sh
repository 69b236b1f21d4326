#!/usr/bin/env bash
# main_job.sh BUILD_DIR [--keep] [SESSION]: lays out a temporary root with the
# applet and the stand-in engine, points the stand-in layer's settings into
# it, and plays an update session (host/sessions/update.session unless
# SESSION is given) through the stand-in host with the engine's default
# scenario (or the SESSION's own: a file beside it with the same name ending
# in .scenario), printing every message; then prints the engine's call log.
# A SESSION's .seed file beside it (update.seed) names the payloads installed
# before it plays: zevseed writes them into the root's databases first.
# --keep leaves the root (logs, call log) in place and names it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: main_job.sh BUILD_DIR [--keep] [SESSION]}" && pwd)
shift
keep=0
if [ "${1:-}" = "--keep" ]; then keep=1; shift; fi
session=${1:-$here/sessions/update.session}
session=$(cd "$(dirname "$session")" && pwd)/$(basename "$session")

root=$(mktemp -d /tmp/zevsession.XXXXXX)
finish() {
  if [ "$keep" = 1 ]; then echo "== kept $root"; else rm -rf "$root"; fi
}
trap finish EXIT

# The host's folder holds the applet folder and, beside it, the engine.
apps=$root/host
mkdir -p "$apps/ZEVApplet" "$apps/ZEV/Tidewell.framework" "$root/home/Library/Logs" \
         "$root/appsupport" "$root/Applications"
cp "$build/libzevapplet.so" "$apps/ZEVApplet/"
cp "$build/layout/ZEV/Tidewell.framework/Tidewell" "$apps/ZEV/Tidewell.framework/"

export ZEV_HOME=$root/home
export ZEV_APP_SUPPORT_DIR=$root/appsupport
export ZEV_APPLICATIONS_DIR=$root/Applications
export ZEV_CONSOLE_USER
ZEV_CONSOLE_USER=$(id -u)
export TIDEWELL_CALL_LOG=$root/tidewell-calls.log
unset TIDEWELL_SCENARIO ZEV_CLOCK
scenario=${session%.session}.scenario
if [ -f "$scenario" ]; then export TIDEWELL_SCENARIO=$scenario; fi

seed=${session%.session}.seed
if [ -f "$seed" ]; then
  echo "== seed $(basename "$seed")"
  mkdir "$root/medium"
  "$build/host/zevseed" "$seed" "$root/medium"
fi

echo "== session $(basename "$session")"
status=0
"$build/host/zevhost" --applet-dir "$apps/ZEVApplet" --all-packages-version 2024.1 "$session" || status=$?
echo "== engine calls"
if [ -f "$TIDEWELL_CALL_LOG" ]; then cat "$TIDEWELL_CALL_LOG"; else echo "(the engine was not called)"; fi
exit "$status"
