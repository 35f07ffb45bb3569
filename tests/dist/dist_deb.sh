#!/bin/sh
# The Debian package built from the build tree BUILD into OUT: named tarnwick_VERSION_amd64.deb, its
# dependencies computed from the shared libraries, MAINTAINER named, and both programs working from its unpacked files.
set -eu
. "$(dirname "$0")/common.sh"
build=$1
out=$2
version=$3
maintainer=$4
rm -rf "$out"
mkdir -p "$out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
deb=$out/tarnwick_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libzip4 libargon2-1 libssl3 libc6; do
    printf '%s\n' "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

[ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] || fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer)"

root=$out/root
dpkg -x "$deb" "$root"
check_unpacked_programs "$root/usr/bin" "$out/scratch" "$version"
