#!/usr/bin/env bash
# Checks the packages that release.sh made, as an operator would get them:
# each must hold exactly its files, need nothing beyond the C library (or
# the Windows system), and its tools must upgrade the demo board byte for
# byte as the build tree's tools do.
#
#   tests/package/check_packages.sh BUILD
#
# BUILD is a test build of this tree (it holds same_upgrade, make_board and
# the reference tools). Each Windows zip is checked when release.sh made it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "$1")
version=$(sed -n 's/^project(.* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=quorlane-upgrade
# The oldest C library the Linux tools may ask for (glibc 2.35: Debian 12,
# Ubuntu 22.04); the read-me promises it.
glibc_floor=2.35

scratch=$(mktemp -d "${TMPDIR:-/tmp}/qlpackages.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "check_packages: $*" >&2
  exit 1
}

# Runs the packaged tools (and a runner such as wine) beside the build
# tree's on the same boards.
same_upgrade() {
  "$build/tests/package/same_upgrade" "$build/bench/make_board" \
    "$build/qlmemo/qlmemo" "$build/qluser/qluser" "$@" ||
    fail "$1 and $2 do not upgrade as the build tree's tools do"
}

# The listing of a package against the files it must hold, nothing more.
same_files() {
  local what=$1 want=$2 got=$3
  if [ "$want" != "$got" ]; then
    diff <(echo "$want") <(echo "$got") >&2 || true
    fail "$what holds other files than expected"
  fi
}

# A read-me names this version, and its lines end as the system expects.
check_readme() {
  local readme=$1 line_end=$2
  grep -q "^VERSION $version"$'\r'"\?\$" "$readme" || fail "$readme has no VERSION $version line"
  local lines crlf
  lines=$(wc -l <"$readme")
  crlf=$(grep -c $'\r$' "$readme" || true)
  case $line_end in
    crlf) [ "$crlf" = "$lines" ] || fail "$readme: $((lines - crlf)) lines do not end in CR LF" ;;
    lf) [ "$crlf" = 0 ] || fail "$readme: $crlf lines end in CR LF" ;;
  esac
}

# The Linux packages, one for each machine: the name of its archive, its
# Debian architecture, the ELF file it holds, its dynamic loader, and for
# another machine than this one Debian's triplet for it (whose C library the
# cross compiler installs in /usr/TRIPLET) and the qemu-user that runs it;
# "_" stands for a space of the ELF file's kind.
linux_machines=(
  "linux-x86_64 amd64 x86-64 ld-linux-x86-64.so.2 - -"
  "linux-arm64 arm64 ARM_aarch64 ld-linux-aarch64.so.1 aarch64-linux-gnu qemu-aarch64"
  "linux-armhf armhf ARM,_EABI5 ld-linux-armhf.so.3 arm-linux-gnueabihf qemu-arm"
)

# Sets the machine's fields for the Linux package of SYSTEM.
linux_machine() {
  local line
  for line in "${linux_machines[@]}"; do
    read -r system debian_arch elf_machine loader triplet qemu <<<"$line"
    [ "$system" = "$1" ] && return
  done
  fail "no such Linux package: $1"
}

# Runs the packaged tools beside the build tree's: directly on this
# machine, under qemu-user for another one, with the target's dynamic loader
# and C library from its cross compiler's folder.
same_linux_upgrade() {
  if [ "$qemu" = - ]; then
    same_upgrade "$@"
  else
    command -v "$qemu" >/dev/null || fail "$qemu is missing; install qemu-user (.ci/run does)"
    QEMU_LD_PREFIX=/usr/$triplet same_upgrade "$@" "$(command -v "$qemu")"
  fi
}

