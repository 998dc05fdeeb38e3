#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the release packages and
# their checks, then the arm64, armhf and s390x builds with their tests
# under qemu-user, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of each fuzz target, then the
# 64-bit and the 32-bit Windows builds with their tests under wine and the
# cross-check of the Windows programs against the Linux ones. Ends with one
# line that counts what passed.
# Warnings are errors in all of these builds (the presets set QL_WERROR).
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
passed=0

# Adds the count of the last "N passed" or "out of N" line in a log; any
# failure has stopped the script before.
count() {
  local total
  total=$(sed -n -e 's/.* tests failed out of \([0-9]*\)$/\1/p' \
    -e 's/^[a-z-]*: \([0-9]*\) passed, 0 failed$/\1/p' "$1" | tail -n 1)
  passed=$((passed + total))
}

# Runs one build's tests and adds them to the count.
run_tests() {
  local log
  log=$(mktemp)
  ctest --preset "$1" -j "$jobs" | tee "$log"
  count "$log"
  rm -f "$log"
}

cmake --preset default
cmake --build --preset default -j "$jobs"
run_tests default

QL_WERROR=ON ./release.sh
tests/package/check_packages.sh build

# The arm64, armhf and big-endian s390x builds, their tests under qemu-user.
bash tests/qemu/test_qemu.sh build | tee build/test_qemu.log; count build/test_qemu.log

cmake --preset sanitize
cmake --build --preset sanitize -j "$jobs"
run_tests sanitize

bash tests/fuzz/run_fuzz.sh build-fuzz 60
passed=$((passed + $(ls tests/fuzz/*_fuzz.cc | wc -l)))

# The Windows half, 64-bit and 32-bit: each build's ctest suite, then its
# cross-check's own count.
log=$(mktemp)
bash tests/windows/test_windows.sh build | tee "$log"
passed=$((passed + $(sed -n -e 's/.* tests failed out of \([0-9]*\)$/\1/p' \
  -e 's/^cross-check: \([0-9]*\) passed, 0 failed$/\1/p' "$log" | awk '{n += $1} END {print n + 0}')))
rm -f "$log"

echo "test.sh: $passed passed, 0 failed"
