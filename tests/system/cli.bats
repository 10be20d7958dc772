#!/usr/bin/env bats
# Command tree and global options: version, configs, help, parse errors.

# shellcheck disable=SC2154 # stderr and stderr_lines come from run_marvik_split
load helpers

VERSION=27.0.0.111-beta
ROOT_DESCRIPTION="Ein Tool zur Konvertierung deklarativer YAML-Konfigurationsdateien für Pods und Container in systemd-Quadlet-Services sowie zum Starten regulärer systemd-Unit-Services"

# The six lines of configs for user id $1.
configs_text() {
    printf '%s\n' \
        "Quadlet files:              /etc/containers/systemd/users/$1" \
        "Systemd service unit files: /run/user/$1/systemd/generator" \
        "auth.json:                  /home/containeruser/.config/containers/auth.json" \
        "registries.conf:            /home/containeruser/.config/containers/registries.conf" \
        "storage.conf:               /home/containeruser/.config/containers/storage.conf" \
        "containers.conf:            /home/containeruser/.config/containers/containers.conf"
}

# Neither command touches Podman, the service manager or the unit tree.
assert_no_side_effects() {
    assert_calls
    run find "$QUADLET_USERS" -mindepth 1
    assert_output ""
}

@test "version prints only the version line, whatever the options around it" {
    local args
    for args in "version" "--log-level debug version" "version --log-level debug" \
        "version extra words" "--logfile $WORK/v.log --log-level debug version" \
        "--version" "--log-level debug --version" "--version --logfile $WORK/v.log" \
        "create --config $WORK/none.yaml --version"; do
        # shellcheck disable=SC2086 # the words of the case
        run_marvik_split $args
        assert_success
        assert_output "$VERSION"
        assert_equal "$stderr" ""
    done
    # version does not create the log file.
    assert_not_exist "$WORK/v.log"
    assert_no_side_effects
}

@test "configs prints the six paths with the real user id, paths from column 29" {
    run_marvik_split configs
    assert_success
    assert_output "$(configs_text "$MARVIK_UID")"
    assert_equal "$stderr" ""
    local line
    for line in "${lines[@]}"; do
        [[ ${line:28:1} == / && ${line:27:1} == " " ]] || fail "path not in column 29: '$line'"
    done

    run_marvik_split configs extra words
    assert_success
    assert_output "$(configs_text "$MARVIK_UID")"

    # The last four lines name the service account whoever runs it, root included.
    run marvik_as_root configs
    assert_success
    assert_output "$(configs_text 0)"
    assert_no_side_effects
}

@test "marvik and marvik delete print their help and exit 0" {
    run_marvik
    assert_success
    assert_line "$ROOT_DESCRIPTION"
    local sub
    for sub in create delete install version update configs; do
        assert_line --regexp "^  $sub +[A-Z]"
    done
    refute_output --partial completion
    refute_output --partial "[ERROR]"

    local args
    # A command word after another command is only an ignored word: it runs nothing.
    for args in "delete" "delete frob" "delete --log-level debug" "delete create"; do
        # shellcheck disable=SC2086 # the words of the case
        run_marvik $args
        assert_success
        assert_line "Delete containers or pods"
        assert_line --regexp '^  container +Delete one or more containers by name$'
        assert_line --regexp '^  pod +Delete a pod by name$'
        refute_output --partial "[ERROR]"
    done
    assert_no_side_effects
}

@test "every command's help shows its description, example and option texts" {
    # command words | texts its help shows, separated by "|"
    local cases=(
        "create|Create containers or pods based on configuration|Path to config file (e.g., config.yaml)|Ignore services (e.g. 'service1,service2')|Update services (e.g. 'service1,service2')"
        "delete container|Delete one or more containers by name|marvik delete container containerA,containerB,containerC"
        "delete pod|Delete a pod by name|marvik delete pod mypodname"
        "install|Install podman on a linux system|marvik install|Verify Podman Installation"
        "version|Show marvik version"
        "update|Update marvik to the latest version"
        "configs|Returns the paths to the config files|marvik configs"
        "|Log level (info, debug, or error)|Specify if systemd servers should be created/deleted|Path to log file"
    )
    local c words texts text help
    for c in "${cases[@]}"; do
        words=${c%%|*}
        split_row "${c#*|}" -a texts
        for help in --help -h; do
            # shellcheck disable=SC2086 # the command words
            run_marvik $words $help
            assert_success
            for text in "${texts[@]}"; do
                assert_output --partial "$text"
            done
        done
    done
    run_marvik help delete
    assert_success
    assert_output --partial "Delete containers or pods"
    run_marvik help create
    assert_success
    assert_output --partial "Usage: marvik create"
    refute_output --partial "[ERROR]"
    assert_no_side_effects
}

