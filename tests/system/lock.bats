#!/usr/bin/env bats
# One create or delete at a time per account: a second run waits for the
# first, names it, gives up after --lock-timeout, and finds the lock free
# once its holder is gone, even after kill -9.

load helpers
load workflow_helpers

LOCK_FILE=

# A create in the background, held at its first podman call.
start_holder() {
    fake_hold "podman image exists"
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    marvik --withoutSystemd create --config app.yaml >"$TEST_DIR/holder.out" 2>&1 &
    HOLDER=$!
    wait_until 60 "the first run to reach podman" held_call
    LOCK_FILE=/run/user/$MARVIK_UID/marvik.lock
}

# The number of the call that waits now (the fakes count every call).
held_call() {
    local reached
    reached=$(compgen -G "$(fake_hold_dir "podman image exists")/reached.*") || return 1
    echo "${reached##*.}"
}

release_holder() { touch "$(fake_hold_dir "podman image exists")/go.$(held_call)"; }

@test "lock: a second run waits, names the holder, and gives up after --lock-timeout" {
    fake_image img:1
    start_holder
    run_marvik --lock-timeout 1 --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_line --index 0 --regexp '^TS \[INFO\]: Waiting up to 1 s for another marvik run to finish: pid [0-9]+ \(marvik create --config app\.yaml\), running since [0-9/]{10} [0-9:]{8}$'
    assert_line --index 1 --regexp "^TS \[ERROR\]: Another marvik run holds the lock $LOCK_FILE: pid [0-9]+ \(marvik create --config app\.yaml\), running since .*; gave up after 1 s$"
    run_marvik --lock-timeout 0 delete container web
    assert_failure 1
    assert_output --regexp 'gave up after 0 s$'
    refute_call_matching '^podman rm'

    # Released, the holder ends well and so does the next run.
    release_holder
    wait "$HOLDER"
    rm -rf "$FAKE_STATE/hold"
    run_marvik --lock-timeout 1 --withoutSystemd create --config app.yaml
    assert_success
}

@test "lock: a run that waits goes on once the holder ends; kill -9 of the holder frees the lock" {
    fake_image img:1
    start_holder
    # Released once the second run has said that it waits.
    (wait_until 60 "the second run to wait" grep -q Waiting "$TEST_DIR/second.out" && release_holder) &
    marvik --withoutSystemd create --config app.yaml >"$TEST_DIR/second.out" 2>&1
    assert_file_contains "$TEST_DIR/second.out" "Waiting up to 60 s for another marvik run to finish"
    wait "$HOLDER"

    rm -rf "$FAKE_STATE/hold"
    start_holder
    # The holder wrote its own pid into the lock file; its podman goes on waiting.
    kill -9 "$(sed -n 's/^pid \([0-9]*\) .*/\1/p' "$LOCK_FILE")"
    wait "$HOLDER" || true
    release_holder
    run_marvik --lock-timeout 0 --withoutSystemd create --config app.yaml
    assert_success
    refute_output --partial "Waiting"
    # validate takes no lock.
    start_holder
    run_marvik validate --config app.yaml
    assert_success
    release_holder
    wait "$HOLDER"
}

@test "lock: never through a link" {
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    ln -s "$WORK/elsewhere" "/run/user/$MARVIK_UID/marvik.lock"
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_output "TS [ERROR]: Failed to take the run lock: open /run/user/$MARVIK_UID/marvik.lock: too many levels of symbolic links"
    assert_file_not_exists "$WORK/elsewhere"
    rm "/run/user/$MARVIK_UID/marvik.lock"
}

# as_account_without_run_user CMD...: as_account, in a mount namespace of its
# own where /run/user is empty: a host without the account's runtime folder
# (su without a login session, no lingering).
as_account_without_run_user() {
    _account_env
    (cd "$WORK" && exec unshare --mount --propagation private \
        sh -c 'mount -t tmpfs -o mode=0755 marvik-sys /run/user && exec "$@"' sh \
        setpriv --reuid="$MARVIK_UID" --regid="$MARVIK_GID" --init-groups env -i "${_ENV[@]}" "$@")
}

