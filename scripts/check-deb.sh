#!/usr/bin/env bash
# Checks the Debian package: lintian finds no error and no warning (the
# informational tags are printed, and those overridden are explained in
# packaging/deb/lintian-overrides), and tests/package/test_deb.py unpacks it
# into a temporary root and runs korvan from there.
#   scripts/check-deb.sh [DEB]     (default: builds it with package-deb.sh)
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
deb="${1:-$(bash "$KORVAN_ROOT/scripts/package-deb.sh" | tail -n 1)}"
deb="$(cd "$(dirname "$deb")" && pwd)/$(basename "$deb")"

echo "lintian $(basename "$deb"):"
status=0
findings="$(lintian --display-info --fail-on error,warning "$deb" 2>&1)" || status=$?
# lintian warns when it runs as root, as CI does; that line is no finding.
grep -v '^running with root privileges' <<<"$findings" || true
if [[ $status -ne 0 ]]; then
  echo "lintian found errors or warnings in $deb (exit code $status)" >&2
  exit 1
fi
cd "$KORVAN_ROOT/tests/package"
KORVAN_DEB="$deb" python3 -m unittest -v test_deb
