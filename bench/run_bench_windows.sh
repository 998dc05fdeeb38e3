#!/usr/bin/env bash
# Times the Windows programs under wine on generated boards, each against
# the Windows build of copy_baseline (the bare reads, writes and syncs of the
# same data, through the same Windows calls the tools make), and beside the
# Linux build of the tool on the same board. Prints a table of medians and
# ratios.
#
# usage: bench/run_bench_windows.sh [--work DIR] [--runs N] [--only memo|user]
#                                   [--builds "x86_64 x86"] [--keep]
#                                   [--memo-sizes "BASESxENTRIES ..."]
#                                   [--memo-orders "upload random mixed"]
#                                   [--user-sizes "USERS ..."]
#
# --builds     which Windows programs: x86_64 (64-bit, wine64) and x86
#              (32-bit, wine's 32-bit half in a 32-bit prefix).
# The other options are those of run_bench.sh. Each timed run is one start
# of wine's loader, as an operator's is one start of the program: the tool's
# time and the baseline's both include it (about 0.1 s here). One wineserver
# stays up for the whole run, so that none of the runs pays for starting it.
# The last column leaves wine's start out: from each run of the tool, the
# time of the same program's --version, run just after it, taken off, and
# set against the Linux tool's run of the same number.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
work=""
runs=5
only=""
keep=0
seed=1
builds="x86_64 x86"
memo_sizes="200x5000"
memo_orders="upload random"
user_sizes="100000"

while [[ $# -gt 0 ]]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --builds) builds=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --memo-sizes) memo_sizes=$2; shift 2 ;;
    --memo-orders) memo_orders=$2; shift 2 ;;
    --user-sizes) user_sizes=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

# Release builds: the Linux one for the boards and the Linux times, one for
# each Windows.
targets="qlmemo qluser copy_baseline"
build_one() {
  local dir=$1
  shift
  echo "== building (Release) in $dir"
  cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "$@" >/dev/null
  # shellcheck disable=SC2086  # one target a word
  cmake --build "$dir" --target $targets >/dev/null
}
linux_build="$repo/build-bench"
build_one "$linux_build"
cmake --build "$linux_build" --target make_board >/dev/null
make_board="$linux_build/bench/make_board"

declare -A win_build wine_loader wine_arch
for b in $builds; do
  case $b in
    x86_64) win_build[$b]="$repo/build-bench-win" wine_loader[$b]=/usr/lib/wine/wine64
      wine_arch[$b]=win64 toolchain=mingw-w64-x86_64 ;;
    x86) win_build[$b]="$repo/build-bench-win-x86" wine_loader[$b]=/usr/lib/wine/wine
      wine_arch[$b]=win32 toolchain=mingw-w64-i686 ;;
    *) echo "unknown Windows build: $b (x86_64 or x86)" >&2; exit 2 ;;
  esac
  build_one "${win_build[$b]}" -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/$toolchain.cmake"
done

if [[ -z "$work" ]]; then
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/ql-bench-win.XXXXXX")
else
  mkdir -p "$work"
fi
work=$(cd "$work" && pwd)
servers=()
cleanup() {
  local prefix
  for prefix in "${servers[@]}"; do WINEPREFIX=$prefix wineserver -k 2>/dev/null || true; done
  [[ $keep -eq 1 ]] || rm -rf "$work"
}
trap cleanup EXIT
logs="$work/logs"
mkdir -p "$logs"

# Each build's wine prefix, made once, and its server started for the run.
unset DISPLAY
export WINEDEBUG=-all
for b in $builds; do
  prefix="${win_build[$b]}/wine"
  mkdir -p "$prefix"
  WINEPREFIX=$prefix WINEARCH=${wine_arch[$b]} wineserver -p
  servers+=("$prefix")
  # A prefix whose making was stopped has its registry but not all of its
  # system: it is made again unless its making finished.
  if [[ ! -f $prefix/.made ]]; then
    WINEPREFIX=$prefix WINEARCH=${wine_arch[$b]} "${wine_loader[$b]}" wineboot -i \
      >/dev/null 2>&1 </dev/null
    touch "$prefix/.made"
  fi
done

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
  "$(free -g | awk '/^Mem:/ {print $2}') GiB memory, kernel $(uname -r), $(wine --version)"
echo "== work dir: $work ($(df -h --output=source,fstype,avail "$work" | tail -1 | tr -s ' '))"
echo "== $runs runs each; times are medians of wall-clock time; inputs in the page cache"

