# bash completion for tarnwick-cli. Commands, options and their choices are read from the program's
# own --help, so the completion follows the program as it is.

_tarnwick_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]}
    local command="" i
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        -*) ;;
        *)
            command=${COMP_WORDS[i]}
            break
            ;;
        esac
    done

    local help
    help=$("$program" ${command:+"$command"} --help 2>/dev/null) || return 0

    # The option before the cursor takes a value: offer its choices, a number range, or paths.
    local line
    line=$(printf '%s\n' "$help" | grep -E -m1 -- "^ +(-[a-zA-Z],)?${prev}( |$)")
    if [[ $prev == --* && -n $line && $line =~ ^\ +(-[a-zA-Z],)?--[a-z-]+\ +[A-Z]+ ]]; then
        if [[ $prev == --jobs ]]; then
            # More runs at once than processors only make each run wait.
            COMPREPLY=($(compgen -W "$(seq 1 "$(nproc 2>/dev/null || echo 1)")" -- "$cur"))
        elif [[ $line =~ \{([^}]*)\} ]]; then
            COMPREPLY=($(compgen -W "${BASH_REMATCH[1]//,/ }" -- "$cur"))
        elif [[ $line =~ \[([0-9]+)\ -\ ([0-9]+)\] ]]; then
            COMPREPLY=($(compgen -W "$(seq "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}")" -- "$cur"))
        elif [[ $line == *older* ]]; then
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return 0
    fi

    if [[ $cur == -* ]]; then
        local options
        options=$(printf '%s\n' "$help" | grep -E -o -- '^ +(-[a-zA-Z],)?--[a-z][a-z-]*' | sed 's/.*,//; s/^ *//')
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return 0
    fi

    if [[ -z $command ]]; then
        local commands
        commands=$(printf '%s\n' "$help" | sed -n '/^Subcommands:/,/^$/p' | grep -E -o '^  [a-z][a-z-]*' | tr -d ' ')
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return 0
    fi

    compopt -o filenames 2>/dev/null
    case $command in
    decode | info | test)
        COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.[mM][oO][xX1]' -- "$cur"))
        ;;
    *)
        COMPREPLY=($(compgen -f -- "$cur"))
        ;;
    esac
    return 0
}

complete -F _tarnwick_cli tarnwick-cli
