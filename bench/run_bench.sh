#!/usr/bin/env bash
# Times qlmemo and qluser on generated boards of growing size, each against
# copy_baseline (the bare reads, writes and syncs of the same amount of data),
# and prints a table of medians, ratios and peak memory.
#
# usage: bench/run_bench.sh [--work DIR] [--runs N] [--only memo|user|undo] [--keep]
#                           [--memo-sizes "BASESxENTRIES ..."] [--user-sizes "USERS ..."]
#                           [--memo-orders "upload random mixed"] [--cold]
#                           [--limited "BASESxENTRIES ORDER LIMIT"] [--ramdisk [DIR]]
#                           [--against BUILD]
#
# --work DIR   where boards and copies go (default: a new directory under
#              $TMPDIR or /var/tmp); it must have room for a board, a copy
#              and the tool's output. It is removed at the end unless --keep.
# --runs N     timed runs of the tool and of the baseline per size (default 5).
# --only       one tool; "undo" times qluser --undo on each user size, converted
#              first, against the conversion of the same board as its baseline,
#              and qlmemo --undo on each memo size and order, upgraded first,
#              against the upgrade of the same board.
# --memo-orders  the orders of the description pointers (make_board --order)
#              to time each memo size in.
# --cold       drop the copy's files from the page cache before each timed run
#              (GNU dd's nocache), so that the inputs come from the disk.
# --limited "BASESxENTRIES ORDER LIMIT"
#              the bigger-than-memory case, run after the others: a memo board
#              timed cold with the tool and the baseline each inside a memory
#              cgroup of LIMIT (a size such as 512M) made under this script's
#              own cgroup (v2 memory.max, or v1 memory.limit_in_bytes). Skipped,
#              with the reason, where the host gives no such cgroup. Default
#              "160x50000 random 512M" (8,000,000 entries, 1.6 GB of old
#              descriptions) with the memo sizes; "" leaves it out.
# --ramdisk [DIR]  the RAM-disk rows: boards, copies and outputs on a tmpfs
#              (DIR, default a new directory under /dev/shm), where a sync
#              costs nothing and the tools' own work shows. The default sizes
#              are then 200x5000 and 160x50000 in every order (1,000,000 and
#              8,000,000 entries) and 1,000,000 users, with no --limited row;
#              a size that does not fit in the memory the machine has
#              available is skipped.
# --against BUILD  the baseline of the qlmemo and qluser rows is the same tool
#              built from another tree (BUILD is its CMake build directory,
#              with qlmemo/qlmemo and qluser/qluser), run on the same board:
#              the ratio is then this tree's time against that tree's.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build-bench"
work=""
runs=5
only=""
keep=0
cold=0
seed=1
memo_sizes="20x5000 200x5000 200x50000"
memo_orders="upload random mixed"
user_sizes="10000 100000 1000000"
limited="160x50000 random 512M"
limited_set=0
ramdisk=0
sizes_set=0
user_sizes_set=0
against=""

while [[ $# -gt 0 ]]; do
  case "$1" in
    --work) work=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --cold) cold=1; shift ;;
    --memo-sizes) memo_sizes=$2; sizes_set=1; ((limited_set)) || limited=""; shift 2 ;;
    --user-sizes) user_sizes=$2; user_sizes_set=1; shift 2 ;;
    --ramdisk)
      ramdisk=1
      if [[ $# -gt 1 && $2 != --* ]]; then work=$2; shift; fi
      shift ;;
    --memo-orders) memo_orders=$2; shift 2 ;;
    --limited) limited=$2; limited_set=1; shift 2 ;;
    --against) against=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

if [[ -n "$against" ]]; then
  for t in qlmemo qluser; do
    [[ -x "$against/$t/$t" ]] || { echo "--against: no $against/$t/$t" >&2; exit 2; }
  done
  against=$(cd "$against" && pwd)
fi

