#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file that
# the build compiles (its compile_commands.json); any finding fails.
#   scripts/tidy.sh [BUILD_DIR]     (default build/)
#   scripts/tidy.sh BUILD_DIR FILE-REGEX...   only the files matching
#   KORVAN_JOBS=N scripts/tidy.sh           N at a time (default: every core)
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${1:-$KORVAN_ROOT/build}"
shift || true
if [[ ! -f "$BUILD_DIR/compile_commands.json" ]]; then
  echo "$BUILD_DIR/compile_commands.json is missing: configure the build first" >&2
  exit 1
fi
log="$BUILD_DIR/tidy.log"
if ! run-clang-tidy -p "$BUILD_DIR" -j "${KORVAN_JOBS:-$(nproc)}" -quiet "$@" >"$log" 2>&1; then
  sed 's/\x1b\[[0-9;]*m//g' "$log" | grep -E '(error|warning): ' | sort -u >&2 || cat "$log" >&2
  echo "clang-tidy found the faults above; the whole log is $log" >&2
  exit 1
fi
echo "tidy: $(grep -c '"file"' "$BUILD_DIR/compile_commands.json") files pass .clang-tidy"
