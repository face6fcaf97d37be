#!/usr/bin/env bash
# Builds the Debian package dist/korvan_VERSION_amd64.deb with CPack: korvan
# in /usr/bin, the stand-ins korvan-command and pkzip in /usr/libexec/korvan,
# the man page, the bash, zsh and fish completions, the copyright file and
# the changelog, and the dependencies that dpkg-shlibdeps finds in the
# binaries. Prints the package's path on its last line.
#   scripts/package-deb.sh [BUILD_DIR]     (default build-deb/)
# The programs are built with Debian's build flags (dpkg-buildflags, all
# hardening on) and linked against the shared libraries, as Debian's own
# packages are: the dependencies then come from the binaries, and a security
# update of a library reaches korvan.
set -euo pipefail
KORVAN_ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_DIR="${1:-$KORVAN_ROOT/build-deb}"

version="$(sed -n 's/^project(korvan VERSION \([0-9.]*\).*/\1/p' "$KORVAN_ROOT/CMakeLists.txt")"
changelog_version="$(sed -n '1s/^korvan (\([^)]*\)).*/\1/p' "$KORVAN_ROOT/packaging/deb/changelog")"
if [[ "$version" != "$changelog_version" ]]; then
  echo "packaging/deb/changelog begins with version $changelog_version, the project is $version:" >&2
  echo "add an entry for $version at its top" >&2
  exit 1
fi

export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
rm -rf "$BUILD_DIR"
cmake -S "$KORVAN_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKORVAN_TESTS=OFF -DKORVAN_STATIC_PROGRAMS=OFF -DKORVAN_DEB_LAYOUT=ON >/dev/null
if ! cmake --build "$BUILD_DIR" -j "$(nproc)" >"$BUILD_DIR/build.log" 2>&1; then
  cat "$BUILD_DIR/build.log" >&2
  echo "Package build failed; the log is $BUILD_DIR/build.log" >&2
  exit 1
fi
rm -f "$KORVAN_ROOT/dist/korvan_${version}_"*.deb
if ! (cd "$BUILD_DIR" && cpack -G DEB >"$BUILD_DIR/cpack.log" 2>&1); then
  cat "$BUILD_DIR/cpack.log" >&2
  exit 1
fi
echo "$KORVAN_ROOT/dist/korvan_${version}_$(dpkg --print-architecture).deb"
