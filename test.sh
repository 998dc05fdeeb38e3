#!/usr/bin/env bash
# Builds and runs every test, in the phases of the table below: the plain
# build, the lock over a Samba share that it serves, the release packages and
# their checks, the arm64, armhf and s390x builds with their tests under
# qemu-user, the same tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer, a short run of each fuzz target, then the
# 64-bit and the 32-bit Windows builds with their tests under wine, the
# cross-check of the Windows programs against the Linux ones and the lock
# that runs of both meet.
# Each phase starts with a banner ("[6/9] sanitize: ...") and ends with its
# time; a table of the phases and one line that counts what passed end the
# run. Warnings are errors in all of these builds (the presets set QL_WERROR).
#
#   ./test.sh            every phase
#   ./test.sh PHASE...   only those, by name (./test.sh sanitize fuzz)
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

# One line a phase: its name, what it does, and the command that does it.
# What passed is counted from each phase's standard output: every ctest
# summary ("... tests failed out of N") and every "NAME: N passed, 0 failed".
phases=(
  "default|build and tests|build_and_test default"
  "samba|the lock over a Samba share|bash tests/share/samba_lock.sh build"
  "release|make the packages|QL_WERROR=ON ./release.sh"
  "packages|check the packages|tests/package/check_packages.sh build"
  "qemu|arm64, armhf and s390x builds: tests under qemu-user|bash tests/qemu/test_qemu.sh build"
  "sanitize|build and tests under ASan and UBSan|build_and_test sanitize"
  "fuzz|each fuzz target for 60 s|bash tests/fuzz/run_fuzz.sh build-fuzz 60"
  "windows|64-bit programs: tests under wine, cross-check|bash tests/windows/test_windows.sh build windows"
  "windows-x86|32-bit programs: tests under wine, cross-check|bash tests/windows/test_windows.sh build windows-x86"
)

# A phase runs where errexit does not hold, so each step is chained.
build_and_test() {
  cmake --preset "$1" && cmake --build --preset "$1" -j "$jobs" &&
    ctest --preset "$1" -j "$jobs"
}

# The count of what passed in a phase's log.
count() {
  sed -n -e 's/.* tests failed out of \([0-9]*\)$/\1/p' \
    -e 's/^[a-z0-9-]*: \([0-9]*\) passed, 0 failed$/\1/p' "$1" | awk '{n += $1} END {print n + 0}'
}

duration() {
  printf '%dm %02ds' $(($1 / 60)) $(($1 % 60))
}

chosen=()
for entry in "${phases[@]}"; do
  name=${entry%%|*}
  if [[ $# -eq 0 ]] || [[ " $* " == *" $name "* ]]; then chosen+=("$entry"); fi
done
for wanted in "$@"; do
  found=no
  for entry in "${phases[@]}"; do [[ ${entry%%|*} == "$wanted" ]] && found=yes; done
  if [[ $found == no ]]; then
    echo "test.sh: no such phase: $wanted (the phases: $(printf "%s " "${phases[@]%%|*}" | sed "s/ $//"))" >&2
    exit 1
  fi
done

summary=()
show_summary() {
  echo
  printf '%-8s %-12s %-9s %s\n' phase name time passed
  local line
  for line in "${summary[@]}"; do echo "$line"; done
}

passed=0
log=$(mktemp)
trap 'rm -f "$log"' EXIT
total=${#chosen[@]}
for i in "${!chosen[@]}"; do
  IFS='|' read -r name what command <<<"${chosen[$i]}"
  number="[$((i + 1))/$total]"
  echo
  echo "$number $name: $what"
  start=$SECONDS
  status=0
  (eval "$command") | tee "$log" || status=$?
  took=$((SECONDS - start))
  if [[ $status -ne 0 ]]; then
    echo "$number $name: FAILED (exit status $status) after $(duration $took)"
    summary+=("$(printf '%-8s %-12s %-9s %s' "$number" "$name" "$(duration $took)" FAILED)")
    show_summary
    exit "$status"
  fi
  n=$(count "$log")
  passed=$((passed + n))
  echo "$number $name: done in $(duration $took)"
  summary+=("$(printf '%-8s %-12s %-9s %s' "$number" "$name" "$(duration $took)" "$n")")
done
show_summary
echo "test.sh: $passed passed, 0 failed"
