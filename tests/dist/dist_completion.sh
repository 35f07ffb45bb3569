#!/bin/bash
# The installed bash completion offers the program's commands, options and choices.
set -eu
. "$(dirname "$0")/common.sh"
usr=$1/usr
PATH=$usr/bin:$PATH
. "$usr/share/bash-completion/completions/tarnwick-cli"

# Completes the words; the last one is the word under the cursor.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _tarnwick_cli
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    [ "$got" = "$want" ] || fail "completing '$*': got '$got', want '$want'"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir folder
touch a.mox b.mo1 c.txt

expect "decode encode info msg test " tarnwick-cli ""
expect "a.mox b.mo1 folder " tarnwick-cli test ""
expect "--help --help-all --version " tarnwick-cli --
expect "1st aes bfish plugin tdes vtr " tarnwick-cli encode --method ""
expect "fast max medium min " tarnwick-cli encode --level ""
expect "1 10 " tarnwick-cli decode --times 1
expect "$(seq 1 "$(nproc)" | sort | tr '\n' ' ')" tarnwick-cli encode --jobs ""
expect "--delete-after --dest " tarnwick-cli encode --de
expect "--extract-all " tarnwick-cli decode --ex
expect "folder " tarnwick-cli encode --dest ""
expect "a.mox b.mo1 folder " tarnwick-cli decode ""
expect "a.mox b.mo1 c.txt folder " tarnwick-cli encode ""
