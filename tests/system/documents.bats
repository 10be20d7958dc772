#!/usr/bin/env bats
# Hostile, malformed and huge documents: a clear error line and exit 1 with
# nothing changed, or, where the document is sound, exactly what it says.

load helpers
load workflow_helpers

# load_error ERROR: the two lines of a document that fails as it is read.
load_error() { printf 'Error reading config file: %s\n' "$1" "$1"; }
# The same as one table cell, the lines joined by ";;".
load_error_cell() { printf 'Error reading config file: %s;;Error reading config file: %s' "$1" "$1"; }
# config_from_pipe CMD...: CMD as the account, a pipe of doc.yaml as its last argument.
# shellcheck disable=SC2016 # expanded by the inner bash
config_from_pipe() { as_account bash -c '"$@" <(cat doc.yaml)' _ "$@"; }

@test "documents: every hostile or malformed document gives its exact error, exit 1, nothing changed" {
    quadlet_root_prepare
    fake_image img:1
    # Ten copies of the level before on each of seven levels: 10^7 nodes.
    local chain='a0: &a0 [x, x, x, x, x, x, x, x, x, x]' level i refs
    for level in 1 2 3 4 5 6 7; do
        refs=""
        for i in {1..10}; do refs+="${refs:+, }*a$((level - 1))"; done
        chain+=$'\n'"a$level: &a$level [$refs]"
    done
    local long deep many
    long=$(printf 'a%.0s' {1..300})
    # Nesting far beyond the limit, never closed: refused at the 65th level.
    deep=$(printf '[{a: %.0s' {1..20000})
    # Five nodes before the list's items: refused at its 199,996th item.
    many=$(printf 'x,%.0s' {1..200000})
    # document (printf %b) | error lines after the timestamp and level, joined by ";;"
    local -a cases=(
        "a: &x [*x]\ncontainers: {}|$(load_error_cell 'While parsing config: yaml: line 1, column 8: alias *x refers to a node that contains it')"
        "containers: {}\nx: $deep|$(load_error_cell 'While parsing config: yaml: line 2, column 160: the document nests deeper than 64 levels')"
        "containers: {}\nx: [${many}x]|$(load_error_cell 'While parsing config: yaml: line 2, column 399995: the document has more than 200000 nodes')"
        "containers:\n  web:\n    image: img:1\n    ports: \"8080:80\"|Invalid value at containers.web.ports in config file: expected a list, found a text"
        "containers:\n  web:\n    image: img:1\n    env: [A=1]|Invalid value at containers.web.env in config file: expected a mapping, found a list"
        "containers:\n  web:\n    image: img:1\n    secrets: dbpass|Invalid value at containers.web.secrets in config file: expected a list, found a text"
        "containers:\n  web:\n    image: img:1\n    volumes: /d:/d|Invalid value at containers.web.volumes in config file: expected a list, found a text"
        "pod: mypod\ncontainers: {}|Invalid value at pod in config file: expected a mapping, found a text"
        "init:\n  commands: \"touch ran\"\ncontainers: {}|Invalid value at init.commands in config file: expected a list, found a text"
        "containers:\n  \"\":\n    image: img:1|Invalid container name \"\": $NAME_RULE"
        "containers:\n  ~:\n    image: img:1|Invalid value at containers in config file: a container name must be a text, found a null"
        "containers:\n  [a, b]:\n    image: img:1|Invalid value at containers in config file: a container name must be a text, found a list"
        "containers:\n  web:\n    image: img:1\n    env: {A: \"x\\\\0y\"}|Invalid value at containers.web.env.A in config file: it contains a NUL byte"
        "containers:\n  web:\n    image: img:1\n    env: {A: x\0y}|$(load_error_cell 'While parsing config: yaml: line 4, column 15: the document contains a NUL byte')"
        "containers:\n  $long:\n    image: img:1|Invalid container name \"$long\": it is longer than 245 bytes, too long for the file names of its units"
        "containers:\n  web:\n    image: --help|Invalid image \"--help\" of container web: it must not begin with \"-\""
    )
    local row doc want
    for row in "${cases[@]}"; do
        split_row "$row" doc want
        printf '%b\n' "$doc" | write_config
        local mode
        for mode in "" --withoutSystemd; do
            rm -f "$FAKE_STATE/calls.log"
            # shellcheck disable=SC2086 # no word at all for systemd mode
            run_marvik $mode create --config app.yaml
            assert_failure 1
            assert_out < <(cell_lines "$want" "TS [ERROR]: ")
            assert_calls
            assert_equal "$(find /etc/containers "$WORK" -type f ! -name app.yaml)" ""
        done
    done

    # Alias expansion beyond its budget, and files that are no document.
    printf '%s\ncontainers: {}\n' "$chain" | write_config
    run_marvik create --config app.yaml
    assert_failure 1
    assert_line --index 0 --regexp '^TS \[ERROR\]: Error reading config file: While parsing config: yaml: line [0-9]+, column [0-9]+: the document expands to more than [0-9]+ nodes through its aliases$'
    truncate -s $((16 * 1024 * 1024 + 1)) "$WORK/big.yaml"
    mkdir "$WORK/folder.yaml"
    # path | error
    local -a files=(
        "/dev/zero|read /dev/zero: a character device, not a regular file or a pipe"
        "big.yaml|read big.yaml: the document is larger than 16 MiB"
        "folder.yaml|read folder.yaml: a folder, not a regular file or a pipe"
    )
    local path
    for row in "${files[@]}"; do
        split_row "$row" path want
        run_marvik create --config "$path"
        assert_failure 1
        assert_out < <(load_error "$want" | sed 's/^/TS [ERROR]: /')
    done
    assert_calls
}

