#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$KORVAN_ROOT/scripts/deps.sh"
korvan_install_deps
# Every C++ file follows .clang-format.
bash "$KORVAN_ROOT/scripts/format.sh"
korvan_build "$KORVAN_ROOT/build"
cd "$KORVAN_ROOT/build"
ctest --output-on-failure -j "$(nproc)"
cd "$KORVAN_ROOT"
# The Debian package: built, checked by lintian, unpacked and run.
bash "$KORVAN_ROOT/scripts/check-deb.sh"
# The Windows build, its unit tests and its end-to-end tests under Wine.
bash "$KORVAN_ROOT/scripts/test-windows.sh"
# The same tests again with AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzzer for a minute.
bash "$KORVAN_ROOT/scripts/sanitize.sh"
bash "$KORVAN_ROOT/scripts/fuzz.sh" 60