# run_marvik_without_run_user ARGS...: run_marvik on such a host.
run_marvik_without_run_user() {
    unset stderr
    run timed as_account_without_run_user "$@" </dev/null
    refute_hang "$@"
    _mask_run
}

# The holder line that a run leaves in its lock file.
holder_of() { sed -n 's/^pid [0-9]* (\(.*\)), running since .*/\1/p' "$1"; }

@test "lock: in XDG_RUNTIME_DIR when that is a private folder of the account, also without /run/user/<uid>" {
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    install -d -m 0700 -o "$MARVIK_UID" -g "$MARVIK_GID" "$WORK/runtime"
    MARVIK_ENV=(XDG_RUNTIME_DIR="$WORK/runtime")
    start_holder
    assert_equal "$(holder_of "$WORK/runtime/marvik.lock")" "marvik create --config app.yaml"
    assert_file_not_exists "/run/user/$MARVIK_UID/marvik.lock"
    run_marvik --lock-timeout 0 --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_output --regexp "^TS \[ERROR\]: Another marvik run holds the lock $WORK/runtime/marvik\.lock: pid [0-9]+ \(marvik create --config app\.yaml\), running since .*; gave up after 0 s$"
    release_holder
    wait "$HOLDER"
    rm -rf "$FAKE_STATE/hold"

    run_marvik_without_run_user --withoutSystemd delete container web
    assert_success
    assert_equal "$(holder_of "$WORK/runtime/marvik.lock")" "marvik delete container web"
}

@test "lock: an XDG_RUNTIME_DIR that is no private folder of the account is passed over for /run/user/<uid>" {
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    install -d -m 0750 -o "$MARVIK_UID" -g "$MARVIK_GID" "$WORK/open"
    install -d -m 0700 "$WORK/roots"
    install -d -m 0700 -o "$MARVIK_UID" -g "$MARVIK_GID" "$WORK/private"
    ln -s "$WORK/private" "$WORK/link"
    # XDG_RUNTIME_DIR | why it is passed over
    local -a cases=(
        "$WORK/open|open to group or others, mode 0750"
        "$WORK/roots|owned by uid 0"
        "$WORK/link|a symbolic link"
        "$WORK/missing|lstat $WORK/missing: no such file or directory"
        "runtime|not an absolute path"
    )
    local row dir why
    for row in "${cases[@]}"; do
        split_row "$row" dir why
        rm -f "/run/user/$MARVIK_UID/marvik.lock"
        MARVIK_ENV=(XDG_RUNTIME_DIR="$dir")
        run_marvik --log-level info --withoutSystemd delete container web
        assert_success
        assert_line --index 0 "TS [INFO]: XDG_RUNTIME_DIR $dir is not a private folder of this account ($why); the run lock goes to /run/user/$MARVIK_UID"
        assert_equal "$(holder_of "/run/user/$MARVIK_UID/marvik.lock")" "marvik delete container web"
    done
    assert_file_not_exists "$WORK/open/marvik.lock"
    assert_file_not_exists "$WORK/private/marvik.lock"

    # Without /run/user/<uid> there is nowhere to go: the line says what to do.
    local todo="and /run/user/$MARVIK_UID does not exist. Set XDG_RUNTIME_DIR to a private folder of the account (mode 0700), log in as the account, or enable lingering for it (as root: loginctl enable-linger $MARVIK_UID)"
    # XDG_RUNTIME_DIR | why
    cases=(
        "|XDG_RUNTIME_DIR is not set"
        "$WORK/open|XDG_RUNTIME_DIR $WORK/open is not a private folder of this account (open to group or others, mode 0750)"
    )
    for row in "${cases[@]}"; do
        split_row "$row" dir why
        rm -f "$FAKE_STATE/calls.log"
        MARVIK_ENV=(XDG_RUNTIME_DIR="$dir")
        run_marvik_without_run_user --log-level info --withoutSystemd create --config app.yaml
        assert_failure 1
        assert_output "TS [ERROR]: Failed to take the run lock: this account has no runtime folder: $why $todo"
        assert_calls
    done
}