# A Linux read-me names the machine of its package, and every package.
check_linux_readme() {
  local readme=$1 line machine
  case $debian_arch in
    amd64) machine="x86-64 Linux (amd64)" ;;
    arm64) machine="64-bit ARM Linux (arm64)" ;;
    armhf) machine="32-bit ARM Linux (armhf)" ;;
  esac
  tr '\n' ' ' <"$readme" | tr -s ' ' | grep -qF "holds the programs for $machine." ||
    fail "$readme does not say that it holds the programs for $machine"
  for line in "${linux_machines[@]}"; do
    read -r system_named arch_named _ <<<"$line"
    grep -q "^  $system_named, *$arch_named " "$readme" || fail "$readme does not name $system_named"
  done
}

# A Linux program of its machine needs only the C library, and no newer one
# than promised.
check_linux_binary() {
  local exe=$1
  local kind
  kind=$(file -b "$exe")
  [[ $kind == "ELF "*" LSB pie executable, ${elf_machine//_/ }"* ]] || fail "$exe: $kind"
  local needed
  needed=$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  [ "$needed" = "$loader libc.so.6 " ] || [ "$needed" = "libc.so.6 " ] ||
    fail "$exe needs $needed"
  if [ "$triplet" = - ]; then
    local libs
    libs=$(ldd "$exe")
    [[ $libs != *"not found"* ]] || fail "$exe: $libs"
  else
    # No ldd for another machine's program: its loader and C library must
    # be those of its machine, where the cross compiler put them.
    readelf -l "$exe" | grep -q "interpreter: /lib/$loader]" ||
      fail "$exe does not ask for /lib/$loader"
    local lib
    for lib in "$loader" libc.so.6; do
      [ -e "/usr/$triplet/lib/$lib" ] || fail "$exe: /usr/$triplet/lib/$lib is missing"
    done
  fi
  local newest
  newest=$(readelf --version-info --wide "$exe" | grep -o 'GLIBC_[0-9.]*' | sed 's/GLIBC_//' |
    sort -uV | tail -n 1)
  [ "$(printf '%s\n%s\n' "$newest" "$glibc_floor" | sort -V | tail -n 1)" = "$glibc_floor" ] ||
    fail "$exe needs glibc $newest, newer than $glibc_floor"
  check_hardened "$exe"
}

# A Linux program is hardened (CMakeLists.txt, QL_HARDEN): position
# independent, its imports bound at the start and then read-only (full
# RELRO), its stack guarded and the C library's checked functions in use.
check_hardened() {
  local exe=$1
  local dynamic imports
  dynamic=$(readelf -d "$exe")
  imports=$(readelf --dyn-syms --wide "$exe")
  grep -q 'GNU_RELRO' <<<"$(readelf -l --wide "$exe")" || fail "$exe: no RELRO segment"
  grep -q '(FLAGS_1).*NOW' <<<"$dynamic" || fail "$exe: not bound at its start (BIND_NOW)"
  grep -q '(FLAGS_1).*PIE' <<<"$dynamic" || fail "$exe: not position independent"
  grep -q ' __stack_chk_fail@' <<<"$imports" || fail "$exe: its stack is not guarded"
  grep -q ' __[a-z]*_chk@' <<<"$imports" || fail "$exe: uses none of the checked functions"
}

# Whether release.sh made the packages of the Linux machine SYSTEM: those
# of this machine always, another's where its cross compiler was there
# (release.sh says when it was not).
linux_packages_made() {
  linux_machine "$1"
  [ "$triplet" = - ] && return 0
  local made
  made=$(ls build-release/packages/"$name"-"$version"-"$system".tar.gz \
    build-release/packages/"$name"_"$version"_"$debian_arch".deb 2>/dev/null | wc -l)
  [ "$made" = 2 ] && return 0
  [ "$made" = 0 ] || fail "release.sh made only one of the $system packages"
  echo "check_packages: SKIPPED the $system packages: release.sh made none (its output" \
    "says why)"
  return 1
}

