#!/usr/bin/env bash
# Builds the applet, the stand-in engine and the stand-in host, and plays an
# update session through them.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/bootstrap.sh"
bash "$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec bash "$here/host/main_job.sh" "$here/build" "$@"
