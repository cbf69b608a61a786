#compdef @PROG@
# zsh completion for @PROG@
# Load it into the current shell with:  source <(@PROG@ completion zsh)

__@FUNC@_complete() {
    local -a lines candidates
    local line name desc directive=0
    lines=("${(@f)$(${words[1]} @REQUEST@ "${(@)words[2,CURRENT]}" 2>/dev/null)}")
    for line in "${lines[@]}"; do
        if [[ $line == :* ]]; then
            directive=${line#:}
        elif [[ -n $line ]]; then
            name=${line%%$'\t'*}
            desc=
            [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
            candidates+=("${name//:/\\:}${desc:+:$desc}")
        fi
    done
    if ((${#candidates} > 0)); then
        _describe '@PROG@' candidates
    elif (((directive & 8) != 0)); then
        _files -/
    elif (((directive & 4) == 0)); then
        _files
    fi
}

if [[ "${funcstack[1]}" == "_@FUNC@" ]]; then
    __@FUNC@_complete "$@"
else
    compdef __@FUNC@_complete @PROG@
fi
