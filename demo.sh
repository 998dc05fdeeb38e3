#!/usr/bin/env bash
# Builds both tools, generates a small sample board in ./demo and upgrades it
# as an operator would: qlmemo, then qluser, each run with no arguments in
# the DATA directory.
set -euo pipefail
cd "$(dirname "$0")"
cmake --preset default >/dev/null
cmake --build --preset default --target qlmemo qluser make_board >/dev/null

rm -rf demo
build/bench/make_board demo demo >/dev/null
cd demo

run() {
  echo "\$ $1"
  local status=0
  "../build/$1/$1" || status=$?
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
od -A d -c -N 204 extended.dat | head -n 8
