#!/usr/bin/env bash
# fuzz.sh [SECONDS | --ci] [TARGET...]: builds the libFuzzer targets of fuzz/
# in build-fuzz (clang) and runs them side by side on their seeds in
# fuzz/corpus/<target>/ (and the dictionary fuzz/<target>.dict where there
# is one): each for SECONDS (default 300), new inputs kept in
# build-fuzz/corpus/<target>/ for the next run; or, with --ci, each for its
# fixed number of inputs below from a fixed seed and a fresh corpus (what
# scripts/test.sh runs). The seeds in the repository are never written.
# A crashing input lands in build-fuzz/findings/<target>/; replay it with
#   build-fuzz/fuzz/<target> build-fuzz/findings/<target>/crash-...
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build-fuzz

# Inputs per target in CI: a few seconds each.
declare -A ci_runs=(
  [updater_state_fuzzer]=6000
  [process_message_fuzzer]=3000
  [xml_parser_fuzzer]=20000
  [base64_fuzzer]=100000
  [database_open_fuzzer]=1500
  [property_list_fuzzer]=300
)

# Flags of a target of its own; they come after the common ones, and the
# last of a flag counts. The engine's loading (dlopen) and libxml2's
# last error keep a little memory from one input to the next, which would
# run a full leak scan after every input: leaks are looked for at exit.
# A property list is read in a small part of a second, or refused.
declare -A own_flags=(
  [process_message_fuzzer]=-detect_leaks=0
  [property_list_fuzzer]="-rss_limit_mb=2048 -timeout=5"
)

ci=0
seconds=300
if [ "${1:-}" = "--ci" ]; then
  ci=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

bash "$here/scripts/bootstrap.sh"
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEV_FUZZ=ON >/dev/null
cmake --build "$build" --target fuzz -- -j"$(nproc)"

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for dir in "$here"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
pids=()
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  if [ "$ci" = 1 ]; then
    corpus=$build/ci-corpus/$t
    rm -rf "$corpus"
    limit=(-runs="${ci_runs[$t]:?no CI run count for $t in scripts/fuzz.sh}" -seed=1)
  else
    limit=(-max_total_time="$seconds")
  fi
  flags=(${own_flags[$t]:-})
  if [ -f "$here/fuzz/$t.dict" ]; then flags+=(-dict="$here/fuzz/$t.dict"); fi
  mkdir -p "$corpus" "$build/findings/$t"
  "$build/fuzz/$t" "${limit[@]}" -timeout=30 "${flags[@]}" -artifact_prefix="$build/findings/$t/" \
    "$corpus" "$here/fuzz/corpus/$t" >"$build/findings/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    echo "fuzz: $t: $(grep -E '^Done [0-9]+ runs' "$build/findings/$t.log" || echo done)"
  else
    status=1
    echo "fuzz: $t FAILED; the end of build-fuzz/findings/$t.log:"
    tail -n 40 "$build/findings/$t.log"
  fi
done
exit "$status"
