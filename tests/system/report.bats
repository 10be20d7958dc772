#!/usr/bin/env bats
# --output json: one report on standard output that fits its schema, what it
# says of each pod and container, and --detailed-exitcode.

# shellcheck disable=SC2154 # stderr comes from run_marvik_split
load helpers
load workflow_helpers

SCHEMA=$REPO_ROOT/schema/marvik-report.schema.json

# report_is PATH=VALUE...: standard output is one report that fits the
# schema, and each PATH holds VALUE (as JSON).
report_is() {
    local paths=() want
    for want in "$@"; do paths+=("${want%%=*}"); done
    local got
    got=$(python3 "$REPO_ROOT/tests/lib/report.py" "$SCHEMA" - "${paths[@]}" <<<"$output") ||
        fail "the report does not fit its schema: $output"
    assert_equal "$got" "$(printf '%s\n' "$@")"
}

two_containers() {
    write_config <<'EOF2'
containers:
  web:
    image: img:1
    ports: ["8080:80"]
  db:
    image: img:2
    secrets: [s1]
EOF2
}

# two_containers after a first create of it in systemd mode.
two_containers_created() {
    quadlet_root_prepare
    fake_image img:1 img:2
    fake_secret s1
    two_containers
    run_marvik create --config app.yaml
    assert_success
}

@test "create: first run, unchanged and changed re-runs, each with its report and exit code" {
    quadlet_root_prepare
    fake_image img:1
    fake_secret s1
    two_containers
    # A first run without the option ends 0; with it, 2 for a run that changed.
    run_marvik_split --output json create --config app.yaml --detailed-exitcode
    assert_failure 2
    report_is command='"create"' dry_run=false mode='"systemd"' changed=true result='"ok"' \
        'containers[0].name="web"' 'containers[0].unit.action="created"' \
        'containers[0].service.actions=["started"]' 'containers[0].service.state="active"' \
        'containers[1].images_pulled=["img:2"]' 'images_pulled=["img:2"]' pod=null \
        'secrets_created=[]' started_together=false
    [[ $stderr == *"[INFO]: Successfully pulled image img:2"* ]] || fail "log lines left standard error"

    # Unchanged with --keep-unchanged: nothing changed, exit 0.
    run_marvik_split --output json create --config app.yaml --keep-unchanged --detailed-exitcode
    assert_success
    report_is changed=false 'containers[0].unit.action="unchanged"' \
        'containers[0].service.actions=["left running"]' 'containers[1].unit.action="unchanged"'

    # Without the option the same run replaces every unit: it changed the host.
    run_marvik_split --output json create --config app.yaml
    assert_success
    report_is changed=true 'containers[0].unit.action="unchanged"' \
        'containers[0].service.actions=["stopped","started"]'

    sed -i 's/img:2/img:3/' "$WORK/app.yaml"
    fake_image img:3
    run_marvik_split --output json create --config app.yaml --keep-unchanged --detailed-exitcode
    assert_failure 2
    report_is changed=true 'containers[0].unit.action="unchanged"' \
        'containers[1].unit.action="replaced"' 'containers[1].service.actions=["stopped","started"]'
    assert_output --partial '"diff": "--- '"$QUADLET_ROOT"'/db.container\n'
}

@test "create --dry-run: the report says what would change; the host stays as it was" {
    quadlet_root_prepare
    fake_image img:1 img:2
    fake_secret s1
    two_containers
    run_marvik_split --output json create --config app.yaml --dry-run --detailed-exitcode
    assert_failure 2
    report_is dry_run=true changed=true 'containers[0].unit.action="created"' \
        'containers[1].service.actions=["started"]'
    refute_output --partial "Would "
    assert_equal "$(find "$QUADLET_ROOT" -mindepth 1)" ""
    refute_call_matching '^systemctl --user (start|stop|daemon-reload)'

    run_marvik create --config app.yaml
    assert_success
    run_marvik_split --output json create --config app.yaml --dry-run --keep-unchanged \
        --detailed-exitcode
    assert_success
    report_is dry_run=true changed=false
}

