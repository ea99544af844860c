# Bash completion for brenmar-installer: subcommands and their other names, the options of each,
# and the values of the options that take a fixed set. Game and loader versions are not offered:
# they would need the network.

_brenmar_installer() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev=""
    ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD - 1]}"
    # "--option=value" comes as three words: the option, "=" and the value.
    if [[ $cur == "=" ]]; then
        cur=""
    elif [[ $prev == "=" ]] && ((COMP_CWORD > 1)); then
        prev="${COMP_WORDS[COMP_CWORD - 2]}"
    fi

    local takes_value=" -d --dir -p --generate-profile -z --generate-zip -c --copy-profile-path -m --minecraft-version "
    takes_value+="--loader-type --loader-version --args --java "

    # The subcommand the words so far name; an option's value names none.
    local command="" word skip=0 i
    for ((i = 1; i < COMP_CWORD; i++)); do
        word="${COMP_WORDS[i]}"
        if [[ $word == "=" ]]; then
            skip=1
            continue
        fi
        if ((skip)); then
            skip=0
            continue
        fi
        if [[ $takes_value == *" $word "* ]]; then
            skip=1
            continue
        fi
        case "$command:$word" in
            :client | :--client) command=client ;;
            :mmc | :prism | :--mmc | :--prism) command=mmc ;;
            :server | :--server) command=server ;;
            :game-versions | :--list-game-versions) command=game-versions ;;
            :loader-versions | :--list-loader-versions) command=loader-versions ;;
            :java) command=java ;;
            :help) command=help ;;
            help:server) command="help server" ;;
            server:run) command="server run" ;;
        esac
    done

    case "$prev" in
        -p | --generate-profile | -z | --generate-zip | -c | --copy-profile-path)
            mapfile -t COMPREPLY < <(compgen -W "true false" -- "$cur")
            return
            ;;
        --loader-type)
            mapfile -t COMPREPLY < <(compgen -W "fabric quilt" -- "$cur")
            return
            ;;
        -d | --dir)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return
            ;;
        --java)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        -m | --minecraft-version | --loader-version | --args)
            COMPREPLY=()
            return
            ;;
    esac

    local installs="-m --minecraft-version --loader-type --loader-version"
    local options="" words=""
    case "$command" in
        "")
            options="-h --help -V --version -q --quiet -v --verbose --client --mmc --prism --server --list-game-versions"
            options+=" --list-loader-versions"
            words="client mmc prism server java game-versions loader-versions help"
            ;;
        client) options="-h --help -d --dir -p --generate-profile $installs" ;;
        mmc) options="-h --help -d --dir -z --generate-zip -c --copy-profile-path $installs" ;;
        server)
            options="-h --help -d --dir --download-minecraft --dry-run --json $installs --start-script --systemd-unit"
            options+=" --java --args --ignore-java-version"
            words="run"
            ;;
        "server run") options="-h --help --args --java --verify --ignore-java-version" ;;
        java) options="-h --help -m --minecraft-version --json" ;;
        game-versions) options="-h --help -s --show-snapshots --show-historical --json" ;;
        loader-versions) options="-h --help -b --show-betas --loader-type --json" ;;
        help) words="client mmc prism server java game-versions loader-versions" ;;
        "help server") words="run" ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        mapfile -t COMPREPLY < <(compgen -W "$words" -- "$cur")
    fi
}

complete -F _brenmar_installer brenmar-installer
