#!/usr/bin/env bats
# create --start-together: one start of every service, one settle window,
# then the usual check of each service in list order.

load helpers
load workflow_helpers

three() {
    printf 'containers:\n  a:\n    image: img:1\n  b:\n    image: img:1\n  c:\n    image: img:1\n' |
        write_config
}

@test "start-together: all started by one call, one window, checks in order" {
    quadlet_root_prepare
    fake_image img:1
    three
    local start=$SECONDS polls
    run_marvik create --config app.yaml --start-together
    assert_success
    assert_output "TS [INFO]: (is-active) Started container service a
TS [INFO]: (is-active) Started container service b
TS [INFO]: (is-active) Started container service c"
    # The window is measured, reads included: at most one read a quarter
    # second, never a shorter wait.
    ((SECONDS - start >= 4)) || fail "the run ended within $((SECONDS - start)) s"
    polls=$(calls systemctl | grep -c '^systemctl --user is-active a.service b.service c.service$')
    ((polls >= 1 && polls <= 16)) || fail "$polls reads of the states"
    # One image, asked once; its ID once more for the revision.
    assert_equal "$(calls podman)" "$(
        call_line podman image exists img:1
        call_line podman image inspect img:1
    )"
    assert_equal "$(calls systemctl | grep -v 'is-active a.service b.service')" "$(
        call_line systemctl --user daemon-reload
        call_line systemctl --user start a.service b.service c.service
        call_line systemctl --user is-active a.service
        call_line systemctl --user is-active b.service
        call_line systemctl --user is-active c.service
    )"
}

@test "start-together: a service failing in the window ends the wait; the first inactive one is named" {
    quadlet_root_prepare
    fake_image img:1
    three
    fake_fail --stdout 'systemctl --user is-active a.service b.service c.service' 3 $'active\nfailed\nactive'
    fake_fail --stdout 'systemctl --user is-active b.service' 3 failed
    run_marvik create --config app.yaml --start-together
    assert_failure 1
    assert_output "TS [ERROR]: Failed to check if container service b is active: exit status 3. Run 'systemctl --user status b' to debug
TS [ERROR]: failed"
    assert_equal "$(calls systemctl | grep -c 'is-active a.service b.service c.service')" 1
}

@test "start-together: a service failing at its check after the window; ignored in direct mode" {
    quadlet_root_prepare
    fake_image img:1
    three
    fake_fail --stdout 'systemctl --user is-active c.service' 3 inactive
    run_marvik create --config app.yaml --start-together
    assert_failure 1
    assert_line --index 0 "TS [INFO]: (is-active) Started container service a"
    assert_line --index 2 "TS [ERROR]: Failed to check if container service c is active: exit status 3. Run 'systemctl --user status c' to debug"

    run_marvik --withoutSystemd --log-level debug create --config app.yaml --start-together
    assert_success
    assert_line "TS [DEBUG]: --start-together has no services to start in direct mode; ignored"
}

@test "start-together: a start call that fails skips the window; the check names the service" {
    quadlet_root_prepare
    fake_image img:1
    three
    # systemd starts the others and fails the call for the one that fails.
    fake_service a.service active
    fake_service c.service active
    fake_fail 'systemctl --user start a.service b.service c.service' 1 'Job for b.service failed'
    fake_fail --stdout 'systemctl --user is-active b.service' 3 failed
    run_marvik create --config app.yaml --start-together
    assert_failure 1
    assert_output "TS [ERROR]: Failed to check if container service b is active: exit status 3. Run 'systemctl --user status b' to debug
TS [ERROR]: failed"
    refute_call_matching '^systemctl --user is-active a.service b.service'
}

@test "start-together: a re-deploy stops every service it replaces by one call and reloads once" {
    quadlet_root_prepare
    fake_image img:1 img:2
    three
    run_marvik create --config app.yaml --start-together
    assert_success
    printf 'containers:\n  a:\n    image: img:2\n  b:\n    image: img:1\n  c:\n    image: img:2\n' |
        write_config
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --config app.yaml --start-together --keep-unchanged
    assert_success
    assert_equal "$(calls systemctl | grep -v 'is-active')" "$(
        call_line systemctl --user stop a.service c.service
        call_line systemctl --user disable a.service
        call_line systemctl --user disable c.service
        call_line systemctl --user daemon-reload
        call_line systemctl --user start a.service c.service
    )"
    grep -q '^Image=img:2$' "$QUADLET_ROOT/a.container"
    grep -q '^Image=img:2$' "$QUADLET_ROOT/c.container"
    assert_equal "$(fake_service_state a.service) $(fake_service_state b.service) $(fake_service_state c.service)" \
        "active active active"

    # The same run as a dry run says each service's steps first, as it would take them.
    printf 'containers:\n  a:\n    image: img:1\n  b:\n    image: img:1\n  c:\n    image: img:1\n' |
        write_config
    run_marvik_split create --dry-run --config app.yaml --start-together --keep-unchanged
    assert_success
    assert_equal "$(grep -E '^Would (stop|start)' <<<"$output")" "Would stop and disable a.service
Would stop and disable c.service
Would start a.service
Would start c.service"
}
