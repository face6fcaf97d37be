#!/usr/bin/env bash
# Installs what is missing, builds, and runs korvan with the arguments given.
# Without arguments it runs a small demo in a temporary directory.
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
source "$KORVAN_ROOT/scripts/deps.sh"
korvan_install_deps run
korvan_build "$KORVAN_ROOT/build"

if [[ $# -gt 0 ]]; then
  exec "$KORVAN_ROOT/build/korvan" "$@"
fi

demo="$(mktemp -d)"
trap 'rm -rf "$demo"' EXIT
cd "$demo"
printf 'hello\n' > README.TXT
printf 'some notes\n' > NOTES.DOC
zip -q -X SAMPLE.ZIP README.TXT NOTES.DOC
printf 'changed since it was zipped\n' > NOTES.DOC
echo "Demo directory: SAMPLE.ZIP holds README.TXT and NOTES.DOC; NOTES.DOC has changed."
echo "\$ korvan 'sample' /T"
"$KORVAN_ROOT/build/korvan" sample /T
echo "\$ korvan 'sample'"
"$KORVAN_ROOT/build/korvan" sample
echo "Left in the directory:"; ls