@test "documents: scalars are used as written, a pipe or FIFO is read once, an empty --name= value is empty" {
    fake_image img:1
    local digits
    digits=$(printf '7%.0s' {1..30000})
    write_config <<EOF
init:
  vars:
    zip: 0080
containers:
  web:
    image: img:1
    serviceArgs: run {zip}
    env:
      ZIP: 0080
      ACCOUNT: 12345678901234567890
      VERSION: 1.10
      HEX: 0x1F
      ON: True
      NOTHING: ~
      LONG: $digits
EOF
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    call_args "$(call_number "$(calls podman | grep '^podman run')")"
    assert_equal "$(printf '%s\n' "${CALL_ARGS[@]}" | grep '^-e=' | grep -v '^-e=LONG')" "$(
        printf '%s\n' -e=CONTAINER_NAME=web -e=ZIP=0080 -e=ACCOUNT=12345678901234567890 -e=VERSION=1.10 \
            -e=HEX=0x1F -e=ON=True -e=NOTHING=
    )"
    assert_equal "$(printf '%s\n' "${CALL_ARGS[@]}" | grep -c "^-e=LONG=$digits\$")" 1
    assert_equal "${CALL_ARGS[*]: -2}" "run 0080"

    # Init commands and containers see the one reading of a pipe.
    printf 'init:\n  commands: ["true"]\ncontainers:\n  web:\n    image: img:1\n' >"$WORK/doc.yaml"
    rm -f "$FAKE_STATE/calls.log"
    run timed config_from_pipe --withoutSystemd create --config
    refute_hang --withoutSystemd create --config
    assert_success
    assert_equal "$(calls podman | grep -c '^podman run --name=web ')" 1
    as_account mkfifo fifo.yaml
    (cat "$WORK/doc.yaml" >"$WORK/fifo.yaml" &)
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --withoutSystemd create --config fifo.yaml
    assert_success
    assert_equal "$(calls podman | grep -c '^podman run --name=web ')" 1

    # An empty value in the joined form is that empty value.
    fake_container web
    run_marvik --log-level= --logfile log.txt delete container web
    assert_success
    assert_file_exists "$WORK/log.txt"
    refute fake_exists containers web
}
