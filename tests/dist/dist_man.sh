#!/bin/sh
# Both man pages render without warnings and document the command line as the program has it.
set -eu
. "$(dirname "$0")/common.sh"
man1=$1/usr/share/man/man1
for page in tarnwick tarnwick-cli; do
    warnings=$(MANWIDTH=80 man --warnings -l "$man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
done
text=$(MANWIDTH=80 man -l "$man1/tarnwick-cli.1" 2>/dev/null)
for word in encode decode info --method --times --pack --level --dest --password-file --extract-all --multi \
    TARNWICK_PASSWORD TARNWICK_ALLOW_DUMP "EXIT STATUS" FILES; do
    printf '%s\n' "$text" | grep -q -e "$word" || fail "tarnwick-cli.1 does not mention $word"
done
MANWIDTH=80 man -l "$man1/tarnwick.1" 2>/dev/null | grep -q 'Tarnwick.conf' || fail "tarnwick.1 has no FILES"
MANWIDTH=80 man -l "$man1/tarnwick.1" 2>/dev/null | grep -q 'TARNWICK_ALLOW_DUMP' ||
    fail "tarnwick.1 does not mention TARNWICK_ALLOW_DUMP"
