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
