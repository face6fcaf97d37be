#!/usr/bin/env bash
# Builds korvan.exe for 64-bit Windows (MinGW-w64, linked statically) and
# packs it with the archiver stand-in pkzip.exe and a README into
# dist/korvan-windows-x86_64.zip. Usage: scripts/package-windows.sh [BUILD_DIR].
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${1:-$KORVAN_ROOT/build-windows-release}"
DIST="$KORVAN_ROOT/dist"
PACKAGE="$DIST/korvan-windows-x86_64.zip"

cmake -S "$KORVAN_ROOT" -B "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$KORVAN_ROOT/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DKORVAN_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target korvan pkzip >/dev/null

STAGE="$(mktemp -d)"
trap 'rm -rf "$STAGE"' EXIT
x86_64-w64-mingw32-strip -o "$STAGE/korvan.exe" "$BUILD_DIR/korvan.exe"
x86_64-w64-mingw32-strip -o "$STAGE/pkzip.exe" "$BUILD_DIR/pkzip.exe"
# Text files for Windows end their lines with CR LF.
sed 's/$/\r/' >"$STAGE/README.txt" <<'TEXT'
KORVAN 1.0 for Windows (x86-64)

KORVAN tidies up after ZIP archives. By default it deletes the files in the
archive's directory that came out of the archive (same name, size, date and
time); with /D it removes from the archive the entries whose files are still
there, through the archiver PKZIP, and deletes an archive whose entries are
all present.

  korvan ARCHIVE[.ZIP] [/V] [/F] [/T] [/D]

  /T  test: report only, change nothing
  /V  verify: ask Y or N for each file
  /F  force: also when size, date or time differ
  /D  clean the archive instead of the directory

ARCHIVE may hold the wildcards * and ?. Names are seen as DOS sees them: a
long name that is not a valid DOS name appears as its 8.3 short name, and
names Windows reserves for devices (CON, NUL, COM1, ...) are never touched.
Read-only files are never deleted or changed.

  korvan -l ARCHIVE[.zip]... [-t] [-v] [-f] [-d] [--crc]

-l (long-name mode) takes the long names and the paths beneath the
archive's directory as they are; "\" and "/" both separate a path's parts,
and no symbolic link or junction is followed. korvan --help lists its
options.

/D runs "Pkzip -d" through the command interpreter (COMSPEC, cmd.exe). The
directory of korvan.exe comes first on the archiver's PATH, so a pkzip.exe
beside korvan.exe is the one used. KORVAN does not run the archiver when
the current directory holds a PKZIP.COM, .EXE, .BAT or .CMD, which cmd.exe
would run instead; the report line says so.
TEXT

mkdir -p "$DIST"
rm -f "$PACKAGE"
(cd "$STAGE" && zip -q -X "$PACKAGE" ./*)
echo "$PACKAGE"
unzip -l "$PACKAGE"
