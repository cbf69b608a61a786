# bash completion for @PROG@
# Load it into the current shell with:  source <(@PROG@ completion bash)

__@FUNC@_complete() {
    local i word joined=0
    local -a words=()
    # bash splits "--flag=value" and "NAME=VALUE" at "="; put such words back together.
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((${#words[@]} > 0)) && [[ $word == "=" || $joined == 1 ]]; then
            words[${#words[@]}-1]+=$word
            if [[ $word == "=" ]]; then joined=1; else joined=0; fi
        else
            words+=("$word")
            joined=0
        fi
    done
    ((${#words[@]} > 0)) || words=("")
    # The word being completed may hold what an earlier TAB inserted, quoted with backslashes:
    # the program compares names with what it stands for.
    local typed=${words[${#words[@]}-1]} plain=""
    for ((i = 0; i < ${#typed}; i++)); do
        [[ ${typed:i:1} == "\\" ]] && ((i++))
        plain+=${typed:i:1}
    done
    words[${#words[@]}-1]=$plain

    local out
    out=$("${COMP_WORDS[0]}" @REQUEST@ "${words[@]}" 2>/dev/null) || return 0

    local line directive=0
    local -a names=() descs=()
    while IFS= read -r line; do
        if [[ $line == :* ]]; then
            directive=${line#:}
        elif [[ -n $line ]]; then
            names+=("${line%%$'\t'*}")
            if [[ $line == *$'\t'* ]]; then descs+=("${line#*$'\t'}"); else descs+=(""); fi
        fi
    done <<<"$out"

    # Whatever bash inserts goes in quoted as bash quotes a file name, so that a name from the
    # instance is only ever a word, never code. The names arrive distinct.
    COMPREPLY=()
    if ((${#names[@]} == 1)); then
        printf -v word '%q' "${names[0]}"
        COMPREPLY=("$word")
    elif ((${#names[@]} > 1)); then
        # Several candidates are only listed, with their descriptions. Of the list, bash inserts
        # what all its entries begin with; no quoted name is another one followed by a space, so
        # that never reaches past the names into a description.
        local width=0
        local -a quoted=()
        for i in "${!names[@]}"; do
            printf -v word '%q' "${names[i]}"
            quoted+=("$word")
            ((${#word} > width)) && width=${#word}
        done
        for i in "${!quoted[@]}"; do
            if [[ -n ${descs[i]} ]]; then
                printf -v word '%-*s  (%s)' "$width" "${quoted[i]}" "${descs[i]}"
                COMPREPLY+=("$word")
            else
                COMPREPLY+=("${quoted[i]}")
            fi
        done
    fi
    if ((${#COMPREPLY[@]} == 0 && (directive & 8) != 0)); then
        compopt +o default -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -d -- "${words[${#words[@]}-1]}")
    elif ((${#COMPREPLY[@]} == 0 && (directive & 4) != 0)); then
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __@FUNC@_complete @PROG@
