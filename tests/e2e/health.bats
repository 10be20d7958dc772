#!/usr/bin/env bats
# Health checks on the real stack: Podman 5 runs the container's own check,
# the unit waits for it through Notify=healthy, and create counts a container
# as started only once it is healthy (or, without a check, once it has kept
# running). A failed check is named with what it said, and --rollback puts
# the previous container back.

bats_require_minimum_version 1.5.0

load helpers
load marvik_helpers

# web serves /www on 8131 (published on 18131). HEALTH is the health mapping
# (none when empty); SERVICE replaces the served command.
write_web() { # [HEALTH] [SERVICE]
    {
        cat <<EOF
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: ${2:-httpd -f -p 8131 -h /www}
    podmanArgs: --userns=keep-id
    ports: ['18131:8131']
EOF
        [[ -z ${1:-} ]] || printf '    health: %s\n' "$1"
    } >"$E2E_WORK/app.yaml"
}

# The id of the container that runs as web now.
web_id() { container_field web '{{.Id}}'; }

# A served web with a passing check, re-deployed with a check that fails,
# with --rollback: the run names the check's output, rolls back with LINE,
# and the previous version serves again.
failing_check_rolls_back() { # MODE-OPTION LINE
    local mode=$1 line=$2 before
    # The check reads a file that the image does not have: busybox's words
    # for that are what the check said.
    local said="cat: can't open '/www/ready': No such file or directory"
    write_web "{cmd: 'cat /www/index.html', interval: 1s}"
    # shellcheck disable=SC2086 # no option is no word
    run marvik $mode create --config "$E2E_WORK/app.yaml"
    assert_success
    run http_get 18131 /index.html
    assert_output marvik-e2e
    before="$(web_id)"

    write_web "{cmd: 'cat /www/ready', interval: 1s, retries: 1}"
    # shellcheck disable=SC2086 # no option is no word
    run marvik $mode create --rollback --config "$E2E_WORK/app.yaml"
    assert_failure 1
    assert_line --regexp "\[ERROR\]: Container web did not start healthy: unhealthy; its check said: ${said//\'/.}\$"
    assert_output --partial "[INFO]: Rolling back: "
    assert_output --partial "[INFO]: $line"
    run http_get 18131 /index.html
    assert_output marvik-e2e
    # The container that serves is the previous version's: its check is
    # the passing one.
    run container_field web '{{.Config.Healthcheck.Test}}'
    assert_output --partial /www/index.html
    if [[ -z $mode ]]; then
        assert_equal "$(systemctl_user is-active web.service)" active
    else
        assert_equal "$(web_id)" "$before"
        run podman_user container exists web.marvik-previous
        assert_failure
    fi
}

@test "health, direct: a failing check is named with its output, and --rollback brings the previous container back" {
    failing_check_rolls_back --withoutSystemd \
        "Rolled back container web: the previous container is back and running"
}

@test "health: a failing check is named with its output, and --rollback puts the previous unit back" {
    failing_check_rolls_back "" \
        "Rolled back container web: its previous unit is back and web.service is active"
}

@test "health: a start period is waited out and the healthy service is active, its unit notifying on health" {
    # The check passes only once the file appears, 2 s after the start; the
    # failures before it fall in the start period.
    write_web "{cmd: 'cat /tmp/ready', interval: 1s, startPeriod: 5s, retries: 1}" \
        "sh -c 'sleep 2; echo ready >/tmp/ready; exec httpd -f -p 8131 -h /www'"
    run marvik --log-level debug create --config "$E2E_WORK/app.yaml"
    assert_success
    assert_output --partial "[DEBUG]: Container web is healthy"
    run grep -x 'Notify=healthy' "$E2E_QUADLET_ROOT/web.container"
    assert_success
    validate_units
    run systemctl_user show -p ActiveState -p SubState web.service
    assert_output $'ActiveState=active\nSubState=running'
    run container_field web '{{.State.Health.Status}}'
    assert_output healthy
    run in_container web cat /tmp/ready
    assert_output ready
    run http_get 18131 /index.html
    assert_output marvik-e2e
}

@test "health, direct: a re-deploy whose command exits at once fails with --rollback, and the previous container serves" {
    write_web
    run marvik --withoutSystemd create --config "$E2E_WORK/app.yaml"
    assert_success
    run http_get 18131 /index.html
    assert_output marvik-e2e
    local before
    before="$(web_id)"

    write_web "" "sh -c 'echo giving up; exit 3'"
    run marvik --withoutSystemd create --rollback --config "$E2E_WORK/app.yaml"
    assert_failure 1
    assert_line --regexp '\[ERROR\]: Container web did not keep running: (restarted [0-9]+ times?|exited with code 3)$'
    assert_line --regexp '\[ERROR\]:   giving up$'
    assert_output --partial "[INFO]: Rolled back container web: the previous container is back and running"
    assert_equal "$(web_id)" "$before"
    run container_field web '{{.State.Running}}'
    assert_output true
    run http_get 18131 /index.html
    assert_output marvik-e2e
    run podman_user container exists web.marvik-previous
    assert_failure
}