check_archive() {
  linux_machine "$1"
  local tgz=build-release/packages/$name-$version-$system.tar.gz
  local top=$name-$version-$system
  [ -f "$tgz" ] || fail "$tgz is missing; run ./release.sh"
  same_files "$tgz" "$(printf '%s\n' "$top/bin/qlmemo" "$top/bin/qluser" \
    "$top/share/doc/$name/README" "$top/share/doc/$name/changelog.gz" \
    "$top/share/doc/$name/copyright" "$top/share/man/man1/qlmemo.1.gz" \
    "$top/share/man/man1/qluser.1.gz")" "$(tar -tzf "$tgz" | grep -v '/$' | sort)"
  mkdir "$scratch/archive-$system"
  tar -xzf "$tgz" -C "$scratch/archive-$system"
  local bin=$scratch/archive-$system/$top/bin
  check_linux_binary "$bin/qlmemo"
  check_linux_binary "$bin/qluser"
  check_readme "$scratch/archive-$system/$top/share/doc/$name/README" lf
  check_linux_readme "$scratch/archive-$system/$top/share/doc/$name/README"
  same_linux_upgrade "$bin/qlmemo" "$bin/qluser"
  echo "check_packages: $tgz: ok"
}

check_deb() {
  linux_machine "$1"
  local deb=build-release/packages/${name}_${version}_$debian_arch.deb
  [ -f "$deb" ] || fail "$deb is missing; run ./release.sh"
  local info field
  info=$(dpkg-deb --info "$deb")
  for field in "Package: $name" "Version: $version" "Architecture: $debian_arch" \
    "Depends: libc6"; do
    grep -q "^ $field" <<<"$info" || fail "$deb: no '$field' in its control file"
  done
  same_files "$deb" "$(printf '%s\n' ./usr/bin/qlmemo ./usr/bin/qluser \
    "./usr/share/doc/$name/README" "./usr/share/doc/$name/changelog.gz" \
    "./usr/share/doc/$name/copyright" ./usr/share/man/man1/qlmemo.1.gz \
    ./usr/share/man/man1/qluser.1.gz)" "$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)"
  # Lintian's warnings are shown; an error fails the check, and so does any
  # of its hardening tags, down to the pedantic ones.
  local report status=0
  report=$(lintian --fail-on error --display-info --pedantic "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  [ "$status" = 0 ] || fail "lintian reports errors for $deb"
  ! grep -q ' hardening-' <<<"$report" || fail "lintian finds $deb not hardened"
  local root=$scratch/root-$debian_arch
  mkdir "$root"
  dpkg -x "$deb" "$root"
  check_linux_binary "$root/usr/bin/qlmemo"
  check_linux_binary "$root/usr/bin/qluser"
  check_readme "$root/usr/share/doc/$name/README" lf
  check_linux_readme "$root/usr/share/doc/$name/README"
  same_linux_upgrade "$root/usr/bin/qlmemo" "$root/usr/bin/qluser"
  echo "check_packages: $deb: ok"
}

# The oldest Windows the read-me promises for both zips, and the order of
# the versions that tests/package/windows_imports.txt names.
windows_floor=7
windows_versions=(XP Vista 7 8 10)

# Every function a Windows program imports, as "dll function" lines.
windows_imports() {
  local objdump=$1 exe=$2
  "$objdump" -p "$exe" | awk '/DLL Name:/ {dll = tolower($3); next}
    dll != "" && /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ {print dll, $3}
    /^$/ {dll = ""}'
}

# A program imports nothing newer than the oldest Windows promised; prints
# the oldest Windows that has all of its imports.
check_windows_imports() {
  local objdump=$1 exe=$2
  local table=tests/package/windows_imports.txt
  local dll function version newest=0 rank i
  while read -r dll function; do
    version=$(awk -v d="$dll" -v f="$function" '$1 == d && $2 == f {print $3}' "$table")
    [ -n "$version" ] || fail "$exe imports $function from $dll, which $table does not" \
      "list: add it with the oldest Windows that has it"
    rank=-1
    for i in "${!windows_versions[@]}"; do
      [ "${windows_versions[$i]}" = "$version" ] && rank=$i
    done
    [ "$rank" -ge 0 ] || fail "$table: $function: no such Windows version: $version"
    [ "$rank" -gt "$newest" ] && newest=$rank
  done < <(windows_imports "$objdump" "$exe")
  for i in "${!windows_versions[@]}"; do
    [ "${windows_versions[$i]}" = "$windows_floor" ] && [ "$newest" -gt "$i" ] &&
      fail "$exe imports a function of Windows ${windows_versions[$newest]}," \
        "newer than Windows $windows_floor"
  done
  echo "${windows_versions[$newest]}"
}

# check_zip SYSTEM BITS TRIPLE FILE_TYPE WINEARCH: one Windows zip.
check_zip() {
  local system=$1 bits=$2 triple=$3 file_type=$4 arch=$5
  local zip=build-release-win/packages/$name-$version-$system.zip
  local top=$name-$version-$system
  if [ ! -f "$zip" ]; then
    echo "check_packages: SKIPPED the $system zip: release.sh made none (its output" \
      "says why; the build's release.log has the build's own words)"
    return
  fi
  same_files "$zip" "$(printf '%s\n' "$top/README.txt" "$top/qlmemo.exe" "$top/qluser.exe")" \
    "$(unzip -Z1 "$zip" | grep -v '/$' | sort)"
  mkdir "$scratch/$system"
  unzip -q "$zip" -d "$scratch/$system"
  local dir=$scratch/$system/$top
  check_readme "$dir/README.txt" crlf
  # The Windows read-me speaks of Windows: none of the Linux read-me's
  # root, owners, modes, export or symbolic links.
  local linux_words
  linux_words=$(grep -inwE 'root|owners?|modes?|export|symbolic' "$dir/README.txt" || true)
  [ -z "$linux_words" ] || fail "$dir/README.txt speaks of Linux: $linux_words"
  grep -q "holds the $bits programs" "$dir/README.txt" ||
    fail "$dir/README.txt does not say that it holds the $bits programs"
  # A prefix of its own keeps the check away from the user's Windows setup.
  # It goes with the scratch folder: a prefix takes about 10 s to make, but
  # up to 1.3 GB to keep, and the test builds keep prefixes of their own.
  export WINEPREFIX=$scratch/wine-$system WINEARCH=$arch WINEDEBUG=-all
  wine wineboot --init >/dev/null 2>&1 || fail "wine cannot start"
  local exe dll oldest
  for exe in "$dir/qlmemo.exe" "$dir/qluser.exe"; do
    [[ $(file -b "$exe") == "$file_type"* ]] || fail "$exe: $(file -b "$exe")"
    # Only the system's own DLLs: the compiler's runtime is linked in.
    for dll in $("$triple-objdump" -p "$exe" | sed -n 's/.*DLL Name: //p'); do
      [ -n "$(find "$WINEPREFIX/drive_c/windows/system32" -maxdepth 1 -iname "$dll")" ] ||
        fail "$exe needs $dll, which Windows does not bring"
    done
    oldest=$(check_windows_imports "$triple-objdump" "$exe")
    echo "check_packages: $(basename "$exe") ($system) imports what Windows $oldest has"
  done
  same_upgrade "$dir/qlmemo.exe" "$dir/qluser.exe" "$(command -v wine)"
  wineserver -w
  echo "check_packages: $zip: ok"
}

for machine in linux-x86_64 linux-arm64 linux-armhf; do
  if linux_packages_made "$machine"; then
    check_archive "$machine"
    check_deb "$machine"
  fi
done
check_zip windows-x86_64 64-bit x86_64-w64-mingw32 "PE32+ executable (console) x86-64" win64
check_zip windows-x86 32-bit i686-w64-mingw32 "PE32 executable (console) Intel 80386" win32
