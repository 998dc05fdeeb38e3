#!/usr/bin/env bash
# Runs the Linux build and the Windows build (under wine) on the same
# generated boards and checks that both print the same standard output,
# end with the same exit status and leave the same bytes in every file.
#
#   cross_check.sh LINUX_BUILD WINDOWS_BUILD
#
# Boards: the demo board, one of tens of thousands of entries, a user file of
# thousands of users, a board whose names are in mixed case, boards that
# stop with an error, and boards killed at every file operation by one build
# and finished by the other. Standard error is not compared: it carries the
# host's own wording of a failure; a check that fails shows it.
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=${QL_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
make_board="$linux/bench/make_board"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
# The line of the mark of the upgrade that says when it was written: two
# upgrades of one board differ there alone.
mark_time='^Upgraded at: '

# run_in DIR OUT PROGRAM [ARGS...]: runs a tool in DIR, standard output to
# OUT and standard error to OUT.err; prints the exit status.
run_in() {
  local dir=$1 out=$2
  shift 2
  local status=0
  (cd "$dir" && "$@" >"$out" 2>"$out.err" </dev/null) 2>/dev/null || status=$?
  [[ $1 == "$wine" ]] && settle "$dir"
  echo "$status"
}

# run_windows DIR OUT PROGRAM.exe [ARGS...]: run_in under wine. Now and
# then on a loaded machine wine fails to start a program at all: it exits
# with a failure before the program has printed a word or touched a file.
# Only that is tried again, and said; a run that printed anything (a line
# of the tool's own on standard error included), or changed the folder,
# counts as it ended.
run_windows() {
  local dir=$1 out=$2 status tries=0 tool
  shift 2
  tool=$(basename "$1" .exe)
  rm -rf "$dir.before"
  cp -a "$dir" "$dir.before"
  while status=$(run_in "$dir" "$out" "$wine" "$@") && [[ $status != 0 && ! -s $out ]] &&
    ! grep -q "^$tool: " "$out.err" && diff -r "$dir" "$dir.before" >/dev/null &&
    ((++tries < 3)); do
    echo "cross_check: wine ended $tool with status $status before it printed" \
      "anything or changed a file; tried again" >&2
    head -n 5 "$out.err" | sed 's/^/    | /' >&2
  done
  rm -rf "$dir.before"
  echo "$status"
}

# fresh: a new pair of folders for the next run of both builds, in $l and
# $w. A folder is never made again at the path of one that a Windows
# program used: wine keeps some of a program's state of its files (by the
# file's device and inode) a moment past the program's end, and a new file
# that reused a removed file's inode would meet it.
runs=0
fresh() {
  local run="$work/run$((++runs))"
  mkdir "$run"
  l="$run/l" w="$run/w"
}

# Wine closes a Windows program's handles a moment after the program's own
# process has ended, so for that moment the folder still holds the run's
# lock file ("qlupgrade.lck", which the system removes with the run's last
# handle) and the lock is still taken: a next run would be refused, and a
# copy or a comparison of the folder would find the file. Waits, after a
# Windows run, until it has gone. (A Linux run removes its own before it
# ends; one that was killed leaves it, and the next run of either build
# takes it and removes it.)
settle() {
  local tries=0
  while [[ -e $1/qlupgrade.lck ]]; do
    if ((++tries > 600)); then
      echo "cross_check: $1/qlupgrade.lck still there a minute after the run" >&2
      return
    fi
    sleep 0.1
  done
}

# Shows a run's standard error under a heading, when it said anything.
show_err() {
  if [[ -s $2 ]]; then
    echo "  standard error $1:"
    head -n 20 "$2" | sed 's/^/    | /'
  fi
}

# same NAME DIR_A DIR_B OUT_A OUT_B STATUS_A STATUS_B [EARLIER_OUT]: on a
# difference, shows standard error of both runs (and of the earlier run
# that left the board, when given): the host's own words are kept out of
# the comparison, not out of sight.
same() {
  local what=$1
  if [[ $6 != "$7" ]]; then
    echo "FAIL $what: exit status $6 on Linux, $7 on Windows"
  elif ! cmp -s "$4" "$5"; then
    echo "FAIL $what: standard output differs"
    diff <(od -c "$4") <(od -c "$5") | head -n 10
  elif ! diff -r -I "$mark_time" "$2" "$3" >/dev/null; then
    echo "FAIL $what: files differ"
    diff -r -I "$mark_time" "$2" "$3" | head -n 10
  else
    passed=$((passed + 1))
    return 0
  fi
  [[ -n ${8:-} ]] && show_err "of the run that was killed" "$8.err"
  show_err "on Linux" "$4.err"
  show_err "on Windows" "$5.err"
  failed=$((failed + 1))
  return 1
}

# compare NAME BOARD_DIR TOOL: runs TOOL of both builds on copies of the board.
compare() {
  local what=$1 board=$2 tool=$3
  fresh
  cp -r "$board" "$l"
  cp -r "$board" "$w"
  local sl sw
  sl=$(run_in "$l" "$l.out" "$linux/$tool/$tool")
  sw=$(run_windows "$w" "$w.out" "$windows/$tool/$tool.exe")
  if same "$what ($tool)" "$l" "$w" "$l.out" "$w.out" "$sl" "$sw"; then
    echo "ok   $what ($tool): exit status $sl"
  fi
}

# killed NAME BOARD_DIR TOOL: kills each build's fault build at every one of
# its file operations in turn, then finishes a copy of the stopped board
# with each build: both must end it the same way. (The two builds do not
# count the same operations: the Linux one reads extended.dat through a
# mapped view, the Windows one through its buffer.)
killed() {
  local what=$1 board=$2 tool=$3
  local by faulty ops k sl sw ok
  for by in linux windows; do
    ok=1
    if [[ $by == linux ]]; then
      faulty=("$linux/tests/$tool/${tool}_faulty")
    else
      faulty=("$wine" "$windows/tests/$tool/${tool}_faulty.exe")
    fi
    fresh
    cp -r "$board" "$l"
    ops=$(cd "$l" && "${faulty[@]}" count 2>&1 >/dev/null </dev/null |
      sed -n 's/^fault-ops: //p')
    if ! [[ $ops =~ ^[1-9][0-9]*$ ]]; then
      echo "FAIL $what ($tool): the $by build's count of its operations gave \"$ops\""
      failed=$((failed + 1))
      continue
    fi
    for ((k = 1; k <= ops; k++)); do
      fresh
      cp -r "$board" "$l"
      run_in "$l" "$l.killed" "${faulty[@]}" crash "$k" >/dev/null
      cp -r "$l" "$w"
      sl=$(run_in "$l" "$l.out" "$linux/$tool/$tool")
      sw=$(run_windows "$w" "$w.out" "$windows/$tool/$tool.exe")
      same "$what ($tool) killed by the $by build at operation $k, then finished" \
        "$l" "$w" "$l.out" "$w.out" "$sl" "$sw" "$l.killed" ||
        { ok=0; break; }
    done
    [[ $ok == 1 ]] && echo "ok   $what ($tool): killed by the $by build at each of $ops operations"
  done
  return 0
}

boards="$work/boards"
mkdir -p "$boards"
"$make_board" demo "$boards/demo" >/dev/null
"$make_board" memo "$boards/large" --bases 4 --entries 10000 >/dev/null
"$make_board" user "$boards/users" --users 3000 >/dev/null

# Mixed case: every name of the demo board spelled otherwise than the tools
# spell them.
cp -r "$boards/demo" "$boards/mixed"
(
  cd "$boards/mixed"
  mv fbases.dat FBases.Dat
  mv extended.dat EXTENDED.DAT
  mv USERS.DAT users.dat
  for f in *.DIR; do mv "$f" "$(echo "$f" | tr 'A-Z' 'a-z')"; done
  for d in */; do
    d=${d%/}
    mv "$d" "$(echo "$d" | sed 's/^\(.\)\(.*\)$/\1\L\2/')"
  done
)

# Boards that stop with an error.
cp -r "$boards/demo" "$boards/no_extended" && rm "$boards/no_extended/extended.dat"
cp -r "$boards/demo" "$boards/no_fbases" && rm "$boards/no_fbases/fbases.dat"
cp -r "$boards/demo" "$boards/backup_there" && echo old >"$boards/backup_there/extended.bak"
cp -r "$boards/demo" "$boards/partial_entry" && printf 'partial' >>"$boards/partial_entry/GENERAL.DIR"
cp -r "$boards/demo" "$boards/short_extended" && truncate -s 300 "$boards/short_extended/extended.dat"
cp -r "$boards/demo" "$boards/users_old_there" && cp "$boards/demo/USERS.DAT" "$boards/users_old_there/USERS.OLD"
cp -r "$boards/demo" "$boards/no_users" && rm "$boards/no_users/USERS.DAT"

for board in demo mixed no_extended no_fbases backup_there partial_entry short_extended \
  users_old_there no_users; do
  compare "$board" "$boards/$board" qlmemo
  compare "$board" "$boards/$board" qluser
done
compare large "$boards/large" qlmemo
compare users "$boards/users" qluser

killed demo "$boards/demo" qlmemo
killed demo "$boards/demo" qluser

# The operator's batch file, as the zip's read-me gives it, run by the
# Windows command prompt: both tools, a stop at the first failure, and a
# rerun after any stop that finishes the job. The Linux tools, run one
# after the other as the batch runs them on a fresh board, give the board
# and the status to compare with.
readme="$windows/packaging/README.txt"
tools="$work/tools"
mkdir -p "$tools"
cp "$windows/qlmemo/qlmemo.exe" "$windows/qluser/qluser.exe" "$tools/"

# The name of a path under wine's drive Z:, which is the root.
windows_path() { echo "Z:${1//\//\\}"; }

# The read-me's batch with its folders set to DATA_DIR and the tools here.
write_batch() {
  local line data tools_line
  data="set DATA=$(windows_path "$1")"$'\r'
  tools_line="set TOOLS=$(windows_path "$tools")"$'\r'
  sed -n '/^    @echo off\r$/,/^    exit \/b %STATUS%\r$/s/^    //p' "$readme" |
    while IFS= read -r line; do
      case $line in
        "set DATA="*) echo "$data" ;;
        "set TOOLS="*) echo "$tools_line" ;;
        *) echo "$line" ;;
      esac
    done >"$work/UPGRADE.BAT"
}

