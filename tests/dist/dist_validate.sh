#!/bin/sh
# The desktop entry and the AppStream metadata as installed pass their validators.
set -eu
. "$(dirname "$0")/common.sh"
usr=$1/usr
desktop-file-validate "$usr/share/applications/tarnwick.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$usr/share/metainfo/org.tarnwick.Tarnwick.metainfo.xml" || fail "appstreamcli validate"
grep -q '^Exec=tarnwick --beside %F$' "$usr/share/applications/tarnwick.desktop" || fail "Exec line"
grep -q '^MimeType=application/x-tarnwick-container;$' "$usr/share/applications/tarnwick.desktop" || fail "MimeType line"
