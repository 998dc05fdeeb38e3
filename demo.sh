#!/usr/bin/env bash
# Builds both tools (no test framework needed), generates a small sample
# board in ./demo and upgrades it as an operator would: qlmemo, then qluser,
# each run with no arguments in the DATA directory.
set -euo pipefail
cd "$(dirname "$0")"
cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build build-demo --target qlmemo qluser make_board >/dev/null

rm -rf demo
build-demo/bench/make_board demo demo >/dev/null
cd demo

run() {
  echo "\$ $1"
  local status=0
  "../build-demo/$1/$1" || status=$?
  echo
  echo "(exit status $status)"
  echo
}

echo "The sample board before the upgrade:"
ls -l
echo
run qlmemo
run qluser
echo "The board after the upgrade:"
ls -l
echo
echo "The first new description record (the old four lines, then five empty ones):"
od -A d -c -v -N 459 extended.dat
