#!/usr/bin/env bats
# status on the real stack: a unit edited by hand, a container stopped behind
# its service's back and a tag moved to a new image each show on their rows
# with exit status 2; once create has run again the host is in sync (0).

bats_require_minimum_version 1.5.0

load helpers
load marvik_helpers

LIMIT=180
IMAGE=localhost/status-e2e:1

# The moved tag's images go with the test.
teardown() {
    e2e_teardown
    podman_user rm -f -t 0 web >/dev/null 2>&1 || true
    podman_user rmi -f "$IMAGE" >/dev/null 2>&1 || true
    podman_user volume rm -f e2e-status-cache >/dev/null 2>&1 || true
}

status_run() {
    run --separate-stderr as_user timeout "$LIMIT" "$MARVIK_BIN" status --config "$E2E_WORK/app.yaml" "$@"
}

create_run() {
    run as_user timeout "$LIMIT" "$MARVIK_BIN" create --config "$E2E_WORK/app.yaml"
    assert_success
    wait_active web.service
    wait_active worker.service
}

# drift_of NAME: the drift words of row NAME in the JSON report in $output.
drift_of() {
    printf '%s' "$output" | /usr/bin/python3 -c '
import json, sys
print(" ".join(next(r["drift"] for r in json.load(sys.stdin)["rows"] if r["name"] == sys.argv[1])))' "$1"
}

@test "status reports a hand-edited unit, a stopped container and a moved tag, and is in sync after create" {
    podman_user tag "$E2E_IMAGE" "$IMAGE"
    cat >"$E2E_WORK/app.yaml" <<EOF
containers:
  web:
    image: $IMAGE
    serviceArgs: httpd -f -p 8120 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18120:8120']
  worker:
    image: $IMAGE
    serviceArgs: sleep 100000
EOF
    create_run
    status_run
    assert_success
    assert_line --regexp '^   web +same +active \(running\) +running since .+ +current$'
    assert_line --regexp '^   worker +same +active \(running\) +running since .+ +current$'
    assert_line "In sync with $E2E_WORK/app.yaml"

    # A line added by hand: the file differs and the manager has not read it.
    echo '# by hand' >>"$E2E_QUADLET_ROOT/web.container"
    # The container killed behind its service's back.
    podman_user kill worker >/dev/null
    # The tag moved to a new image.
    podman_user create --name moving "$IMAGE" true >/dev/null
    podman_user commit -q --change 'LABEL moved=yes' moving "$IMAGE" >/dev/null
    podman_user rm moving >/dev/null
    wait_until 120 "worker.service to leave active after its container was killed" \
        eval '[[ "$(systemctl_user is-active worker.service)" != active ]]' || fail "worker.service stayed active"

    status_run
    assert_failure 2
    assert_equal "$stderr" ""
    assert_line --regexp '^\*  web +differs, reload pending +active \(running\) +running since .+ +newer image available locally$'
    assert_line --regexp '^\*  worker +same +(failed \([a-z-]+\)|inactive \(dead\)) +(missing +- +-|exited \(137\) since .+ +newer image available locally)$'
    assert_line "-# by hand"
    assert_line "2 of 2 differ from $E2E_WORK/app.yaml (marked *)"

    status_run --output json
    assert_failure 2
    assert_equal "$(drift_of web)" "unit reload image"
    [[ "$(drift_of worker)" == "service container"* ]] || fail "worker: $(drift_of worker)"

    create_run
    status_run
    assert_success
    assert_line "In sync with $E2E_WORK/app.yaml"
    http_get 18120 /index.html >/dev/null
}

@test "status in direct mode reads what real containers run with: in sync, then a changed document and a stopped container" {
    podman_user tag "$E2E_IMAGE" "$IMAGE"
    as_user mkdir -p "$E2E_WORK/data"
    cat >"$E2E_WORK/app.yaml" <<EOF
containers:
  web:
    image: $IMAGE
    serviceArgs: httpd -f -p 8121 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18121:8121']
    volumes: ['$E2E_WORK/data:/data', 'e2e-status-cache:/cache']
    env:
      GREETING: one
      LEFT: over
EOF
    run as_user timeout "$LIMIT" "$MARVIK_BIN" --withoutSystemd create --config "$E2E_WORK/app.yaml"
    assert_success
    status_run --withoutSystemd
    assert_success
    assert_line --regexp '^   web +running since .+ +current +same$'

    # The document changes under the container, which stops.
    sed -i -e 's/GREETING: one/GREETING: two/' -e '/LEFT: over/d' -e 's/18121:8121/18122:8121/' "$E2E_WORK/app.yaml"
    podman_user stop -t 0 web >/dev/null
    status_run --withoutSystemd
    assert_failure 2
    assert_line --regexp '^\*  web +exited \([0-9]+\) since .+ +current +differs$'
    assert_line "web: environment GREETING: runs with 'one', the document has 'two'"
    assert_line "web: environment LEFT: runs with 'over', not in the document"
    assert_line "web: ports 18122:8121/tcp: missing, the document has '18122:8121/tcp'"
    assert_line "web: ports 18121:8121/tcp: runs with '18121:8121/tcp', not in the document"
    refute_output --partial "volumes"

    run as_user timeout "$LIMIT" "$MARVIK_BIN" --withoutSystemd create --config "$E2E_WORK/app.yaml"
    assert_success
    status_run --withoutSystemd
    assert_success
    http_get 18122 /index.html >/dev/null
}
