#!/usr/bin/env bash
# Builds and runs every test: a normal build, then an AddressSanitizer and
# UndefinedBehaviorSanitizer build that stops at the first error, then the
# fuzz targets for a fixed number of inputs each (scripts/fuzz.sh --ci).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/bootstrap.sh"
jobs=$(nproc)

bash "$here/scripts/build.sh" "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$here/build" && ctest -j"$jobs" --output-on-failure --timeout 300)

bash "$here/scripts/build.sh" "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZEV_SANITIZE=ON
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd "$here/build-asan" && ctest -j"$jobs" --output-on-failure --timeout 600)

# The libFuzzer targets (clang): built, and each run briefly on its seeds.
bash "$here/scripts/fuzz.sh" --ci
