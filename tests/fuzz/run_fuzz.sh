#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a short
# while over a scratch copy of its committed seeds.
#   run_fuzz.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-fuzz}
seconds=${2:-60}

cmake --preset fuzz -B "$build"
targets=$(cd tests/fuzz && ls *_fuzz.cc | sed 's/\.cc$//')
cmake --build "$build" --target $targets

for target in $targets; do
  name=${target%_fuzz}
  corpus=$(mktemp -d)
  cp tests/fuzz/seeds/"$name"/* "$corpus"/
  echo "fuzzing $name for $seconds s"
  "$build"/tests/fuzz/"$target" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
    "$corpus" 2>&1 | tail -n 12
  rm -rf "$corpus"
done
