#!/bin/sh
# The installed file type, registered in a user's data folder, names .mox and .mo1 files.
set -eu
. "$(dirname "$0")/common.sh"
usr=$1/usr
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/data/mime/packages" "$home/files"
cp "$usr/share/mime/packages/tarnwick.xml" "$home/data/mime/packages/"
update-mime-database "$home/data/mime"
export XDG_DATA_HOME="$home/data" HOME="$home"
unset XDG_CURRENT_DESKTOP KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID DESKTOP_SESSION || true
printf 'txt\0\7\0\63\1\0\0\0\0\0\0' >"$home/files/report.mox"
printf 'mox\0\6\0\63\1\0\0\0\0\0\0' >"$home/files/report.mo1"
echo 'plain text' >"$home/files/report.txt"
for f in report.mox report.mo1; do
    type=$(xdg-mime query filetype "$home/files/$f")
    [ "$type" = application/x-tarnwick-container ] || fail "$f is $type"
done
type=$(xdg-mime query filetype "$home/files/report.txt")
[ "$type" != application/x-tarnwick-container ] || fail "report.txt is taken for a container"