# The faulty Windows build of TOOL killed at its operation named OP.
kill_windows_at() {
  local dir=$1 tool=$2 op=$3 faulty k
  faulty="$windows/tests/$tool/${tool}_faulty.exe"
  cp -r "$dir" "$dir.count"
  k=$(cd "$dir.count" && "$wine" "$faulty" count 2>&1 >/dev/null </dev/null | tr -d '\r' |
    sed -n "s/^fault-op \([0-9]*\): $op\$/\1/p" | head -n 1)
  [[ -n $k ]] || return 1
  run_in "$dir" "$dir.killed" "$wine" "$faulty" crash "$k" >/dev/null
}

# batch NAME BOARD_DIR [TOOL OP]: the batch on a copy of the board (after
# TOOL's Windows build was killed at OP), then once more on what it left.
batch() {
  local what="batch file: $1" board=$2 sl sw
  fresh
  cp -r "$board" "$l"
  cp -r "$board" "$w"
  if [[ $# -gt 2 ]] && ! kill_windows_at "$w" "$3" "$4"; then
    echo "FAIL $what: $3 has no operation \"$4\""
    failed=$((failed + 1))
    return
  fi
  sl=$(run_in "$l" "$l.out" "$linux/qlmemo/qlmemo")
  [[ $sl == 0 ]] && sl=$(run_in "$l" "$l.out" "$linux/qluser/qluser")
  write_batch "$w"
  sw=$(run_in "$work" "$w.out" "$wine" cmd /c "$(windows_path "$work/UPGRADE.BAT")")
  local last
  if [[ $sw == 0 ]]; then
    last="The upgrade of $(windows_path "$w") is complete."
  else
    last="The upgrade stopped with exit status $sw; see the lines above."
  fi
  same "$what" "$l" "$w" /dev/null /dev/null "$sl" "$sw" || return 0
  if [[ $(tail -n 1 "$w.out" | tr -d '\r') != "$last" ]]; then
    echo "FAIL $what: the batch's last line is not \"$last\""
    tail -n 5 "$w.out" | sed 's/^/    | /'
    failed=$((failed + 1))
    passed=$((passed - 1))
    return
  fi
  echo "ok   $what: exit status $sw"
  # Run again, it finishes what is left or, when all is done, skips both.
  [[ $sw == 0 ]] || return 0
  sw=$(run_in "$work" "$w.out" "$wine" cmd /c "$(windows_path "$work/UPGRADE.BAT")")
  if same "$what, run again" "$l" "$w" /dev/null /dev/null 0 "$sw"; then
    echo "ok   $what, run again: exit status $sw"
  fi
}

batch demo "$boards/demo"
batch "qlmemo stops" "$boards/no_fbases"
batch "qluser stops" "$boards/no_users"
batch "qlmemo killed before its swap" "$boards/demo" qlmemo "create qlmemo.jnl"
batch "qlmemo killed in its swap" "$boards/demo" qlmemo "rename newext.dat extended.dat"
batch "qluser killed in its swap" "$boards/demo" qluser "rename QLUSER.TMP USERS.DAT"

echo "cross-check: $passed passed, $failed failed"
[[ $failed == 0 ]]
