#!/usr/bin/env bash
# bench.sh [NAME...]: builds a Release tree and runs the benchmarks (all of
# them, or those named, e.g. logging_bench). Each prints its paths beside
# their floors with the ratios. Not part of the tests: run it by hand.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/bootstrap.sh"
bash "$here/scripts/build.sh" "$here/build-bench" -DCMAKE_BUILD_TYPE=Release
cd "$here/build-bench/bench"
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for b in ./*_bench; do names+=("$(basename "$b")"); done
fi
for n in "${names[@]}"; do
  echo "== $n"
  "./$n"
done
