#!/usr/bin/env bash
# Builds the Windows programs and their tests with mingw-w64, runs the tests
# under wine, then cross-checks the Windows build against the Linux build in
# LINUX_BUILD (which must be built already): the same bytes from the same
# boards, and one lock that runs of both builds on one folder meet. Both
# Windows builds by default: the 64-bit one (preset windows) and the 32-bit
# one (preset windows-x86, under wine's 32-bit half, in a prefix that is
# 32-bit Windows 7).
#
#   test_windows.sh LINUX_BUILD [PRESET...]
#
# Wine keeps its prefix (its C: drive and registry) inside each build folder.
# The prefix is made once, before the build: the build already runs the test
# programs under wine to list their tests, and parallel first runs would race
# to create it. One wineserver stays up for each build's whole run, started
# with its helper processes before anything else runs, their output going
# nowhere: helpers started by a test would otherwise hold the test's output
# pipes open and every test would wait for them to go.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=${1:-build}
shift || true
presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(windows windows-x86)
jobs=$(nproc)

# The build folder, compiler, wine loader and prefix kind of each preset.
setup() {
  case $1 in
    windows)
      build=build-windows compiler=x86_64-w64-mingw32-g++-posix
      wine=$(command -v wine64 || echo /usr/lib/wine/wine64) arch=win64
      packages="g++-mingw-w64-x86-64-posix, wine and wine64"
      ;;
    windows-x86)
      build=build-windows-x86 compiler=i686-w64-mingw32-g++-posix
      wine=/usr/lib/wine/wine arch=win32
      packages="g++-mingw-w64-i686-posix and wine32 (dpkg's i386 architecture added)"
      ;;
    *)
      echo "test_windows.sh: no such Windows preset: $1" >&2
      exit 1
      ;;
  esac
  local tool
  for tool in "$compiler" "$wine" wineserver wineboot; do
    if ! command -v "$tool" >/dev/null; then
      echo "test_windows.sh: $tool is missing; install the Debian packages $packages" \
        "(.ci/run does)" >&2
      exit 1
    fi
  done
}

# Starts the wineserver of the build's prefix, making the prefix first when
# there is none, or when its making was stopped (its registry is written
# before the rest of its system).
start_wine() {
  export WINEPREFIX="$PWD/$build/wine" WINEARCH=$arch WINEDEBUG=-all QL_WINE="$wine"
  unset DISPLAY
  mkdir -p "$WINEPREFIX"
  # A server that is already up for this prefix (a run that was stopped) is
  # used as it is.
  wineserver -p 2>/dev/null || true
  if [[ ! -f "$WINEPREFIX/.made" ]]; then
    wineboot -i >/dev/null 2>&1 </dev/null
    # The 32-bit programs are for the oldest Windows they promise to run on.
    if [[ $arch == win32 ]]; then
      "$wine" winecfg -v win7 >/dev/null 2>&1 </dev/null
    fi
    touch "$WINEPREFIX/.made"
  fi
  "$wine" cmd /c exit >/dev/null 2>&1 </dev/null
  # A second drive letter for the temporary folder, as `subst T: %TEMP%`
  # makes on Windows: the tests reach a DATA directory through it too.
  local temp
  temp=$("$wine" cmd /c echo %TEMP% 2>/dev/null </dev/null | tr -d '\r')
  ln -sfn "$("$wine" winepath -u "$temp" 2>/dev/null </dev/null)" "$WINEPREFIX/dosdevices/t:"
  export QL_TEST_DRIVE=T:
}

stop_wine() {
  [[ -n ${WINEPREFIX:-} ]] && wineserver -k 2>/dev/null || true
}
trap stop_wine EXIT

for preset in "${presets[@]}"; do
  setup "$preset"
  start_wine
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  # A test under wine mostly waits for processes to start, so twice as many
  # run at once as there are cores. Under load wine now and then fails to
  # start a test program at all (it ends at once, having printed nothing):
  # a failed test is run once more, and fails only if it fails again.
  ctest --preset "$preset" -j $((2 * jobs)) --repeat until-pass:2
  bash tests/windows/cross_check.sh "$linux_build" "$build"
  bash tests/windows/cross_lock.sh "$linux_build" "$build"
  stop_wine
done
