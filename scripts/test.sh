#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: what CI runs.
#   scripts/test.sh           everything (about 7 minutes)
#   scripts/test.sh --quick   the format check, the build, and the unit and
#                             end-to-end tests (CTest) alone, for the loop of work
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
quick=0
case "${1:-}" in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
source "$KORVAN_ROOT/scripts/deps.sh"
if ((quick)); then korvan_install_deps quick; else korvan_install_deps; fi
# Every C++ file follows .clang-format.
bash "$KORVAN_ROOT/scripts/format.sh"
# Warnings are errors in the project's own code.
korvan_build "$KORVAN_ROOT/build" -DKORVAN_WERROR=ON
cd "$KORVAN_ROOT/build"
ctest --output-on-failure -j "$(nproc)"
cd "$KORVAN_ROOT"
if ((quick)); then exit 0; fi
# The checks of clang-tidy (.clang-tidy) over every source file of the build.
bash "$KORVAN_ROOT/scripts/tidy.sh" "$KORVAN_ROOT/build"
# The Debian package: built, checked by lintian, unpacked and run.
bash "$KORVAN_ROOT/scripts/check-deb.sh"
# The Windows build, its unit tests and its end-to-end tests under Wine.
bash "$KORVAN_ROOT/scripts/test-windows.sh"
# The same tests again with AddressSanitizer and UndefinedBehaviorSanitizer,
# then each fuzzer for a minute.
bash "$KORVAN_ROOT/scripts/sanitize.sh"
bash "$KORVAN_ROOT/scripts/fuzz.sh" 60
