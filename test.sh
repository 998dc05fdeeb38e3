#!/usr/bin/env bash
# Builds and runs every test: the plain build, then the release packages and
# their checks, then the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then a short run of each fuzz target. Ends with
# one line that counts what passed.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)
passed=0

# Runs one build's tests and adds them to the count; any failure stops here.
run_tests() {
  local log
  log=$(mktemp)
  ctest --test-dir "$1" --output-on-failure -j "$jobs" | tee "$log"
  local total
  total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | tail -n 1)
  rm -f "$log"
  passed=$((passed + total))
}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"
run_tests build

./release.sh
tests/package/check_packages.sh build

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQL_SANITIZE=ON
cmake --build build-sanitize -j "$jobs"
run_tests build-sanitize

bash tests/fuzz/run_fuzz.sh build-fuzz 60
passed=$((passed + $(ls tests/fuzz/*_fuzz.cc | wc -l)))

echo "test.sh: $passed passed, 0 failed"
