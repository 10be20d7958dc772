#!/usr/bin/env bats
# Re-runs and removal on the real stack: --keep-unchanged leaves unchanged
# services alone, a re-run that cannot replace a service leaves it running,
# --dry-run changes nothing, and delete container keeps a service from coming
# back.

bats_require_minimum_version 1.5.0

load helpers
load marvik_helpers

# Two standalone services; the second one's greeting is the argument.
write_two() {
    cat >"$E2E_WORK/app.yaml" <<EOF
containers:
  steady:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8111 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18111:8111']
  changing:
    image: $E2E_IMAGE
    serviceArgs: sleep 100000
    env:
      greeting: $1
EOF
}

started() { container_field "$1" '{{.Id}} {{.State.StartedAt}}'; }

@test "keep-unchanged: a second run with one changed container restarts that one only" {
    write_two one
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_success
    wait_active steady.service
    wait_active changing.service
    local steady changing
    steady="$(started steady)"
    changing="$(started changing)"

    # A dry run first: it tells the change and touches nothing.
    write_two two
    run marvik create --dry-run --keep-unchanged --config "$E2E_WORK/app.yaml"
    assert_success
    assert_line "steady unchanged, would be left running"
    assert_line "+Environment=GREETING='two'"
    assert_equal "$(started changing)" "$changing"
    assert_equal "$(container_env changing GREETING)" one

    run marvik create --keep-unchanged --config "$E2E_WORK/app.yaml"
    assert_success
    assert_output --partial "[INFO]: steady unchanged, left running"
    wait_active changing.service
    assert_equal "$(started steady)" "$steady"
    [[ "$(started changing)" != "$changing" ]] || fail "changing was not restarted"
    assert_equal "$(container_env changing GREETING)" two
    http_get 18111 /index.html >/dev/null
}

@test "an unchanged document re-run with --keep-unchanged reports changed: false and exits 0" {
    write_two one
    run marvik --output json create --keep-unchanged --detailed-exitcode --config "$E2E_WORK/app.yaml"
    assert_failure 2
    wait_active steady.service
    wait_active changing.service
    run --separate-stderr marvik --output json create --keep-unchanged --detailed-exitcode \
        --config "$E2E_WORK/app.yaml"
    assert_success
    assert_equal "$(python3 -c 'import json, sys
r = json.load(sys.stdin)
print(r["changed"], r["result"], [c["service"]["actions"] for c in r["containers"]])' <<<"$output")" \
        "False ok [['left running'], ['left running']]"
}

@test "a re-run whose secret prompt fails leaves the old service active" {
    write_two one
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_success
    wait_active changing.service
    local before
    before="$(started changing)"
    cp "$E2E_QUADLET_ROOT/changing.container" "$E2E_WORK/old.container"

    # The new version needs a secret, and there is no terminal to ask at.
    cat >>"$E2E_WORK/app.yaml" <<EOF
    secrets: [e2e_rerun_secret]
EOF
    run marvik create --config "$E2E_WORK/app.yaml" </dev/null
    assert_failure 1
    assert_output --partial "Secret e2e_rerun_secret does not exist and standard input is not a terminal to ask for it"
    assert_equal "$(systemctl_user is-active changing.service)" active
    assert_equal "$(started changing)" "$before"
    cmp "$E2E_QUADLET_ROOT/changing.container" "$E2E_WORK/old.container"
}

@test "after delete container a reload does not bring the service back" {
    cat >"$E2E_WORK/app.yaml" <<EOF
containers:
  gone:
    image: $E2E_IMAGE
    serviceArgs: sleep 100000
EOF
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_success
    wait_active gone.service

    run marvik delete container gone
    assert_success
    assert_output --partial "Container gone deleted successfully"
    assert_file_not_exists "$E2E_QUADLET_ROOT/gone.container"
    daemon_reload
    run systemctl_user start gone.service
    assert_failure
    run podman_user container exists gone
    assert_failure
}
