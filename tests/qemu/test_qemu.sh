#!/usr/bin/env bash
# Builds the tools for other Linux machines with Debian's cross compilers,
# with the tests that prove such a build (the record, layout, conversion,
# run and fault tests), runs those under qemu-user, then compares each
# build's tools with the Linux build's in LINUX_BUILD (which must be built
# already) on the same boards, byte for byte. The builds: arm64 and armhf,
# the machines of the packages, and s390x, which is big-endian: its run
# shows that no byte the tools read or write depends on the host's byte
# order.
#
#   tests/qemu/test_qemu.sh LINUX_BUILD [PRESET...]
#
# Prints each suite's ctest summary, then one line that counts the
# comparisons with the Linux build ("same-upgrade: N passed, 0 failed"), as
# test.sh counts them.
set -euo pipefail
cd "$(dirname "$0")/../.."
linux_build=$(realpath "${1:-build}")
shift || true
presets=("$@")
[[ ${#presets[@]} -gt 0 ]] || presets=(linux-arm64 linux-armhf linux-s390x)
jobs=$(nproc)

# Only these are built, and their tests run: the command line's texts, the
# malformed boards, the owners, the fuzz seeds and the fault sweeps of
# qluser's undo (its records and runs are in qluser's suites) prove nothing
# of the machine that the native runs (plain, sanitized and under wine)
# leave open.
targets=(qlmemo qluser common_tests posix_writeback_tests qlmemo_tests qlmemo_run_tests
  qlmemo_fault_tests qluser_tests qluser_run_tests)
left_out=(command_line_tests qlmemo_malformed_tests owner_tests qluser_undo_fault_tests)
# The tests of the programs left out (a placeholder of each, which a test
# program added later and not named above does not match: it fails until
# it is), and the sweeps that repeat under qemu, at seven times the cost,
# what the sweeps run do: the failure sweeps of qlmemo, fresh and
# recovering (qluser's runs), and the kill and break sweeps of its gathered
# copy (its power cuts run).
skipped="^($(IFS='|'; echo "${left_out[*]}"))_NOT_BUILT\$|_fuzz_seeds\$"
skipped+='|^Reads/QlmemoFaults\.FailedOperationNeverPassesForSuccessAndIsFinishedByARerun/'
skipped+='|^Failures/QlmemoRecoveryFailures\.FailedAtAnyOperation/'
skipped+='|^Reads/QlmemoFaults\.(KilledAtAnyOperationOneRerunFinishesTheUpgrade|BreakStopsBeforeTheCommitOrWaitsForItsEnd)/Gathered'

# The cross compiler's triplet and the emulator of each preset.
setup() {
  case $1 in
    linux-arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64 ;;
    linux-armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm ;;
    linux-s390x) triplet=s390x-linux-gnu qemu=qemu-s390x ;;
    *)
      echo "test_qemu.sh: no such cross preset: $1" >&2
      exit 1
      ;;
  esac
  local tool
  for tool in "$triplet-g++" "$qemu"; do
    if ! command -v "$tool" >/dev/null; then
      echo "test_qemu.sh: $tool is missing; install the Debian packages g++-$triplet and" \
        "qemu-user (.ci/run does)" >&2
      exit 1
    fi
  done
}

# Builds first, each with every core; then the three suites at once, each
# in a log of its own: a suite under qemu ends with a few long sweeps, and
# the others use the cores that those leave.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/qlqemu.XXXXXX")
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT
for preset in "${presets[@]}"; do
  setup "$preset"
  start=$SECONDS
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target "${targets[@]}"
  echo "test_qemu.sh: $preset built in $((SECONDS - start)) s"
done
start=$SECONDS
pids=()
for preset in "${presets[@]}"; do
  (
    ctest --preset "$preset" -j "$jobs" -E "$skipped" >"$scratch/$preset.log" 2>&1
    echo "test_qemu.sh: $preset tested in $((SECONDS - start)) s" >>"$scratch/$preset.log"
  ) &
  pids+=($!)
done
failed=0
for i in "${!presets[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  cat "$scratch/${presets[$i]}.log"
  [ "$status" = 0 ] || failed=1
done
if [ "$failed" != 0 ]; then
  echo "test_qemu.sh: tests failed under qemu; their output is above" >&2
  exit 1
fi

# The demo board and the others of the package check, upgraded by each
# build's tools under qemu and by the Linux build's.
passed=0
for preset in "${presets[@]}"; do
  setup "$preset"
  build=build-$preset
  QEMU_LD_PREFIX=/usr/$triplet "$linux_build/tests/package/same_upgrade" \
    "$linux_build/bench/make_board" "$linux_build/qlmemo/qlmemo" \
    "$linux_build/qluser/qluser" "$build/qlmemo/qlmemo" "$build/qluser/qluser" \
    "$(command -v "$qemu")"
  echo "test_qemu.sh: $preset upgrades as the Linux build does"
  passed=$((passed + 1))
done
echo "same-upgrade: $passed passed, 0 failed"
