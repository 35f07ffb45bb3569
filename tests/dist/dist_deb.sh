#!/bin/sh
# The Debian package built from the build tree BUILD: named tarnwick_VERSION_amd64.deb, its
# dependencies computed from the shared libraries, and both programs working from its unpacked files.
set -eu
. "$(dirname "$0")/common.sh"
build=$1
out=$2
version=$3
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; fail "cpack"; }
deb=$out/tarnwick_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libzip4 libargon2-1 libssl3 libc6; do
    printf '%s\n' "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done

root=$out/root
dpkg -x "$deb" "$root"
bin=$root/usr/bin
"$bin/tarnwick" --version | grep -qx "tarnwick $version" || fail "tarnwick --version"
"$bin/tarnwick-cli" --version | grep -qx "tarnwick-cli $version" || fail "tarnwick-cli --version"

work=$out/work
mkdir -p "$work/decoded"
head -c 50000 /dev/urandom >"$work/report.bin"
export TARNWICK_PASSWORD=correct-horse
for method in vtr plugin aes; do
    rm -f "$work/report.mox" "$work/decoded/report.bin"
    "$bin/tarnwick-cli" encode --method "$method" --dest "$work" "$work/report.bin" >/dev/null || fail "encode $method"
    "$bin/tarnwick-cli" decode --dest "$work/decoded" "$work/report.mox" >/dev/null || fail "decode $method"
    cmp -s "$work/report.bin" "$work/decoded/report.bin" || fail "$method round trip differs"
done
