#!/bin/sh
# A library planted in the folder where a user starts a program is not loaded into it: a libzip.so.4
# whose constructor leaves a marker file, and which passes every call on to the real libzip, so that
# the program would start normally with it.
#
#   dist_planted_library.sh BIN...    (each folder holds tarnwick-cli and tarnwick)
set -eu
. "$(dirname "$0")/common.sh"
real=$(ldconfig -p | sed -n 's/^\tlibzip\.so\.4 (libc6,x86-64) => //p' | head -n 1)
[ -n "$real" ] || fail "libzip.so.4 is not installed"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat >"$dir/planted.c" <<CODE
#include <fcntl.h>
#include <unistd.h>
__attribute__((constructor)) static void Planted(void) {
    close(open("$dir/loaded", O_WRONLY | O_CREAT, 0600));
}
CODE
# The planted library needs the real one by its full path (a stub's soname), so the real one still
# provides libzip's functions.
echo 'void Stub(void) {}' >"$dir/stub.c"
cc -shared -fPIC -o "$dir/stub.so" "$dir/stub.c" -Wl,-soname,"$real"
mkdir "$dir/cwd"
cc -shared -fPIC -o "$dir/cwd/libzip.so.4" "$dir/planted.c" -Wl,-soname,libzip.so.4 -Wl,--no-as-needed "$dir/stub.so"

for bin in "$@"; do
    for p in tarnwick-cli tarnwick; do
        (cd "$dir/cwd" && "$bin/$p" --version >/dev/null) || fail "$bin/$p does not start"
        [ ! -e "$dir/loaded" ] || fail "$bin/$p loaded libzip.so.4 from the current folder"
    done
done
