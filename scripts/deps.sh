#!/usr/bin/env bash
# Installs what KORVAN needs to build and test, when it is missing. Sourced by
# run.sh and test.sh. Debian package names.
set -euo pipefail

KORVAN_PACKAGES=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev
  python3
  zip unzip libarchive-tools 7zip p7zip-full
  libbenchmark-dev time
  clang-format
  trash-cli
)
if [[ "${KORVAN_WITH_FUZZ:-0}" == 1 ]]; then
  KORVAN_PACKAGES+=(clang libclang-rt-dev)
fi
# The Windows build: the MinGW-w64 compiler of the POSIX thread model, the
# GoogleTest sources it builds the tests with, and Wine to run them. Wine's
# recommended packages (fonts, sound, a desktop) are not wanted.
KORVAN_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest wine wine64)

korvan_missing_packages() {
  local missing=()
  local wanted=("$@")
  [[ ${#wanted[@]} -eq 0 ]] && wanted=("${KORVAN_PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

korvan_install_deps() {
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "Not a Debian system: install a C++20 compiler, CMake 3.25+, GoogleTest," >&2
    echo "Python 3, zip, unzip and bsdtar by hand." >&2
    return 0
  fi
  local missing
  missing="$(korvan_missing_packages)"
  korvan_apt_install "$missing"
  missing="$(korvan_missing_packages "${KORVAN_WINDOWS_PACKAGES[@]}")"
  korvan_apt_install "$missing" --no-install-recommends
}

# Installs the packages named in $1 (blank-separated), with the further
# apt-get options given.
korvan_apt_install() {
  local missing="$1"; shift
  [[ -z "${missing// /}" ]] && return 0
  local sudo=""
  if [[ "$(id -u)" != 0 ]]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo="sudo"
    else
      echo "Missing packages: $missing" >&2
      echo "Install them with: sudo apt-get install -y $missing" >&2
      exit 1
    fi
  fi
  echo "Installing: $missing" >&2
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "$@" $missing
}

korvan_build() {
  local dir="$1"; shift
  cmake -S "$KORVAN_ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  if ! cmake --build "$dir" -j "$(nproc)" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log" >&2
    echo "Build failed; the log is $dir/build.log" >&2
    return 1
  fi
}