@test "create: a run that fails halfway still reports what it had changed, and ends 1" {
    quadlet_root_prepare
    fake_image img:1
    fake_secret s1
    fake_fail "podman pull img:2" 125 "Error: manifest unknown"
    two_containers
    for detailed in "" --detailed-exitcode; do
        rm -f "$QUADLET_ROOT"/*.container
        run_marvik_split --output json create --config app.yaml $detailed
        assert_failure 1
        report_is result='"failed"' changed=true 'containers[0].unit.action="created"' \
            'error.step="container db"' 'containers[1].unit=null'
        assert_output --partial '"message": "Failed to pull image img:2: exit status 125\nOutput:\nError: manifest unknown\n"'
        [[ $stderr == *"[ERROR]: Failed to pull image img:2"* ]] || fail "no error line: $stderr"
    done
}

@test "create: a failed pull that left nothing written reports no change, in both modes" {
    quadlet_root_prepare
    fake_fail "podman pull img:2" 125 "Error: manifest unknown"
    printf 'containers:\n  db:\n    image: img:2\n' | write_config
    local mode
    for mode in "" --withoutSystemd; do
        # shellcheck disable=SC2086 # no word at all for systemd mode
        run_marvik_split $mode --output json create --config app.yaml --detailed-exitcode
        assert_failure 1
        report_is result='"failed"' changed=false 'error.step="container db"' \
            'containers[0].images_pulled=[]' 'images_pulled=[]'
    done
    assert_equal "$(find "$QUADLET_ROOT" -mindepth 1)" ""
}

@test "create: a pod re-run with --keep-unchanged reports its services left running, changed false" {
    pod_folder_prepare shop
    fake_image img:1 img:2
    printf 'pod:\n  name: shop\ncontainers:\n  web:\n    image: img:1\n  db:\n    image: img:1\n' |
        write_config
    run_marvik create --config app.yaml
    assert_success
    fake_pod shop
    local dry
    for dry in --dry-run ""; do
        # shellcheck disable=SC2086 # no word at all for the real run
        run_marvik_split --output json create --config app.yaml $dry --keep-unchanged \
            --detailed-exitcode
        assert_success
        report_is changed=false 'pod.unit.action="unchanged"' 'pod.service.actions=["left running"]' \
            'containers[*].service.actions=[["left running"],["left running"]]'
    done

    # A changed member: it alone is stopped and started.
    sed -i '$s/img:1/img:2/' "$WORK/app.yaml"
    run_marvik_split --output json create --config app.yaml --keep-unchanged --detailed-exitcode
    assert_failure 2
    report_is changed=true 'pod.service.actions=["left running"]' \
        'containers[0].service.actions=["left running"]' 'containers[1].unit.action="replaced"' \
        'containers[1].service.actions=["stopped","started"]' 'containers[1].service.state="active"'
}

@test "create --withoutSystemd: the report holds each podman command" {
    fake_image img:1 img:2
    fake_secret s1
    fake_container web
    two_containers
    run_marvik_split --withoutSystemd --output json create --config app.yaml
    assert_success
    report_is mode='"direct"' changed=true 'containers[0].removed=true' 'containers[0].unit=null' \
        'containers[0].command[1]="run"' 'containers[1].command[2]="--name=db"'
    report_is 'containers[0].command[0]="'"$FAKE_BIN"'/podman"'
}

@test "delete container and delete pod report what they removed" {
    two_containers_created
    run_marvik_split --output json delete container web
    assert_success
    report_is command='"delete container"' changed=true 'containers[0].name="web"' \
        'containers[0].unit.action="removed"' 'containers[0].service.actions=["stopped"]' \
        'containers[0].removed=true'

    fake_pod shop
    run_marvik_split --output json delete pod shop
    assert_success
    report_is command='"delete pod"' 'pod.name="shop"' pod.removed=true changed=true

    fake_fail "podman pod rm -f gone" 1 "no pod gone"
    run_marvik_split --output json delete pod gone
    assert_failure 1
    report_is result='"failed"' 'error.message="Failed to delete pod gone: no pod gone\n"'
}

@test "configs --output json, and sarif refused outside validate" {
    run_marvik_split --output json configs
    assert_success
    report_is command='"configs"' paths.quadlet_files="\"$QUADLET_ROOT\""
    for cmd in configs "create --config app.yaml" "delete pod shop" "status --config app.yaml" \
        install update; do
        # shellcheck disable=SC2086 # words of the command
        run_marvik --output sarif $cmd
        assert_failure 1
        assert_output "TS [ERROR]: --output sarif is only for validate"
    done
}

@test "create --rollback: the report of a failed run says what was put back" {
    two_containers_created
    sed -i 's/img:1/img:2/' "$WORK/app.yaml"
    fake_fail --times 1 --stdout 'systemctl --user is-active web.service' 3 failed
    run_marvik_split --output json create --config app.yaml --rollback --detailed-exitcode
    assert_failure 1
    report_is 'result="failed"' 'error.step="start"' 'rolled_back=true' \
        'containers[0].rollback="restored"' 'containers[1].rollback="restored"' 'changed=true'
    assert_equal "$(fake_service_state web.service)" active
}

@test "create --start-together: the report says the services started together, each checked" {
    two_containers_created
    run_marvik_split --output json create --config app.yaml --start-together --detailed-exitcode
    assert_failure 2
    report_is started_together=true 'result="ok"' \
        'containers[0].service.actions=["stopped","started"]' 'containers[0].service.state="active"' \
        'containers[1].service.actions=["stopped","started"]' 'containers[1].service.state="active"'

    # Nothing to start: no start call, so nothing started together.
    run_marvik_split --output json create --config app.yaml --start-together --keep-unchanged
    assert_success
    report_is started_together=false changed=false
}