if ((ramdisk)); then
  ((sizes_set)) || memo_sizes="200x5000 160x50000"
  ((user_sizes_set)) || user_sizes="1000000"
  ((limited_set)) || limited=""
  if ((cold)); then echo "--cold means nothing on a RAM disk" >&2; exit 2; fi
  [[ -n "$work" ]] || work=$(mktemp -d /dev/shm/ql-bench.XXXXXX)
  mkdir -p "$work"
  if [[ $(stat -f -c %T "$work") != tmpfs ]]; then
    echo "--ramdisk: $work is not on a tmpfs" >&2
    exit 2
  fi
fi

echo "== building (Release) in $build"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
tools="qlmemo qluser"
[[ -n "$only" && "$only" != undo ]] && tools="ql$only"
# shellcheck disable=SC2086  # one target a word
cmake --build "$build" --target $tools make_board copy_baseline >/dev/null
qlmemo="$build/qlmemo/qlmemo"
qluser="$build/qluser/qluser"
make_board="$build/bench/make_board"
copy_baseline="$build/bench/copy_baseline"

if [[ -z "$work" ]]; then
  work=$(mktemp -d "${TMPDIR:-/var/tmp}/ql-bench.XXXXXX")
else
  mkdir -p "$work"
fi
work=$(cd "$work" && pwd)
if [[ $keep -eq 0 ]]; then
  trap 'drop_cgroup; rm -rf "$work"' EXIT
else
  trap 'drop_cgroup' EXIT
fi
logs="$work/logs"
mkdir -p "$logs"

if [[ ! -x /usr/bin/time ]]; then
  echo "/usr/bin/time is needed for peak memory (Debian package: time)" >&2
  exit 1
fi

echo "== machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
  "$(free -g | awk '/^Mem:/ {print $2}') GiB memory, kernel $(uname -r)"
if [[ -n "$against" ]]; then
  echo "== baseline: the tools built in $against"
fi
echo "== work dir: $work ($(df -h --output=source,fstype,avail "$work" | tail -1 | tr -s ' '))"
echo "== $runs runs each; times are medians of wall-clock time;" \
  "$( ((cold)) && echo "inputs dropped from the page cache" || echo "inputs in the page cache")"

# How the inputs stand when the clock starts, for the table.
inputs=$( ((cold)) && echo cold || echo cached)
((ramdisk)) && inputs=tmpfs

# Bytes free in the work dir; on a RAM disk, no more than the memory the
# machine has available.
free_bytes() {
  local avail
  avail=$(df -B1 --output=avail "$work" | tail -1 | tr -d ' ')
  if ((ramdisk)); then
    local memory
    memory=$(awk '/^MemAvailable:/ {printf "%.0f", $2 * 1024}' /proc/meminfo)
    (( memory < avail )) && avail=$memory
  fi
  echo "$avail"
}

# The memory cgroup that timed runs go into, when one is in force: the
# directory whose cgroup.procs takes them.
cgroup=""
cgroup_made=""

# The size in bytes of a limit such as 512M or 2G.
limit_bytes() { numfmt --from=iec "$1"; }

# Makes a memory cgroup of limit $1 under this script's own and sets
# $cgroup; on failure sets $why and returns 1. A v2 hierarchy needs the
# memory controller enabled for children of the script's group.
make_cgroup() {
  local bytes path
  bytes=$(limit_bytes "$1") || { why="the limit $1 is not a size"; return 1; }
  if path=$(sed -n 's/^0:://p' /proc/self/cgroup) && [[ -n "$path" ]] &&
     [[ -f /sys/fs/cgroup/cgroup.controllers ]]; then
    local parent="/sys/fs/cgroup${path%/}"
    if ! grep -qw memory "$parent/cgroup.subtree_control" 2>/dev/null; then
      why="cgroup v2: the memory controller is not enabled under $parent"
      return 1
    fi
    cgroup="$parent/ql-bench.$$"
    mkdir "$cgroup" 2>/dev/null || { why="cannot make $cgroup"; cgroup=""; return 1; }
    cgroup_made=$cgroup
    echo "$bytes" >"$cgroup/memory.max" 2>/dev/null ||
      { why="cannot set memory.max in $cgroup"; return 1; }
  elif path=$(sed -n 's/^[0-9]*:memory://p' /proc/self/cgroup) && [[ -n "$path" ]] &&
       [[ -d /sys/fs/cgroup/memory ]]; then
    cgroup="/sys/fs/cgroup/memory${path%/}/ql-bench.$$"
    mkdir "$cgroup" 2>/dev/null || { why="cannot make $cgroup"; cgroup=""; return 1; }
    cgroup_made=$cgroup
    echo "$bytes" >"$cgroup/memory.limit_in_bytes" 2>/dev/null ||
      { why="cannot set memory.limit_in_bytes in $cgroup"; return 1; }
  else
    why="no memory cgroup of this script's own in /proc/self/cgroup"
    return 1
  fi
}

