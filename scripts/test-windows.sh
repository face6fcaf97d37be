#!/usr/bin/env bash
# Cross-builds korvan.exe and the unit tests for 64-bit Windows with
# MinGW-w64 and runs the tests under Wine, in a Wine prefix inside the build
# directory. Usage: scripts/test-windows.sh [BUILD_DIR] (default build-windows).
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${1:-$KORVAN_ROOT/build-windows}"
mkdir -p "$BUILD_DIR"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"

cmake -S "$KORVAN_ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$KORVAN_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_WERROR=ON >/dev/null
if ! cmake --build "$BUILD_DIR" -j "$(nproc)" >"$BUILD_DIR/build.log" 2>&1; then
  cat "$BUILD_DIR/build.log" >&2
  echo "Windows build failed; the log is $BUILD_DIR/build.log" >&2
  exit 1
fi

export WINEPREFIX="$BUILD_DIR/wine-prefix"
export WINEDEBUG=-all
WINE="$(grep -m1 '^exec ' "$BUILD_DIR/wine-run.sh" | sed 's/^exec "\([^"]*\)".*/\1/')"
# Only this prefix's server is stopped, whatever else runs under Wine.
stop_prefix() { "$(dirname "$WINE")/wineserver" -k 2>/dev/null || true; }
trap stop_prefix EXIT
if [[ ! -f "$WINEPREFIX/.korvan-ready" ]]; then
  mkdir -p "$WINEPREFIX"
  WINEDLLOVERRIDES="mscoree,mshtml=" "$WINE" wineboot --init >/dev/null 2>&1
  touch "$WINEPREFIX/.korvan-ready"
fi
cd "$BUILD_DIR"
ctest --output-on-failure -j "$(nproc)"
