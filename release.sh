#!/usr/bin/env bash
# Builds the release packages:
#   build-release/packages/      the Linux archives (.tar.gz) and Debian packages:
#                                x86-64, and arm64 and armhf (cross-built in
#                                build-release-arm64 and build-release-armhf)
#                                each when its cross compiler is here
#   build-release-win/packages/  the Windows zips, 64-bit and 32-bit (built in
#                                build-release-win and build-release-win-x86),
#                                each when its cross compiler is here
# and lists what each holds. A build that fails is an error; a cross
# compiler that is missing is a note, or an error with --require-windows.
# Warnings stay warnings, so that a newer compiler still makes the packages; QL_WERROR=ON in the environment makes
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

# windows_zip DIR TRIPLE DEBIAN_PACKAGE: builds one Windows zip in DIR and
# puts it with the others; sets $windows to "built" or to why not.
windows_zip() {
  local dir=$1 triple=$2 debian=$3
  local arch=${triple%%-*}
  if ! command -v "$triple-g++-posix" >/dev/null; then
    windows="not built: $triple-g++-posix is missing (Debian package $debian)"
  elif package "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/mingw-w64-$arch.cmake"; then
    windows=built
    if [ "$dir" != "$zips" ]; then
      mkdir -p "$zips/packages"
      mv "$dir"/packages/*.zip "$zips/packages/"
    fi
  else
    # A compiler that is there but fails is a fault of the tree, never a
    # zip left out in silence.
    echo "release.sh: the $arch Windows build failed; see $dir/release.log" >&2
    exit 1
  fi
  if [ "$windows" != built ] && [ "$require_windows" = 1 ]; then
    echo "release.sh: Windows zip ($arch) $windows" >&2
    exit 1
  fi
}

# linux_packages DIR ARCH TRIPLE: builds the archive and the .deb for
# another Linux machine with Debian's cross compiler (cmake/linux-ARCH.cmake)
# in DIR and puts them with the x86-64 ones; says why not when it cannot.
linux_packages() {
  local dir=$1 arch=$2 triple=$3
  if ! command -v "$triple-g++" >/dev/null; then
    echo "$arch Linux packages not built: $triple-g++ is missing (Debian package g++-$triple)"
  elif package "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/linux-$arch.cmake"; then
    mv "$dir"/packages/*.tar.gz "$dir"/packages/*.deb build-release/packages/
  else
    echo "release.sh: the $arch Linux build failed; see $dir/release.log" >&2
    exit 1
  fi
}

linux_packages build-release-arm64 arm64 aarch64-linux-gnu
linux_packages build-release-armhf armhf arm-linux-gnueabihf
for file in build-release/packages/*.tar.gz build-release/packages/*.deb; do
  show "$file"
done
zips=build-release-win
rm -rf "$zips/packages"
for build in "build-release-win x86_64-w64-mingw32 g++-mingw-w64-x86-64-posix 64-bit x86_64" \
  "build-release-win-x86 i686-w64-mingw32 g++-mingw-w64-i686-posix 32-bit x86"; do
  read -r dir triple debian bits system <<<"$build"
  windows_zip "$dir" "$triple" "$debian"
  if [ "$windows" = built ]; then
    show "$zips"/packages/*-windows-"$system".zip
  else
    echo "$bits Windows zip $windows"
  fi
done
