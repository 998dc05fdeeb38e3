#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the same tests built
# with AddressSanitizer and UndefinedBehaviorSanitizer, then a short run of
# each fuzz target, then the Windows build with its tests under wine and the
# cross-check of the Windows programs against the Linux ones.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

bash tests/fuzz/run_fuzz.sh build-fuzz 60

bash tests/windows/test_windows.sh build
