#!/bin/sh
# The installed files sit where the desktop looks for them, and the programs find their private
# libraries through their run path, not through the build tree.
set -eu
. "$(dirname "$0")/common.sh"
usr=$1/usr

for f in bin/tarnwick bin/tarnwick-cli lib/tarnwick/libVTRplus.so lib/tarnwick/libKandor.so \
    share/applications/tarnwick.desktop share/metainfo/org.tarnwick.Tarnwick.metainfo.xml \
    share/mime/packages/tarnwick.xml share/bash-completion/completions/tarnwick-cli \
    share/man/man1/tarnwick.1 share/man/man1/tarnwick-cli.1 \
    share/icons/hicolor/scalable/apps/tarnwick.svg share/icons/hicolor/48x48/apps/tarnwick.png \
    share/icons/hicolor/256x256/apps/tarnwick.png \
    share/icons/hicolor/48x48/mimetypes/application-x-tarnwick-container.png; do
    [ -f "$usr/$f" ] || fail "$f is not installed"
done
[ ! -e "$usr/bin/libKandor.so" ] || fail "the plug-in is installed beside the programs"

for p in tarnwick tarnwick-cli; do
    runpath=$(readelf -d "$usr/bin/$p" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = '$ORIGIN/../lib/tarnwick' ] || fail "$p has the run path '$runpath'"
done
for lib in libVTRplus.so libKandor.so; do
    ! readelf -d "$usr/lib/tarnwick/$lib" | grep -q -E 'RPATH|RUNPATH' || fail "$lib keeps a build run path"
done
file "$usr/share/icons/hicolor/48x48/apps/tarnwick.png" | grep -q '48 x 48' || fail "the 48x48 icon has another size"

# Moved away from the build tree, the programs still start with the libraries of the installed tree.
moved=$(mktemp -d)
trap 'rm -rf "$moved"' EXIT
cp -a "$usr" "$moved/usr"
"$moved/usr/bin/tarnwick-cli" --version | grep -q '^tarnwick-cli ' || fail "tarnwick-cli does not start"
"$moved/usr/bin/tarnwick" --version | grep -q '^tarnwick ' || fail "tarnwick does not start"
for p in tarnwick tarnwick-cli; do
    for lib in libKandor.so libVTRplus.so; do
        LD_TRACE_LOADED_OBJECTS=1 "$moved/usr/bin/$p" | grep -q "$lib => $moved/usr/bin/../lib/tarnwick/$lib " ||
            fail "$p does not load $lib from its own tree"
    done
done
