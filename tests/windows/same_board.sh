# Sourced by the scripts that compare the boards that runs leave.
#
# same_board DIR_A DIR_B: whether the two boards hold the same bytes: every
# file, but for the time in the mark of the upgrade, which two runs write a
# moment apart.
same_board() {
  diff -r -q -x qlmemo.upg -x QLUSER.UPG "$1" "$2" >/dev/null || return 1
  local mark
  for mark in qlmemo.upg QLUSER.UPG; do
    [[ -e $1/$mark || -e $2/$mark ]] || continue
    [[ -e $1/$mark && -e $2/$mark ]] || return 1
    diff <(grep -v '^Upgraded at: ' "$1/$mark") <(grep -v '^Upgraded at: ' "$2/$mark") \
      >/dev/null || return 1
  done
}
