#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer and runs each for a short
# while over a scratch copy of its committed seeds. Crash, leak and timeout
# inputs are kept in BUILD_DIR/artifacts/, and a failing run shows its whole
# report.
#   run_fuzz.sh BUILD_DIR SECONDS_PER_TARGET
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-fuzz}
seconds=${2:-60}

cmake --preset fuzz -B "$build"
targets=$(cd tests/fuzz && ls *_fuzz.cc | sed 's/\.cc$//')
cmake --build "$build" --target $targets

artifacts="$build/artifacts"
mkdir -p "$artifacts"
for target in $targets; do
  name=${target%_fuzz}
  corpus="$build/corpus/$name"
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp tests/fuzz/seeds/"$name"/* "$corpus"/
  log="$build/$target.log"
  echo "fuzzing $name for $seconds s"
  if "$build"/tests/fuzz/"$target" -max_total_time="$seconds" -max_len=8192 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$name-" "$corpus" >"$log" 2>&1; then
    tail -n 12 "$log"
  else
    cat "$log"
    echo "fuzzing $name failed; the input is in $artifacts/" >&2
    exit 1
  fi
done
echo "fuzz: $(wc -w <<<"$targets") passed, 0 failed"
