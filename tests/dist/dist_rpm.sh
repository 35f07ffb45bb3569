#!/bin/sh
# The RPM package built from the build tree BUILD into OUT: named tarnwick-VERSION-1.x86_64.rpm, its
# dependencies found by rpm in the binaries (the private libraries neither required nor offered),
# owning no folder that the distribution owns, MAINTAINER named, and both programs working from its
# unpacked files.
set -eu
. "$(dirname "$0")/common.sh"
build=$1
out=$2
version=$3
maintainer=$4
rm -rf "$out"
mkdir -p "$out"
cpack -G RPM --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
rpm=$out/tarnwick-$version-1.x86_64.rpm
[ -f "$rpm" ] || fail "no $rpm"

requires=$(rpm -qp --requires "$rpm")
for lib in 'libQt6Widgets.so.6()(64bit)' 'libzip.so.4()(64bit)' 'libargon2.so.1()(64bit)' 'libcrypto.so.3()(64bit)' \
    'libc.so.6()(64bit)'; do
    printf '%s\n' "$requires" | grep -qxF "$lib" || fail "Requires lacks $lib: $requires"
done
! rpm -qp --requires --provides "$rpm" | grep -E 'VTRplus|Kandor' || fail "the private libraries are named"
[ "$(rpm -qp --qf '%{PACKAGER}' "$rpm")" = "$maintainer" ] || fail "Packager: $(rpm -qp --qf '%{PACKAGER}' "$rpm")"

# Every folder the package owns is its own.
rpm -qp --qf '[%{FILEMODES:perms} %{FILENAMES}\n]' "$rpm" | sed -n 's/^d[^ ]* //p' >"$out/folders"
while read -r folder; do
    case $folder in
    /usr/lib/tarnwick) ;;
    *) fail "the package owns $folder" ;;
    esac
done <"$out/folders"

root=$out/root
mkdir -p "$root"
(cd "$root" && rpm2cpio "$rpm" | cpio -idm --quiet) || fail "unpacking"
check_unpacked_programs "$root/usr/bin" "$out/scratch" "$version"
