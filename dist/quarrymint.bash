# bash completion for quarrymint(1): its commands, each command's options (as its own --help lists
# them, so that the completion always knows the program's options) and the task ids of `list`.

_quarrymint_verbs="list next run batch add edit remove history metrics prune notify mail deliver overview help"

# The words of `quarrymint VERB --help` that are options.
_quarrymint_options() {
    "$1" "$2" --help 2>/dev/null | grep -o -- '--[a-z][a-z-]*' | sort -u
}

# The task ids of the catalogue that the command line names, or of the working folder's.
_quarrymint_task_ids() {
    local program=$1 catalogue=$2
    if [[ -n $catalogue ]]; then
        "$program" list --catalogue "$catalogue" 2>/dev/null | cut -f1
    else
        "$program" list 2>/dev/null | cut -f1
    fi
}

_quarrymint() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=""
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local program=${COMP_WORDS[0]}
    local verb="" action="" catalogue="" i word
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ $word == --catalogue ]] && ((i + 1 < COMP_CWORD)); then
            catalogue=${COMP_WORDS[i + 1]}
        elif [[ -z $verb && " $_quarrymint_verbs " == *" $word "* ]]; then
            verb=$word
        elif [[ -n $verb && -z $action && $word != -* && ($verb == notify || $verb == mail) ]]; then
            action=$word
        fi
    done
    COMPREPLY=()

    # The value of an option that names a file or a folder.
    case $prev in
        --catalogue | --sql-file | --ca-file)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return 0
            ;;
        --out)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return 0
            ;;
        --task)
            mapfile -t COMPREPLY < <(compgen -W "$(_quarrymint_task_ids "$program" "$catalogue")" -- "$cur")
            return 0
            ;;
        --when)
            mapfile -t COMPREPLY < <(compgen -W "rows failed always changed empty" -- "$cur")
            return 0
            ;;
        --tls)
            mapfile -t COMPREPLY < <(compgen -W "required none" -- "$cur")
            return 0
            ;;
        --enabled)
            mapfile -t COMPREPLY < <(compgen -W "0 1" -- "$cur")
            return 0
            ;;
        --format)
            if [[ $verb == add || $verb == edit ]]; then
                mapfile -t COMPREPLY < <(compgen -W "xls xlsx csv none" -- "$cur")
            else
                mapfile -t COMPREPLY < <(compgen -W "xls xlsx csv" -- "$cur")
            fi
            return 0
            ;;
    esac

    if [[ -z $verb ]]; then
        if [[ $cur == -* ]]; then
            mapfile -t COMPREPLY < <(compgen -W "--help --version" -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -W "$_quarrymint_verbs" -- "$cur")
        fi
        return 0
    fi
    if [[ $cur == -* ]]; then
        [[ $verb == help ]] && return 0
        mapfile -t COMPREPLY < <(compgen -W "$(_quarrymint_options "$program" "$verb")" -- "$cur")
        return 0
    fi
    case $verb in
        run | edit | remove)
            [[ $prev == "$verb" ]] &&
                mapfile -t COMPREPLY < <(compgen -W "$(_quarrymint_task_ids "$program" "$catalogue")" -- "$cur")
            ;;
        notify)
            [[ -z $action ]] && mapfile -t COMPREPLY < <(compgen -W "add list remove" -- "$cur")
            ;;
        mail)
            [[ -z $action ]] && mapfile -t COMPREPLY < <(compgen -W "set show test" -- "$cur")
            ;;
        help)
            [[ $prev == help ]] && mapfile -t COMPREPLY < <(compgen -W "$_quarrymint_verbs" -- "$cur")
            ;;
    esac
    return 0
}

complete -F _quarrymint quarrymint
