# Bash completion for vaporillantrix-render: its options, the menu keys after
# --mode, the formats after --format, on and off after --loop, and picture and
# animation files after -o.

# The renderer's options, read from its own --help so that they follow it.
_vaporillantrix_render_options() {
    "$1" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n'
}

# The options that take a value: --help names the value one space after them
# (a description stands further off).
_vaporillantrix_render_valued() {
    "$1" --help 2>/dev/null | sed -n 's/^  \(-[^ ]*\) [^ ].*/\1/p' | tr ',' '\n'
}

_vaporillantrix_render() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev="" program=${COMP_WORDS[0]} name
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    case $prev in
    --mode)
        COMPREPLY=($(compgen -W '1 2 3 4 5' -- "$cur"))
        return
        ;;
    --format)
        COMPREPLY=($(compgen -W 'png pgm gif' -- "$cur"))
        return
        ;;
    --loop)
        COMPREPLY=($(compgen -W 'on off' -- "$cur"))
        return
        ;;
    -o | --output)
        compopt -o filenames 2>/dev/null
        while IFS= read -r name; do
            if [[ -d $name ]]; then
                COMPREPLY+=("$name")
            else
                case ${name,,} in *.png | *.pgm | *.gif) COMPREPLY+=("$name") ;; esac
            fi
        done < <(compgen -f -- "$cur")
        return
        ;;
    esac
    for name in $(_vaporillantrix_render_valued "$program"); do
        [[ $prev == "$name" ]] && return
    done
    COMPREPLY=($(compgen -W "$(_vaporillantrix_render_options "$program")" -- "$cur"))
}
complete -F _vaporillantrix_render vaporillantrix-render
