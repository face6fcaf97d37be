#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for
# SECONDS (default 60) from its seeds. Exits non-zero when a fuzzer finds a
# crash or a broken rule; the input that shows it is left in
# build-fuzz/fuzz/artifacts/.
#   scripts/fuzz.sh [SECONDS]
#   KORVAN_FUZZ_DIR=DIR scripts/fuzz.sh 600
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
export KORVAN_WITH_FUZZ=1
source "$KORVAN_ROOT/scripts/deps.sh"
korvan_install_deps

# A clang++ that links libFuzzer with the sanitizers: the system's own, or
# one of a given version beside it.
fuzz_compiler() {
  local probe
  probe="$(mktemp -d)"
  printf '%s\n' '#include <cstddef>' '#include <cstdint>' \
    'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }' >"$probe/probe.cpp"
  for cxx in "${KORVAN_FUZZ_CXX:-}" clang++ clang++-20 clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14; do
    [[ -n "$cxx" ]] && command -v "$cxx" >/dev/null 2>&1 || continue
    if "$cxx" -std=c++20 -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" -o "$probe/probe" 2>/dev/null; then
      rm -rf "$probe"
      echo "$cxx"
      return 0
    fi
  done
  rm -rf "$probe"
  return 1
}
cxx="$(fuzz_compiler)" || { echo "No clang++ that links libFuzzer: install clang and libclang-rt-dev" >&2; exit 1; }

dir="${KORVAN_FUZZ_DIR:-$KORVAN_ROOT/build-fuzz}"
cmake -S "$KORVAN_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx" \
  -DKORVAN_FUZZ=ON -DKORVAN_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_zip_reader fuzz_names fuzz_pkzip fuzz_libarchive_source fuzz_long_name_engine

# The archives of the shared corpus, wherever it stands beside the sources.
shared_corpus="${KORVAN_CORPUS:-$KORVAN_ROOT/../shared/zip-corpus}"
zip_seeds=("$KORVAN_ROOT/fuzz/seeds/zip")
[[ -d "$shared_corpus" ]] && zip_seeds+=("$shared_corpus")
name_seeds=("$KORVAN_ROOT/fuzz/seeds/names")
archive_seeds=("$KORVAN_ROOT/fuzz/seeds/archives")
engine_seeds=("$KORVAN_ROOT/fuzz/seeds/engine")

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"

failed=0
run_fuzzer() {
  local target="$1" max_len="$2"; shift 2
  local work="$dir/fuzz/corpus/$target" artifacts="$dir/fuzz/artifacts/" log="$dir/fuzz/$target.log"
  mkdir -p "$work" "$artifacts"
  echo "== $target: $seconds s"
  local status=0
  # The first directory collects what the run finds; the seeds are read only.
  "$dir/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -detect_leaks=0 -artifact_prefix="$artifacts" "$work" "$@" >"$log" 2>&1 || status=$?
  local runs
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  if [[ "$status" != 0 ]]; then
    failed=1
    tail -n 60 "$log"
    echo "== $target: FAILED (exit $status) after ${runs:-?} runs; the input is in $artifacts"
  else
    echo "== $target: ${runs:-?} runs, no failure"
  fi
}
run_fuzzer fuzz_zip_reader 262144 "${zip_seeds[@]}"
run_fuzzer fuzz_names 4096 "${name_seeds[@]}"
run_fuzzer fuzz_pkzip 262144 "${zip_seeds[@]}"
run_fuzzer fuzz_libarchive_source 262144 "${archive_seeds[@]}"
run_fuzzer fuzz_long_name_engine 262144 "${engine_seeds[@]}"
exit "$failed"
