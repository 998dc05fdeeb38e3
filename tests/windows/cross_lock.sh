#!/usr/bin/env bash
# One lock for both builds: a Linux run and a Windows run (under wine) on one
# folder at once, in both orders. The second one is refused as an operator
# sees it (exit status 1, the banner alone on standard output, "another run"
# on standard error) and changes nothing; the first then finishes as if it
# were alone, to the bytes of a clean upgrade.
#
#   cross_lock.sh LINUX_BUILD WINDOWS_BUILD
#
# Then both builds' runs at once, many of them, on one board.
#
# The Linux run is the Linux fault build, which stops itself (SIGSTOP) at
# its first open of a directory file until it is continued. The Windows run
# is qlmemo.exe itself on a board large enough that its walk lasts: it is
# stopped with SIGSTOP once it prints the line that follows its lock, and
# continued after the Linux run.
set -euo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=${QL_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
work=$(mktemp -d)
stopped_pid=
cleanup() {
  [[ -n $stopped_pid ]] && kill -CONT "$stopped_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
# The line of the mark of the upgrade that says when it was written: two
# upgrades of one board differ there alone.
mark_time='^Upgraded at: '
fail() {
  echo "FAIL $1"
  failed=$((failed + 1))
}

banner=$'QLMEMO - Upgrades Quorlane to the new 10 line description format.\r\n\r\n'

# Waits until process $1 has stopped itself; false if it ended instead.
wait_stopped() {
  local tries=0
  while [[ $(awk '{print $3}' "/proc/$1/stat" 2>/dev/null) != T ]]; do
    kill -0 "$1" 2>/dev/null || return 1
    ((++tries < 3000)) || return 1
    sleep 0.01
  done
}

# Waits until the Windows run in folder $1, writing its output to $2, has
# taken its lock: it prints "Converting ..." only once it holds it.
wait_locked() {
  local tries=0
  until grep -q Converting "$2" 2>/dev/null; do
    ((++tries < 6000)) || return 1
    sleep 0.01
  done
}

# refused WHAT STATUS OUT ERR BEFORE DIR: the second run's refusal as the
# operator reads it, and the folder as it was.
refused() {
  local ok=1
  [[ $2 == 1 ]] || { fail "$1: exit status $2, not 1"; ok=0; }
  [[ $(cat "$3"; echo x) == "${banner}x" ]] || {
    fail "$1: standard output is not the banner alone"
    od -c "$3" | head -n 5
    ok=0
  }
  grep -q "another run of qlmemo or qluser holds this DATA directory" "$4" || {
    fail "$1: standard error does not say that another run holds the folder"
    head -n 5 "$4" | sed 's/^/    | /'
    ok=0
  }
  diff -r "$5" "$6" >/dev/null || {
    fail "$1: the refused run changed the folder"
    diff -r "$5" "$6" | head -n 5
    ok=0
  }
  return $((1 - ok))
}

# finished WHAT STATUS OUT DIR: the first run, continued, ends as a clean
# upgrade does, and leaves no lock file.
finished() {
  if [[ $2 != 0 ]]; then
    fail "$1: the first run ended with exit status $2"
  elif ! cmp -s "$3" "$work/clean.out"; then
    fail "$1: the first run's standard output differs from a clean run's"
  elif ! diff -r -I "$mark_time" "$work/clean" "$4" >/dev/null; then
    fail "$1: the folder differs from a clean upgrade"
    diff -r -I "$mark_time" "$work/clean" "$4" | head -n 5
  else
    return 0
  fi
  return 1
}

"$linux/bench/make_board" memo "$work/board" --bases 4 --entries 100000 >/dev/null
cp -r "$work/board" "$work/clean"
(cd "$work/clean" && "$linux/qlmemo/qlmemo" >"$work/clean.out" 2>/dev/null </dev/null)
# The count runs cleanly, so on a copy of its own.
cp -r "$work/board" "$work/counted"
k=$(cd "$work/counted" && "$linux/tests/qlmemo/qlmemo_faulty" count 2>&1 >/dev/null </dev/null |
  sed -n 's/^fault-op \([0-9]*\): open .*\.DIR$/\1/p' | head -n 1)
rm -rf "$work/counted"
[[ $k =~ ^[0-9]+$ ]] || { echo "cross_lock: no directory file among the operations" >&2; exit 1; }

# The Linux run first, stopped while it holds the folder.
what="a Windows run while a Linux run holds the folder"
dir="$work/linux_first"
cp -r "$work/board" "$dir"
(cd "$dir" && exec "$linux/tests/qlmemo/qlmemo_faulty" pause "$k" >"$dir.first" 2>"$dir.first.err" </dev/null) &
first=$!
if wait_stopped "$first"; then
  stopped_pid=$first
  cp -a "$dir" "$dir.before"
  status=0
  (cd "$dir" && "$wine" "$windows/qlmemo/qlmemo.exe" >"$dir.second" 2>"$dir.second.err" </dev/null) || status=$?
  ok=1
  refused "$what" "$status" "$dir.second" "$dir.second.err" "$dir.before" "$dir" || ok=0
  kill -CONT "$first"
  stopped_pid=
  status=0
  wait "$first" || status=$?
  finished "$what" "$status" "$dir.first" "$dir" || ok=0
  if [[ $ok == 1 ]]; then
    echo "ok   $what: refused, and the Linux run finished alone"
    passed=$((passed + 1))
  fi
else
  fail "$what: the Linux fault build did not stop at operation $k"
fi

# The Windows run first, stopped while it holds the folder.
what="a Linux run while a Windows run holds the folder"
for attempt in 1 2 3; do
  dir="$work/windows_first$attempt"
  cp -r "$work/board" "$dir"
  (cd "$dir" && exec "$wine" "$windows/qlmemo/qlmemo.exe" >"$dir.first" 2>"$dir.first.err" </dev/null) &
  first=$!
  if ! wait_locked "$dir" "$dir.first"; then
    fail "$what: the Windows run never said it was converting"
    kill "$first" 2>/dev/null || true
    break
  fi
  kill -STOP "$first"
  stopped_pid=$first
  if grep -q "Processing Completed" "$dir.first"; then
    # Its walk was over before it could be stopped: too quick to show.
    kill -CONT "$first"
    stopped_pid=
    wait "$first" || true
    echo "cross_lock: the Windows run walked the board before it was stopped; tried again" >&2
    continue
  fi
  cp -a "$dir" "$dir.before"
  status=0
  (cd "$dir" && "$linux/qlmemo/qlmemo" >"$dir.second" 2>"$dir.second.err" </dev/null) || status=$?
  ok=1
  refused "$what" "$status" "$dir.second" "$dir.second.err" "$dir.before" "$dir" || ok=0
  # And a Linux check sees it too, creating nothing.
  cstatus=0
  (cd "$dir" && "$linux/qlmemo/qlmemo" --check >"$dir.check" 2>&1 </dev/null) || cstatus=$?
  if [[ $cstatus == 0 ]] || ! grep -q "another run" "$dir.check"; then
    fail "$what: a Linux --check did not see the Windows run (exit status $cstatus)"
    ok=0
  fi
  kill -CONT "$first"
  stopped_pid=
  status=0
  wait "$first" || status=$?
  # Wine removes the lock file with the program's last handle, a moment
  # after the program itself has ended.
  for ((tries = 0; tries < 600; tries++)); do
    [[ -e $dir/qlupgrade.lck ]] || break
    sleep 0.1
  done
  finished "$what" "$status" "$dir.first" "$dir" || ok=0
  if [[ $ok == 1 ]]; then
    echo "ok   $what: refused, and the Windows run finished alone"
    passed=$((passed + 1))
  fi
  break
done

# A crowd: Linux and Windows runs started at once on one small board, over
# and over, so that runs meet the lock file while others make, lock and
# remove it. Exactly one upgrades the board; each other one is refused
# (another run holds it) or, started after the upgrade, finds it upgraded
# (exit status 5); and the board is the clean upgrade, with no lock file.
"$linux/bench/make_board" demo "$work/demo" >/dev/null
cp -r "$work/demo" "$work/demo_clean"
(cd "$work/demo_clean" && "$linux/qlmemo/qlmemo" >/dev/null 2>&1 </dev/null)
what="four Linux and four Windows runs started at once"
ok=1 held=0 late=0
for round in 1 2 3 4 5; do
  dir="$work/crowd$round"
  cp -r "$work/demo" "$dir"
  pids=() outs=()
  for n in 1 2 3 4; do
    (cd "$dir" && exec "$linux/qlmemo/qlmemo" >"$dir.l$n" 2>&1 </dev/null) &
    pids+=($!) outs+=("$dir.l$n")
    (cd "$dir" && exec "$wine" "$windows/qlmemo/qlmemo.exe" >"$dir.w$n" 2>&1 </dev/null) &
    pids+=($!) outs+=("$dir.w$n")
  done
  upgraded=0
  for i in "${!pids[@]}"; do
    status=0
    wait "${pids[$i]}" || status=$?
    if [[ $status == 0 ]]; then
      upgraded=$((upgraded + 1))
    elif [[ $status == 1 ]] && grep -q "another run" "${outs[$i]}"; then
      held=$((held + 1))
    elif [[ $status == 5 ]] && grep -q "upgraded already" "${outs[$i]}"; then
      late=$((late + 1))
    else
      fail "$what, round $round: a run ended with exit status $status"
      head -n 5 "${outs[$i]}" | sed 's/^/    | /'
      ok=0
    fi
  done
  for ((tries = 0; tries < 600; tries++)); do
    [[ -e $dir/qlupgrade.lck ]] || break
    sleep 0.1
  done
  if [[ $upgraded != 1 ]]; then
    fail "$what, round $round: $upgraded runs upgraded the board"
    ok=0
  elif ! diff -r -I "$mark_time" "$work/demo_clean" "$dir" >/dev/null; then
    fail "$what, round $round: the board differs from a clean upgrade"
    diff -r -I "$mark_time" "$work/demo_clean" "$dir" | head -n 5
    ok=0
  fi
done
if [[ $ok == 1 ]]; then
  echo "ok   $what, five times: one upgraded the board each time; $held refused" \
    "as the board was held, $late found it upgraded"
  passed=$((passed + 1))
fi

echo "cross-lock: $passed passed, $failed failed"
[[ $failed == 0 ]]
