#!/usr/bin/env bash
# Builds the Windows programs and their tests with mingw-w64, runs the tests
# under wine, then cross-checks the Windows build against the Linux build in
# LINUX_BUILD (which must be built already).
#
#   test_windows.sh LINUX_BUILD
#
# Wine keeps its prefix (its C: drive and registry) inside the build folder.
# The prefix is made once, before the build: the build already runs the test
# programs under wine to list their tests, and parallel first runs would race
# to create it. One wineserver stays up for the whole run, started with its
# helper processes before anything else runs, their output going nowhere:
# helpers started by a test would otherwise hold the test's output pipes open
# and every test would wait for them to go.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=${1:-build}
build=build-windows
jobs=$(nproc)

for tool in x86_64-w64-mingw32-g++-posix wineserver wineboot; do
  if ! command -v "$tool" >/dev/null; then
    echo "test_windows.sh: $tool is missing; install the Debian packages" \
      "g++-mingw-w64-x86-64-posix, wine and wine64 (.ci/run does)" >&2
    exit 1
  fi
done
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)

export WINEPREFIX="$PWD/$build/wine"
export WINEDEBUG=-all
export QL_WINE="$wine"
unset DISPLAY
mkdir -p "$WINEPREFIX"
# A server that is already up for this prefix (a run that was stopped) is
# used as it is.
wineserver -p 2>/dev/null || true
trap 'wineserver -k || true' EXIT
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  wineboot -i >/dev/null 2>&1 </dev/null
fi
"$wine" cmd /c exit >/dev/null 2>&1 </dev/null
# A second drive letter for the temporary folder, as `subst T: %TEMP%` makes
# on Windows: the tests reach a DATA directory through it too.
temp=$("$wine" cmd /c echo %TEMP% 2>/dev/null </dev/null | tr -d '\r')
ln -sfn "$("$wine" winepath -u "$temp" 2>/dev/null </dev/null)" "$WINEPREFIX/dosdevices/t:"
export QL_TEST_DRIVE=T:

cmake --preset windows
cmake --build --preset windows -j "$jobs"
# A test under wine mostly waits for processes to start, so twice as many
# run at once as there are cores.
ctest --preset windows -j $((2 * jobs))

bash tests/windows/cross_check.sh "$linux_build" "$build"
