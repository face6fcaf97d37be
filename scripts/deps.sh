#!/usr/bin/env bash
# Installs what KORVAN needs to build and run it (run.sh) or to test it
# (test.sh), when it is missing. Sourced by the scripts. Debian package names.
set -euo pipefail

# What building and running korvan needs (scripts/run.sh): the compiler and
# CMake, GoogleTest and Python for the tests that the build makes beside the
# programs, and Info-ZIP zip for run.sh's demo.
KORVAN_PACKAGES=(
  build-essential cmake pkg-config
  libutf8proc-dev
  libgtest-dev libgmock-dev
  python3
  zip
  # libarchive, and the static libraries of what it links, for korvan's
  # static link (libarchive-dev brings the rest).
  libarchive-dev libacl1-dev libzstd-dev liblz4-dev
)
# What the tests need beyond that (scripts/test.sh): the other archivers and
# readers the end-to-end tests compare with, the benchmarks' library and
# timer, and the format and lint checks.
KORVAN_TEST_PACKAGES=(
  unzip libarchive-tools 7zip p7zip-full
  cpio zstd lz4 xz-utils bzip2 ncompress xorriso
  libbenchmark-dev time
  clang-format clang-tidy
  trash-cli
  # The reader that the tests of --json parse each line with, beside Python.
  jq
)
if [[ "${KORVAN_WITH_FUZZ:-0}" == 1 ]]; then
  KORVAN_TEST_PACKAGES+=(clang libclang-rt-dev)
fi
# The Windows build: the MinGW-w64 compiler of the POSIX thread model, the
# GoogleTest sources it builds the tests with, and Wine to run them. Wine's
# recommended packages (fonts, sound, a desktop) are not wanted.
KORVAN_WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix googletest wine wine64)
# The package check (scripts/check-deb.sh): lintian, and the three shells
# whose completions the package brings, without their recommended packages
# either (fish would bring a web browser).
KORVAN_PACKAGE_CHECK_PACKAGES=(lintian bash-completion zsh fish)

korvan_missing_packages() {
  local missing=()
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

# korvan_install_deps [run|quick|test]: installs what is missing of the build
# and run set (run); of that and the test set (quick: what test.sh --quick
# uses); or of everything the test command uses (test, the default).
korvan_install_deps() {
  local set="${1:-test}"
  if ! command -v dpkg-query >/dev/null 2>&1; then
    echo "Not a Debian system: install a C++20 compiler, CMake 3.25+, GoogleTest," >&2
    echo "Python 3 and zip by hand (the tests also want unzip, bsdtar and 7z)." >&2
    return 0
  fi
  local missing
  missing="$(korvan_missing_packages "${KORVAN_PACKAGES[@]}")"
  korvan_apt_install "$missing"
  [[ "$set" == run ]] && return 0
  missing="$(korvan_missing_packages "${KORVAN_TEST_PACKAGES[@]}")"
  korvan_apt_install "$missing"
  [[ "$set" == quick ]] && return 0
  missing="$(korvan_missing_packages "${KORVAN_WINDOWS_PACKAGES[@]}" "${KORVAN_PACKAGE_CHECK_PACKAGES[@]}")"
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
