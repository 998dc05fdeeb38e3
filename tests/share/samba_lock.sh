#!/usr/bin/env bash
# The lock over a Samba share: the DATA directory served by smbd (on a port
# of its own, on the loopback interface only), a Windows client's lock of
# the byte of "qlupgrade.lck" made as LockFileEx makes it (an SMB2 LOCK
# request, by smb2_lock.py), and the Linux tools run on the server.
#
#   samba_lock.sh LINUX_BUILD
#
# While the client holds the byte, a Linux run and a Linux check are
# refused, changing nothing; once it lets go, a run upgrades the board and
# leaves no lock file. While a Linux run holds the folder, the client's
# lock is refused by the server. Needs smbd and python3-impacket (Debian
# packages samba and python3-impacket); without them it says so and passes.
set -euo pipefail
linux=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
python=/usr/bin/python3
if ! command -v smbd >/dev/null || ! "$python" -c "import impacket" 2>/dev/null; then
  echo "samba_lock: skipped: needs smbd and python3-impacket (Debian packages samba," \
    "python3-impacket)"
  echo "samba-lock: 0 passed, 0 failed"
  exit 0
fi

work=$(mktemp -d)
# A port no one listens on now, so that two test runs at once do not meet.
port=$("$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
smbd_pid=
cleanup() {
  [[ -n $smbd_pid ]] && kill "$smbd_pid" 2>/dev/null || true
  exec 7>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{share,state,private,lock,cache,pid}
chmod 777 "$work/share"
cat >"$work/smb.conf" <<EOF
[global]
  smb ports = $port
  interfaces = lo
  bind interfaces only = yes
  state directory = $work/state
  private dir = $work/private
  lock directory = $work/lock
  cache directory = $work/cache
  pid directory = $work/pid
  log file = $work/smbd.log
  server role = standalone server
  map to guest = Bad User
  load printers = no
  disable spoolss = yes
  # A Windows client's byte-range locks become the server's POSIX locks
  # (the default, said here for the reader).
  posix locking = yes
[board]
  path = $work/share
  guest ok = yes
  read only = no
  force user = root
EOF
# In a session of its own: at its end smbd signals its whole process group,
# which would otherwise be the test run's.
setsid smbd -s "$work/smb.conf" -D
for ((tries = 0; tries < 100; tries++)); do
  [[ -s $work/pid/smbd-smb.conf.pid || -s $work/pid/smbd.pid ]] && break
  sleep 0.1
done
smbd_pid=$(cat "$work"/pid/*.pid 2>/dev/null | head -n 1)
[[ -n $smbd_pid ]] || { echo "samba_lock: smbd did not start" >&2; exit 1; }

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
board="$work/share"
"$linux/bench/make_board" demo "$work/demo" >/dev/null
cp -r "$work/demo" "$work/clean"
(cd "$work/clean" && "$linux/qlmemo/qlmemo" >"$work/clean.out" 2>/dev/null </dev/null)

# The client holds the byte; the tools on the server are refused.
cp -r "$work/demo"/. "$board"
mkfifo "$work/release"
"$python" "$here/smb2_lock.py" "$port" board qlupgrade.lck hold <"$work/release" \
  >"$work/client" 2>&1 &
client=$!
exec 7>"$work/release"
for ((tries = 0; tries < 100; tries++)); do
  [[ -s $work/client ]] && break
  sleep 0.1
done
ok=1
if [[ $(cat "$work/client") != locked ]]; then
  fail "the client could not lock the byte: $(cat "$work/client")"
  ok=0
else
  cp -a "$board" "$work/before"
  for run in qlmemo qluser "qlmemo --check"; do
    status=0
    # shellcheck disable=SC2086
    (cd "$board" && "$linux/${run%% *}/"$run >"$work/out" 2>"$work/err" </dev/null) ||
      status=$?
    expected_out=
    [[ $run == qlmemo ]] && expected_out=$banner
    if [[ $run == *--check ]]; then
      grep -q "another run" "$work/out" || { fail "$run: no word of the client's lock"; ok=0; }
    elif [[ $(cat "$work/out"; echo x) != "${expected_out}x" ]] ||
      ! grep -q "another run of qlmemo or qluser holds this DATA directory" "$work/err"; then
      fail "$run while the client holds the lock: not refused as the operator must read it"
      head -n 5 "$work/out" "$work/err" | sed 's/^/    | /'
      ok=0
    fi
    [[ $status == 1 ]] || { fail "$run while the client holds the lock: exit status $status"; ok=0; }
    diff -r "$work/before" "$board" >/dev/null || { fail "$run changed the board"; ok=0; }
  done
fi
echo >&7
exec 7>&-
wait "$client" || true
status=0
(cd "$board" && "$linux/qlmemo/qlmemo" >"$work/out" 2>"$work/err" </dev/null) || status=$?
if [[ $status != 0 ]] || ! cmp -s "$work/out" "$work/clean.out" ||
  ! diff -r -I "$mark_time" "$work/clean" "$board" >/dev/null; then
  fail "once the client let go, the run did not upgrade the board alone (status $status)"
  diff -r -I "$mark_time" "$work/clean" "$board" | head -n 5
  ok=0
fi
if [[ $ok == 1 ]]; then
  echo "ok   a Windows client's lock over the share refuses the Linux tools on the server"
  passed=$((passed + 1))
fi

# A Linux run holds the folder; the client's lock is refused by the server.
rm -rf "${board:?}"/* && cp -r "$work/demo"/. "$board"
cp -r "$work/demo" "$work/counted"
k=$(cd "$work/counted" && "$linux/tests/qlmemo/qlmemo_faulty" count 2>&1 >/dev/null </dev/null |
  sed -n 's/^fault-op \([0-9]*\): open .*\.DIR$/\1/p' | head -n 1)
(cd "$board" && exec "$linux/tests/qlmemo/qlmemo_faulty" pause "$k" >"$work/first" 2>&1 </dev/null) &
first=$!
for ((tries = 0; tries < 3000; tries++)); do
  [[ $(awk '{print $3}' "/proc/$first/stat" 2>/dev/null) == T ]] && break
  sleep 0.01
done
answer=$("$python" "$here/smb2_lock.py" "$port" board qlupgrade.lck probe 2>&1)
kill -CONT "$first"
status=0
wait "$first" || status=$?
# STATUS_LOCK_NOT_GRANTED: what LockFileEx reports as ERROR_LOCK_VIOLATION.
if [[ $answer != "refused 0xc0000055" ]]; then
  fail "the client's lock while a Linux run holds the folder: $answer"
elif [[ $status != 0 ]] || ! diff -r -I "$mark_time" "$work/clean" "$board" >/dev/null; then
  fail "the Linux run did not finish alone after the client was refused (status $status)"
else
  echo "ok   a Linux run on the server refuses a Windows client's lock over the share"
  passed=$((passed + 1))
fi

echo "samba-lock: $passed passed, $failed failed"
[[ $failed == 0 ]]