drop_cgroup() {
  [[ -n "$cgroup_made" ]] && rmdir "$cgroup_made" 2>/dev/null
  cgroup="" cgroup_made=""
  return 0
}

# The median of the numbers given.
median() {
  printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The largest RssAnon (KiB) of the children of process $1 (the command that
# /usr/bin/time runs), sampled every 10 ms until $1 ends. Anonymous pages
# are the process's private memory; a file's pages that it maps are the page
# cache's.
peak_private() {
  local pid=$1 peak=0 children child key value _
  while kill -0 "$pid" 2>/dev/null; do
    children=""
    { read -r children </proc/"$pid"/task/"$pid"/children; } 2>/dev/null || true
    for child in $children; do
      { while read -r key value _; do
          if [[ $key == RssAnon: ]] && (( value > peak )); then peak=$value; fi
        done </proc/"$child"/status; } 2>/dev/null || true
    done
    sleep 0.01
  done
  echo "$peak"
}

# Runs a command in directory $1 with its output in log $2, after a fresh
# copy of board $3 is made there and flushed to the disk (neither is timed).
# Sets $elapsed_ms, $user_ms, $sys_ms, $rss_kib and $private_kib;
# returns the command's status.
timed_run() {
  local dir=$1 log=$2 board=$3
  shift 3
  rm -rf "$dir"
  cp -a --reflink=auto "$board" "$dir"
  sync
  if ((cold)); then
    find "$dir" -type f -exec dd if={} iflag=nocache count=0 status=none \;
  fi
  local start end status=0 pid sampler
  start=$(date +%s%N)
  (cd "$dir" && { [[ -z "$cgroup" ]] || echo "$BASHPID" >"$cgroup/cgroup.procs"; } &&
    exec /usr/bin/time -o "$work/usage" -f '%U %S %M' "$@" >"$log" 2>&1) &
  pid=$!
  peak_private "$pid" >"$work/private" &
  sampler=$!
  wait "$pid" || status=$?
  end=$(date +%s%N)
  wait "$sampler"
  private_kib=$(cat "$work/private")
  elapsed_ms=$(( (end - start) / 1000000 ))
  local usage
  usage=$(tail -1 "$work/usage")
  user_ms=$(awk '{printf "%d", $1 * 1000}' <<<"$usage")
  sys_ms=$(awk '{printf "%d", $2 * 1000}' <<<"$usage")
  rss_kib=$(awk '{print $3}' <<<"$usage")
  return $status
}

# The value of KEY in a make_board summary file.
summary_value() { sed -n "s/^$2=//p" "$1"; }

file_size() { stat -c %s "$1" 2>/dev/null || echo missing; }

# Checks a qlmemo run in $1 against the board summary $2; prints what is wrong.
check_memo() {
  local dir=$1 summary=$2 log=$3
  local want=$(( $(summary_value "$summary" described) * 459 ))
  local got
  got=$(file_size "$dir/extended.dat")
  if ! grep -q 'Processing Completed' "$log"; then
    echo "no \"Processing Completed\" in its output"
  elif [[ "$got" != "$want" ]]; then
    echo "extended.dat is $got bytes, expected $want"
  elif [[ ! -f "$dir/extended.bak" ]]; then
    echo "no extended.bak"
  fi
}

# Checks a qlmemo --undo run in $1 against the board summary $2: the old
# descriptions back, and neither the backup nor the old pointers beside them.
check_memo_undo() {
  local dir=$1 summary=$2
  local want=$(( $(summary_value "$summary" old_records) * 204 ))
  local got
  got=$(file_size "$dir/extended.dat")
  if [[ "$got" != "$want" ]]; then
    echo "extended.dat is $got bytes, expected $want"
  elif [[ -e "$dir/extended.bak" || -e "$dir/extptr.bak" || -e "$dir/extended.new" ]]; then
    echo "extended.bak, extptr.bak or extended.new left"
  fi
}

# Checks a qluser --undo run in $1: the old file back, and nothing beside it.
check_undo() {
  local dir=$1 summary=$2
  local want=$(( $(summary_value "$summary" users) * 1567 ))
  local got
  got=$(file_size "$dir/USERS.DAT")
  if [[ "$got" != "$want" ]]; then
    echo "USERS.DAT is $got bytes, expected $want"
  elif [[ -e "$dir/USERS.OLD" || -e "$dir/USERS.NEW" ]]; then
    echo "USERS.OLD or USERS.NEW left"
  fi
}

check_user() {
  local dir=$1 summary=$2
  local want=$(( $(summary_value "$summary" users) * 512 ))
  local got
  got=$(file_size "$dir/USERS.DAT")
  if [[ "$got" != "$want" ]]; then
    echo "USERS.DAT is $got bytes, expected $want"
  elif [[ ! -f "$dir/USERS.OLD" ]]; then
    echo "no USERS.OLD"
  fi
}

seconds() { awk -v v="$1" 'BEGIN {printf "%.3f", v / 1000}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mib() { awk -v k="$1" 'BEGIN {printf "%.1f", k / 1024}'; }

rows=()
failures=()

# bench_size TOOL LABEL ORDER COUNT NEED_BYTES MAKE_BOARD_ARGS...
bench_size() {
  local tool=$1 label=$2 order=$3 count=$4 need=$5
  shift 5
  local board="$work/board" copy="$work/copy" summary="$work/summary"
  if (( $(free_bytes) < need )); then
    echo "-- $tool $label: skipped, needs about $(( need >> 30 )) GiB free in $work"
    rows+=("$tool|$label|$order|$inputs|$count|skipped (disk)|||||||||")
    return
  fi
  rm -rf "$board" "$copy"
  local gen_start gen_end
  gen_start=$(date +%s%N)
  "$make_board" "$1" "$board" "${@:2}" >"$summary"
  gen_end=$(date +%s%N)
  echo "-- $tool $label $order: board of $(du -sh "$board" | cut -f1) made in $(( (gen_end - gen_start) / 1000000 )) ms"

  # An undo starts from the board upgraded or converted (not timed), and its
  # baseline is the upgrade or the conversion of the board as made.
  local program baseline_mode baseline_board=$board
  if [[ $tool == qlmemo ]]; then program=("$qlmemo"); baseline_mode=memo
  elif [[ $tool == qluser ]]; then program=("$qluser"); baseline_mode=user
  elif [[ $tool == qlmemo-undo ]]; then
    program=("$qlmemo" --undo) baseline_mode=upgrade baseline_board="$work/board-old"
    rm -rf "$baseline_board"
    cp -a --reflink=auto "$board" "$baseline_board"
    (cd "$board" && "$qlmemo" >/dev/null) || { echo "upgrading the board for the undo failed" >&2; exit 1; }
  else
    program=("$qluser" --undo) baseline_mode=conversion baseline_board="$work/board-old"
    rm -rf "$baseline_board"
    cp -a --reflink=auto "$board" "$baseline_board"
    (cd "$board" && "$qluser") || { echo "converting the board for the undo failed" >&2; exit 1; }
  fi

  local tool_ms=() base_ms=() tool_user=() tool_sys=() base_user=() base_sys=()
  local peak=0 base_peak=0 private=0
  local problem="" i
  # Run 0 is one run of the baseline that is not counted: the first run on
  # a board just made took up to twice as long as the runs after it,
  # whichever program took it.
  for (( i = 0; i <= runs; i++ )); do
    # Alternate which one goes first, so that drift hits both alike.
    local turns=(tool base)
    (( i % 2 == 0 )) && turns=(base tool)
    (( i == 0 )) && turns=(base)
    local which
    for which in "${turns[@]}"; do
      if [[ $which == tool ]]; then
        local log="$logs/$tool-$label-$order-$i.log" status=0
        timed_run "$copy" "$log" "$board" "${program[@]}" || status=$?
        if [[ $status -ne 0 ]]; then
          problem="exit status $status (see $log)"
        elif [[ $tool == qlmemo ]]; then
          problem=$(check_memo "$copy" "$summary" "$log")
        elif [[ $tool == qluser-undo ]]; then
          problem=$(check_undo "$copy" "$summary")
        elif [[ $tool == qlmemo-undo ]]; then
          problem=$(check_memo_undo "$copy" "$summary")
        else
          problem=$(check_user "$copy" "$summary")
        fi
        if [[ -n "$problem" ]]; then
          echo "   run $i: $tool FAILED: $problem"
          echo "   last lines of its output:"
          tail -5 "$log" | sed 's/^/     | /'
          break 2
        fi
        tool_ms+=("$elapsed_ms")
        tool_user+=("$user_ms")
        tool_sys+=("$sys_ms")
        (( rss_kib > peak )) && peak=$rss_kib
        (( private_kib > private )) && private=$private_kib
      else
        local log="$logs/baseline-$tool-$label-$order-$i.log"
        if [[ $baseline_mode == conversion ]]; then
          timed_run "$copy" "$log" "$baseline_board" "$qluser" ||
            { echo "the conversion failed, see $log" >&2; exit 1; }
        elif [[ $baseline_mode == upgrade ]]; then
          timed_run "$copy" "$log" "$baseline_board" "$qlmemo" ||
            { echo "the upgrade failed, see $log" >&2; exit 1; }
        elif [[ -n "$against" ]]; then
          timed_run "$copy" "$log" "$board" "$against/$tool/$tool" ||
            { echo "$against/$tool/$tool failed, see $log" >&2; exit 1; }
        else
          timed_run "$copy" "$log" "$board" "$copy_baseline" "$baseline_mode" . ||
            { echo "copy_baseline failed, see $log" >&2; exit 1; }
        fi
        (( i == 0 )) && continue
        base_ms+=("$elapsed_ms")
        base_user+=("$user_ms")
        base_sys+=("$sys_ms")
        (( rss_kib > base_peak )) && base_peak=$rss_kib
      fi
    done
    (( i == 0 )) && continue
    echo "   run $i: $tool ${tool_ms[-1]} ms, baseline ${base_ms[-1]} ms," \
      "ratio $(ratio "${tool_ms[-1]}" "${base_ms[-1]}")"
  done
  rm -rf "$board" "$copy" "$work/board-old"

  if [[ -n "$problem" ]]; then
    rows+=("$tool|$label|$order|$inputs|$count|FAILED|||||||||")
    failures+=("$tool $label: $problem")
    return
  fi
  # Each run of the tool against the baseline run beside it: a pair shares
  # whatever the disk and the other work on the machine were doing then.
  local t b pairs=() lo hi
  for (( i = 0; i < ${#tool_ms[@]}; i++ )); do
    pairs+=("$(ratio "${tool_ms[i]}" "${base_ms[i]}")")
  done
  lo=$(printf '%s\n' "${pairs[@]}" | sort -n | head -1)
  hi=$(printf '%s\n' "${pairs[@]}" | sort -n | tail -1)
  t=$(median "${tool_ms[@]}")
  b=$(median "${base_ms[@]}")
  rows+=("$tool|$label|$order|$inputs|$count|$(seconds "$t")|$(seconds "$b")|$(printf "%.2f" "$(median "${pairs[@]}")")|$lo–$hi|$(seconds "$(median "${tool_user[@]}")") + $(seconds "$(median "${tool_sys[@]}")")|$(seconds "$(median "${base_user[@]}")") + $(seconds "$(median "${base_sys[@]}")")|$(mib "$peak")|$(mib "$private")|$(mib "$base_peak")")
}

if [[ -z "$only" || "$only" == memo ]]; then
  for order in $memo_orders; do
    for size in $memo_sizes; do
      bases=${size%x*}
      entries=${size#*x}
      total=$(( bases * entries ))
      # Board (~330 B an entry), its copy, and the new file (~415 B an entry).
      need=$(( total * 1100 + (1 << 30) ))
      bench_size qlmemo "${bases}x${entries}" "$order" "$total" "$need" \
        memo --bases "$bases" --entries "$entries" --order "$order" --seed "$seed"
    done
  done
fi
# The bigger-than-memory case: cold, so that the old descriptions must come
# through the limit (pages cached by the copy would be found there).
if [[ -n "$limited" && ( -z "$only" || "$only" == memo ) ]]; then
  read -r size order limit <<<"$limited"
  bases=${size%x*}
  entries=${size#*x}
  total=$(( bases * entries ))
  if make_cgroup "$limit"; then
    saved_cold=$cold saved_inputs=$inputs
    cold=1 inputs="cold, $limit"
    echo "== bigger than memory: $size $order, each run in $cgroup"
    bench_size qlmemo "${bases}x${entries}" "$order" "$total" $(( total * 1100 + (1 << 30) )) \
      memo --bases "$bases" --entries "$entries" --order "$order" --seed "$seed"
    cold=$saved_cold inputs=$saved_inputs
    drop_cgroup
  else
    drop_cgroup
    echo "-- qlmemo $size $order under $limit: skipped: $why"
    rows+=("qlmemo|$size|$order|cold, $limit|$total|skipped ($why)|||||||||")
  fi
fi
if [[ -z "$only" || "$only" == user ]]; then
  for users in $user_sizes; do
    need=$(( users * (1567 * 2 + 512) + (1 << 30) ))
    bench_size qluser "$users" - "$users" "$need" user --users "$users" --seed "$seed"
  done
fi
# The undo of a board the new board never used: every record comes back
# exactly. Its baseline column is the conversion's own time.
if [[ -z "$only" || "$only" == undo ]]; then
  for users in $user_sizes; do
    # The board as made and converted, a copy of either, and the run's
    # output.
    need=$(( users * (1567 * 3 + 512 * 2) + (1 << 30) ))
    bench_size qluser-undo "$users" - "$users" "$need" user --users "$users" --seed "$seed"
  done
  # qlmemo --undo of a board the new board never used, against the upgrade
  # of the same board, each pair run back to back.
  for order in $memo_orders; do
    for size in $memo_sizes; do
      bases=${size%x*}
      entries=${size#*x}
      total=$(( bases * entries ))
      # The board as made and upgraded, a copy of either, and the run's output.
      need=$(( total * 1700 + (1 << 30) ))
      bench_size qlmemo-undo "${bases}x${entries}" "$order" "$total" "$need" \
        memo --bases "$bases" --entries "$entries" --order "$order" --seed "$seed"
    done
  done
fi

echo
echo "| tool | size | order | inputs | records | tool (s) | baseline (s) | tool / baseline, median of pairs | range of pairs | tool user + sys (s) | baseline user + sys (s) | tool peak RSS (MiB) | tool peak private (MiB) | baseline peak RSS (MiB) |"
echo "|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for row in "${rows[@]}"; do
  echo "| ${row//|/ | } |"
done

# Growth from each size to the next of the same tool: time factor against
# record factor.
echo
prev_tool="" prev_count="" prev_time=""
for row in "${rows[@]}"; do
  IFS='|' read -r tool label order inputs count t _ <<<"$row"
  [[ $order != - ]] && tool="$tool $order"
  tool="$tool ($inputs)"
  if [[ "$t" =~ ^[0-9.]+$ ]]; then
    if [[ "$tool" == "$prev_tool" && -n "$prev_time" ]]; then
      awk -v tool="$tool" -v a="$prev_count" -v b="$count" -v ta="$prev_time" -v tb="$t" \
        'BEGIN {printf "growth %s: %d -> %d records (x%.1f) took x%.2f the time\n",
                tool, a, b, b / a, tb / ta}'
    fi
    prev_tool=$tool prev_count=$count prev_time=$t
  else
    prev_tool="" prev_time=""
  fi
done

if [[ ${#failures[@]} -gt 0 ]]; then
  echo
  for f in "${failures[@]}"; do echo "FAILED: $f"; done
  [[ $keep -eq 1 ]] && echo "logs are in $logs"
  exit 1
fi
