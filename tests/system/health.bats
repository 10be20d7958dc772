#!/usr/bin/env bats
# Health: a container with its own check counts as started once the check
# passes and keeps passing through the settle window; its unit and its
# podman run carry the check. A start that is not healthy, or in direct mode
# with --rollback a container that does not keep running, ends the run with
# the line that says why, and --rollback puts the previous version back.

load helpers
load workflow_helpers

# web with a check (CHECK: its health mapping's flow form).
health_document() { # IMAGE CHECK
    printf 'containers:\n  web:\n    image: %s\n    health: %s\n' "$1" "$2" | write_config
}

# The states that the next inspects of web's container report, one a line.
web_health() { # STATE...
    _seed health web "$(printf '%s\n' "$@")"$'\n'
}

setup_health() {
    quadlet_root_prepare
    touch "$FAKE_STATE/services-run-containers"
    fake_image img:1 img:2
}

@test "health: the unit and the podman run carry the check, exactly" {
    setup_health
    health_document img:1 "{cmd: \"curl -f 'http://localhost/a b'\", interval: 2s, startPeriod: 1m, retries: '3'}"
    web_health starting healthy
    run_marvik create --config app.yaml
    assert_success
    local want
    want=$(printf '%s\n' 'HealthCmd=["curl","-f","http://localhost/a b"]' HealthInterval=2s \
        HealthStartPeriod=1m HealthRetries=3 Notify=healthy '' '[Service]' TimeoutStartSec=96)
    assert_equal "$(sed -n '/^HealthCmd=/,/^TimeoutStartSec=/p' "$QUADLET_ROOT/web.container")" "$want"
    # Podman 4 has no Notify=healthy: the check is waited for all the same.
    echo 4.9.3 >"$FAKE_STATE/podman-version"
    run_marvik create --dry-run --config app.yaml
    assert_success
    assert_line "-Notify=healthy"

    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    want=$(call_line '--health-cmd=["curl","-f","http://localhost/a b"]' --health-interval=2s \
        --health-start-period=1m --health-retries=3)
    [[ $(calls podman | grep '^podman run') == *" $want "* ]]
}

@test "health: the wait ends when the check passes and the container stays healthy" {
    setup_health
    health_document img:1 "{cmd: 'true', interval: 1s}"
    web_health starting starting healthy
    run_marvik --log-level debug create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Waiting up to 33 s for web to be healthy"
    assert_line "TS [DEBUG]: Container web is healthy"
}

@test "health: an unhealthy start or one that times out says why, and --rollback puts the previous unit back" {
    setup_health
    health_document img:1 "{cmd: 'true'}"
    web_health healthy
    run_marvik create --config app.yaml
    assert_success
    cp "$QUADLET_ROOT/web.container" "$WORK/web.before"

    # what the check says | options | the run's line
    local -a cases=(
        "unhealthy|--rollback|TS [ERROR]: Container web did not start healthy: unhealthy; its check said: curl: (7) Failed to connect"
        "starting|--rollback --wait-timeout 2|TS [ERROR]: Container web did not start healthy: timed out after 2 s (starting); its check said: curl: (7) Failed to connect"
    )
    local row state options line
    for row in "${cases[@]}"; do
        split_row "$row" state options line
        health_document img:2 "{cmd: 'true'}"
        web_health starting "$state"
        _seed health-output web "curl: (7) Failed to connect"
        _seed logs web $'migrating\nlistening on :80\n'
        # shellcheck disable=SC2086 # the options are words
        run_marvik create --config app.yaml $options
        assert_failure 1
        assert_line "$line"
        assert_line "TS [ERROR]: The last lines of its log:"
        assert_line "TS [ERROR]:   listening on :80"
        assert_line "TS [INFO]: Rolled back container web: its previous unit is back and web.service is active"
        cmp "$QUADLET_ROOT/web.container" "$WORK/web.before"
        web_health healthy
    done
}

@test "health, direct: a container that restarts at once is no start with --rollback, which brings the previous one back" {
    fake_image img:1 img:2
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_success

    # Without --rollback or a check, podman run's success is the start.
    printf 'containers:\n  web:\n    image: img:2\n' | write_config
    _seed restarts web $'0\n1\n'
    run_marvik --withoutSystemd create --config app.yaml
    assert_success

    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    printf 'containers:\n  web:\n    image: img:2\n' | write_config
    _seed restarts web $'0\n2\n'
    _seed logs web "exec: no such file"
    run_marvik --withoutSystemd create --config app.yaml --rollback
    assert_failure 1
    assert_line "TS [ERROR]: Container web did not keep running: restarted 2 times"
    assert_line "TS [ERROR]:   exec: no such file"
    assert_line "TS [INFO]: Rolled back container web: the previous container is back and running"
    fake_container_args web | grep -q 'img:1$'
}
