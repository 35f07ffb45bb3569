#!/bin/sh
# No program or library, in the build tree or installed, searches the current folder or a folder
# outside its own tree for libraries: every run path entry is $ORIGIN or below it. An empty entry
# (the padding of a run path rewritten at install) means the current folder.
set -eu
. "$(dirname "$0")/common.sh"
usr=$1/usr
build=$2

checked=0
for f in "$build"/bin/* "$build"/lib/tarnwick/* "$usr"/bin/* "$usr"/lib/tarnwick/*; do
    [ -f "$f" ] && head -c 4 "$f" | grep -q 'ELF' || continue
    checked=$((checked + 1))
    paths=$(readelf -d "$f" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
    [ -n "$paths" ] || continue
    # Splitting on ":" with a trailing ":" kept as an empty last entry.
    printf '%s:\n' "$paths" | tr ':' '\n' | sed '$d' | while IFS= read -r entry; do
        case $entry in
        '$ORIGIN' | '$ORIGIN/'*) ;;
        *) fail "$f searches '$entry' (run path '$paths')" ;;
        esac
    done
done
[ "$checked" -ge 8 ] || fail "only $checked programs and libraries found"
