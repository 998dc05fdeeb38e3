#!/usr/bin/env bash
# Builds the release packages:
#   build-release/packages/      the Linux archive (.tar.gz) and the Debian package
#   build-release-win/packages/  the Windows zip, when the tools build for Windows
# and lists what each holds. --require-windows makes a failed Windows build
# an error instead of a note. Warnings stay warnings, so that a newer
# compiler still makes the packages; QL_WERROR=ON in the environment makes
# them errors (test.sh sets it).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
require_windows=0
[ "${1:-}" = --require-windows ] && require_windows=1

# Configures, builds the tools and packs them; old packages go first, so that
# what is left is what this run made.
package() {
  local dir=$1
  shift
  local log=$PWD/$dir/release.log
  rm -rf "$dir/packages"
  mkdir -p "$dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQL_STATIC_RUNTIME=ON \
    -DBUILD_TESTING=OFF -DQL_WERROR="${QL_WERROR:-OFF}" "$@" >"$log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" --target qlmemo qluser >>"$log" 2>&1 &&
    (cd "$dir" && cpack >>"$log" 2>&1)
}

show() {
  local file=$1
  echo "$file ($(stat -c %s "$file") bytes):"
  case $file in
    *.tar.gz) tar -tvzf "$file" ;;
    *.deb) dpkg-deb -c "$file" ;;
    *.zip) unzip -l "$file" ;;
  esac | sed 's/^/    /'
}

if ! package build-release; then
  echo "release.sh: the Linux build failed; see build-release/release.log" >&2
  exit 1
fi

if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  windows="not built: x86_64-w64-mingw32-g++-posix is missing (Debian package g++-mingw-w64-x86-64-posix)"
elif package build-release-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake; then
  windows=built
else
  windows="not built: the tools do not build for Windows here; see build-release-win/release.log"
  if [ "$require_windows" = 1 ]; then
    echo "release.sh: Windows zip $windows" >&2
    exit 1
  fi
fi

for file in build-release/packages/*.tar.gz build-release/packages/*.deb; do
  show "$file"
done
if [ "$windows" = built ]; then
  show build-release-win/packages/*.zip
else
  echo "Windows zip $windows"
fi
