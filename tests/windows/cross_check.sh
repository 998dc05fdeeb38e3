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
# host's own wording of a failure.
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=${QL_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
make_board="$linux/bench/make_board"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0

# run_in DIR OUT_FILE PROGRAM [ARGS...]: runs a tool in DIR, standard output
# to OUT_FILE; prints the exit status.
run_in() {
  local dir=$1 out=$2
  shift 2
  local status=0
  (cd "$dir" && "$@" >"$out" 2>/dev/null </dev/null) 2>/dev/null || status=$?
  echo "$status"
}
# same NAME DIR_A DIR_B OUT_A OUT_B STATUS_A STATUS_B
same() {
  local what=$1
  if [[ $6 != "$7" ]]; then
    echo "FAIL $what: exit status $6 on Linux, $7 on Windows"
  elif ! cmp -s "$4" "$5"; then
    echo "FAIL $what: standard output differs"
    diff <(od -c "$4") <(od -c "$5") | head -n 10
  elif ! diff -r "$2" "$3" >/dev/null; then
    echo "FAIL $what: files differ"
    diff -r "$2" "$3" | head -n 10
  else
    passed=$((passed + 1))
    return 0
  fi
  failed=$((failed + 1))
  return 1
}

# compare NAME BOARD_DIR TOOL: runs TOOL of both builds on copies of the board.
compare() {
  local what=$1 board=$2 tool=$3
  rm -rf "$work/l" "$work/w"
  cp -r "$board" "$work/l"
  cp -r "$board" "$work/w"
  local sl sw
  sl=$(run_in "$work/l" "$work/l.out" "$linux/$tool/$tool")
  sw=$(run_in "$work/w" "$work/w.out" "$wine" "$windows/$tool/$tool.exe")
  if same "$what ($tool)" "$work/l" "$work/w" "$work/l.out" "$work/w.out" "$sl" "$sw"; then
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
  local by faulty ops k sl sw ok=1
  for by in linux windows; do
    if [[ $by == linux ]]; then
      faulty=("$linux/tests/$tool/${tool}_faulty")
    else
      faulty=("$wine" "$windows/tests/$tool/${tool}_faulty.exe")
    fi
    rm -rf "$work/count"
    cp -r "$board" "$work/count"
    ops=$(cd "$work/count" && "${faulty[@]}" count 2>&1 >/dev/null </dev/null |
      sed -n 's/^fault-ops: //p')
    for ((k = 1; k <= ops; k++)); do
      rm -rf "$work/l" "$work/w"
      cp -r "$board" "$work/l"
      run_in "$work/l" "$work/killed.out" "${faulty[@]}" crash "$k" >/dev/null
      cp -r "$work/l" "$work/w"
      sl=$(run_in "$work/l" "$work/l.out" "$linux/$tool/$tool")
      sw=$(run_in "$work/w" "$work/w.out" "$wine" "$windows/$tool/$tool.exe")
      same "$what ($tool) killed by the $by build at operation $k, then finished" \
        "$work/l" "$work/w" "$work/l.out" "$work/w.out" "$sl" "$sw" || { ok=0; break; }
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

echo "cross-check: $passed passed, $failed failed"
[[ $failed == 0 ]]
