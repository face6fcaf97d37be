#!/usr/bin/env bash
# Builds the whole project and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/ and runs every test there: the
# end-to-end tests then run the sanitized korvan, korvan-command and pkzip.
#   scripts/sanitize.sh            # build-asan/ beside the sources
#   KORVAN_ASAN_DIR=DIR scripts/sanitize.sh
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$KORVAN_ROOT/scripts/deps.sh"
korvan_install_deps

dir="${KORVAN_ASAN_DIR:-$KORVAN_ROOT/build-asan}"
korvan_build "$dir" -DKORVAN_SANITIZE=ON -DKORVAN_WERROR=ON

# Any finding ends the program with a failure, which fails its test. A child
# that the tests kill on purpose is not a finding.
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=0:halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
cd "$dir"
ctest --output-on-failure -j "$(nproc)"