# The global options as every command's help lists them under its own.
GLOBAL_OPTIONS_HELP='Global options:
  --log-level TEXT            Log level (info, debug, or error)
  --logfile TEXT              Path to log file
  --withoutSystemd            Specify if systemd servers should be created/deleted
  --output FORMAT             text (default), json (a report on standard output), sarif (validate)
  --lock-timeout SECONDS      Seconds create and delete wait for another run (default 60)'

@test "the help of marvik, create and the deletes, word for word" {
    run_marvik_split --help
    assert_success
    assert_output "$ROOT_DESCRIPTION
Usage: marvik [OPTIONS] [SUBCOMMAND]

Options:
  -h,--help                   help for this command
  --log-level TEXT            Log level (info, debug, or error)
  --logfile TEXT              Path to log file
  --withoutSystemd            Specify if systemd servers should be created/deleted
  --lock-timeout UINT:UINT in [0 - 86400]
                              Seconds create and delete wait for another run (0: fail at once)
  --output TEXT:{text,json,sarif}
                              Output format: text, json (a report on standard output), sarif (validate)
  --version                   Show marvik version

Subcommands:
  create                      Create containers or pods based on configuration
  delete                      Delete containers or pods
  install                     Install podman on a linux system
  version                     Show marvik version
  update                      Update marvik to the latest version
  configs                     Returns the paths to the config files
  validate                    Check a configuration file and report every finding
  status                      Compare the host with a configuration file, changing nothing
  history                     List the revisions of a deployment from the account's store
  rollback                    Put a revision of a deployment back, each container on its recorded image
  help                        Help about any command"

    run_marvik_split create --help
    assert_success
    assert_output "Create containers or pods based on configuration
Usage: marvik create [OPTIONS]

Options:
  -h,--help                   help for this command
  --config TEXT               Path to config file (e.g., config.yaml)
  --ignore TEXT               Ignore services (e.g. 'service1,service2')
  --update TEXT               Update services (e.g. 'service1,service2')
  --dry-run                   Show what create would do (units, diffs, commands) without doing it
  --keep-unchanged            Leave services whose unit is unchanged and active running
  --start-together            Start all services at once with one settle window (systemd mode)
  --rollback                  On a failed start or check, put back the previous units or containers
  --detailed-exitcode         Exit 0 when nothing changed, 2 when something did (or would), 1 on failure
  --name TEXT                 The deployment whose revision this run records (default: the document's file name without its extension)
  --prune                     Once all is started, remove the pod and containers of the last good revision that the document dropped
  --history-max UINT:UINT in [1 - 1000]
                              Revisions of the deployment kept (default 10)
  --wait-timeout UINT:UINT in [1 - 86400]
                              Seconds a container with a health check may take to become healthy (default: its start period and retries, plus 30)
  --secrets-file TEXT         Secret values: a YAML mapping that only its owner may read ('-': stdin)


Example:
  marvik create --config app.yaml

See also:
  man 5 marvik-config

$GLOBAL_OPTIONS_HELP"

    run_marvik_split delete container --help
    assert_success
    assert_output "Delete one or more containers by name
Usage: marvik delete container [OPTIONS] NAME[,NAME...]

Options:
  -h,--help                   help for this command


Example:
  marvik delete container containerA,containerB,containerC

$GLOBAL_OPTIONS_HELP"

    run_marvik_split delete pod --help
    assert_success
    assert_output "Delete a pod by name
Usage: marvik delete pod [OPTIONS] NAME

Options:
  -h,--help                   help for this command


Example:
  marvik delete pod mypodname

$GLOBAL_OPTIONS_HELP"
    assert_equal "$stderr" ""
}

@test "usage lines name the arguments a command takes, and no others" {
    # command words | usage line
    local cases=(
        "|Usage: marvik [OPTIONS] [SUBCOMMAND]"
        "create|Usage: marvik create [OPTIONS]"
        "delete|Usage: marvik delete [OPTIONS] [SUBCOMMAND]"
        "delete container|Usage: marvik delete container [OPTIONS] NAME[,NAME...]"
        "delete pod|Usage: marvik delete pod [OPTIONS] NAME"
        "install|Usage: marvik install [OPTIONS]"
        "version|Usage: marvik version [OPTIONS]"
        "update|Usage: marvik update [OPTIONS]"
        "configs|Usage: marvik configs [OPTIONS]"
        "help|Usage: marvik help [OPTIONS] [COMMAND]"
    )
    local c words usage
    for c in "${cases[@]}"; do
        split_row "$c" words usage
        # shellcheck disable=SC2086 # the command words
        run_marvik $words --help
        assert_success
        assert_line "$usage"
    done
    # A parse error shows the same usage.
    run_marvik delete pod a b
    assert_failure 1
    assert_line "Usage: marvik delete pod [OPTIONS] NAME"
}

@test "parse errors end with the error line and status 1" {
    # arguments | the error text (extended regular expression)
    local cases=(
        "frobnicate|.*frobnicate.*"
        "--frob configs|.*--frob.*"
        "configs --frob|.*--frob.*"
        "create --config|.*--config.*"
        "configs --log-level|.*--log-level.*"
        "--withoutSystemd=maybe configs|.*(withoutSystemd|maybe).*"
        "version --config x|.*--config.*"
        "create --verify|.*--verify.*"
        "install --verify=maybe|.*(verify|maybe).*"
        "delete pod|accepts 1 arg\(s\), received 0"
        "delete pod a b|accepts 1 arg\(s\), received 2"
        "delete container|accepts 1 arg\(s\), received 0"
        "delete container a b|accepts 1 arg\(s\), received 2"
        "--log-level error delete pod|accepts 1 arg\(s\), received 0"
    )
    local c args re last
    for c in "${cases[@]}"; do
        args=${c%%|*}
        re=${c#*|}
        # shellcheck disable=SC2086 # the words of the case
        run_marvik_split $args
        assert_failure 1
        assert_output ""
        last=${stderr_lines[-1]}
        [[ $last =~ ^TS\ \[ERROR\]:\ ${re}$ ]] || fail "marvik $args: last line '$last' is not the error line /$re/"
        # The parser's own report comes before it.
        ((${#stderr_lines[@]} > 1)) || fail "marvik $args: no parser report before the error line"
    done
    assert_no_side_effects
}

@test "a parse error reaches the log file read before it" {
    local f=$WORK/parse.log
    local cases=(
        "--logfile $f delete pod|accepts 1 arg(s), received 0"
        "--logfile $f --log-level debug delete pod a b|accepts 1 arg(s), received 2"
        "delete --logfile=$f container|accepts 1 arg(s), received 0"
        "--logfile $f frobnicate|The following argument was not expected: frobnicate"
    )
    local c args text
    for c in "${cases[@]}"; do
        args=${c%%|*}
        text=${c#*|}
        # An existing log file is appended to: the handler that recreates it never ran.
        printf 'earlier line\n' >"$f"
        chown "$MARVIK_UID" "$f"
        # shellcheck disable=SC2086 # the words of the case
        run_marvik_split $args
        assert_failure 1
        assert_equal "${stderr_lines[-1]}" "TS [ERROR]: $text"
        assert_equal "$(cat "$f")" "earlier line"$'\n'"[ERROR]: $text"
    done
}

@test "global options stand before or after the subcommand words" {
    local f=$WORK/g.log
    local cases=(
        "--log-level debug --logfile $f configs"
        "configs --log-level debug --logfile $f"
        "--logfile=$f configs --log-level=debug"
        "--withoutSystemd --log-level debug configs --logfile $f"
        "configs --withoutSystemd=false --log-level debug --logfile $f"
        "--withoutSystemd=true configs --log-level debug --logfile $f"
        "configs --log-level debug --withoutSystemd --logfile $f extra"
    )
    local args
    for args in "${cases[@]}"; do
        rm -f "$f"
        # shellcheck disable=SC2086 # the words of the case
        run_marvik_split $args
        assert_success
        assert_output "$(configs_text "$MARVIK_UID")"
        assert_equal "$stderr" "TS [DEBUG]: Log file created at $f"
        assert_equal "$(cat "$f")" "[DEBUG]: Log file created at $f"
    done
    assert_no_side_effects
}