median() {
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
seconds() { awk -v v="$1" 'BEGIN {printf "%.3f", v / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
# The median and the range of the ratios of pairs: "1.23 (1.10-1.40)".
pair_ratios() {
  local -n tops=$1 bottoms=$2
  local r=() i
  for i in "${!tops[@]}"; do r+=("$(ratio "${tops[$i]}" "${bottoms[$i]}")"); done
  printf '%s (%s-%s)' "$(median "${r[@]}")" \
    "$(printf '%s\n' "${r[@]}" | sort -n | head -1)" "$(printf '%s\n' "${r[@]}" | sort -n | tail -1)"
}

# Runs a command in directory $1, output to log $2, on a fresh copy of
# board $3 flushed to the disk (neither is timed); sets $elapsed_ms.
timed_run() {
  local dir=$1 log=$2 board=$3
  shift 3
  rm -rf "$dir"
  cp -a --reflink=auto "$board" "$dir"
  sync
  local start end status=0
  start=$(date +%s%N)
  (cd "$dir" && exec "$@" >"$log" 2>&1 </dev/null) || status=$?
  end=$(date +%s%N)
  elapsed_ms=$(((end - start) / 1000000))
  return $status
}

rows=()
failures=()

# bench_size TOOL LABEL ORDER COUNT MAKE_BOARD_ARGS...
bench_size() {
  local tool=$1 label=$2 order=$3 count=$4
  shift 4
  local board="$work/board" copy="$work/copy" reference="$work/reference"
  rm -rf "$board" "$copy" "$reference"
  "$make_board" "$1" "$board" "${@:2}" >/dev/null
  echo "-- $tool $label $order: board of $(du -sh "$board" | cut -f1)"
  local mode=${tool#ql}

  # The Linux tool on the same board, and the bytes it leaves, which every
  # Windows run must leave too.
  local linux_ms=() i
  for ((i = 1; i <= runs; i++)); do
    timed_run "$copy" "$logs/linux-$tool-$label-$order-$i.log" "$board" \
      "$linux_build/$tool/$tool" || { failures+=("Linux $tool $label $order"); return; }
    linux_ms+=("$elapsed_ms")
  done
  mv "$copy" "$reference"
  local l
  l=$(median "${linux_ms[@]}")

  local b
  for b in $builds; do
    local wine=(env WINEPREFIX="${win_build[$b]}/wine" WINEARCH="${wine_arch[$b]}"
      "${wine_loader[$b]}")
    local tool_ms=() base_ms=() start_ms=() net_ms=() problem=""
    for ((i = 1; i <= runs; i++)); do
      # Alternate which one goes first, so that drift hits both alike.
      local turns=(tool base) which
      ((i % 2 == 0)) && turns=(base tool)
      for which in "${turns[@]}"; do
        if [[ $which == tool ]]; then
          local log="$logs/$b-$tool-$label-$order-$i.log"
          if ! timed_run "$copy" "$log" "$board" "${wine[@]}" "${win_build[$b]}/$tool/$tool.exe"; then
            problem="exit status other than 0 (see $log)"
          elif ! diff -r -q -I '^Upgraded at: ' "$reference" "$copy" >/dev/null; then
            problem="other bytes than the Linux build's"
          fi
          if [[ -n $problem ]]; then
            echo "   $b run $i: $tool FAILED: $problem"
            break 2
          fi
          tool_ms+=("$elapsed_ms")
          # The start of wine, which an operator's run on Windows does not
          # pay: the same program's --version, with the server up.
          local s0 s1
          s0=$(date +%s%N)
          "${wine[@]}" "${win_build[$b]}/$tool/$tool.exe" --version >/dev/null 2>&1 </dev/null
          s1=$(date +%s%N)
          start_ms+=("$(((s1 - s0) / 1000000))")
          net_ms+=("$((elapsed_ms - start_ms[-1]))")
        else
          timed_run "$copy" "$logs/$b-baseline-$tool-$label-$order-$i.log" "$board" \
            "${wine[@]}" "${win_build[$b]}/bench/copy_baseline.exe" "$mode" . ||
            { echo "copy_baseline.exe failed" >&2; exit 1; }
          base_ms+=("$elapsed_ms")
        fi
      done
      echo "   $b run $i: $tool ${tool_ms[-1]} ms (wine's start ${start_ms[-1]} ms)," \
        "baseline ${base_ms[-1]} ms, Linux ${linux_ms[$((i - 1))]} ms"
    done
    if [[ -n $problem ]]; then
      rows+=("$tool|$b|$label|$order|$count|FAILED|||||||")
      failures+=("$b $tool $label $order: $problem")
      continue
    fi
    local t base start
    t=$(median "${tool_ms[@]}")
    base=$(median "${base_ms[@]}")
    start=$(median "${start_ms[@]}")
    rows+=("$tool|$b|$label|$order|$count|$(seconds "$t")|$(seconds "$base")|$(ratio "$t" "$base")|$(seconds "$start")|$(seconds "$l")|$(ratio "$t" "$l")|$(pair_ratios net_ms linux_ms)")
  done
  rm -rf "$board" "$copy" "$reference"
}

if [[ -z "$only" || "$only" == memo ]]; then
  for order in $memo_orders; do
    for size in $memo_sizes; do
      bases=${size%x*} entries=${size#*x}
      bench_size qlmemo "$size" "$order" $((bases * entries)) \
        memo --bases "$bases" --entries "$entries" --order "$order" --seed "$seed"
    done
  done
fi
if [[ -z "$only" || "$only" == user ]]; then
  for users in $user_sizes; do
    bench_size qluser "$users" - "$users" user --users "$users" --seed "$seed"
  done
fi

echo
echo "| tool | Windows build | size | order | records | tool (s) | baseline (s) | tool / baseline | wine's start (s) | Linux tool (s) | Windows / Linux | less wine's start, median of pairs (range) |"
echo "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for row in "${rows[@]}"; do
  echo "| ${row//|/ | } |"
done

if [[ ${#failures[@]} -gt 0 ]]; then
  echo
  for f in "${failures[@]}"; do echo "FAILED: $f"; done
  [[ $keep -eq 1 ]] && echo "logs are in $logs"
  exit 1
fi
