#!/usr/bin/env bats
# Revisions on the real stack: rollback brings back the exact image a
# revision ran after its tag has moved, create --prune removes a container the
# document dropped, and --keep-unchanged restarts a container whose mounted
# file was replaced while leaving the others running, and a run killed with
# kill -9 is undone by the next create --rollback.

bats_require_minimum_version 1.5.0

load helpers
load marvik_helpers

# The tag that moves, in the registry that wants the login.
IMAGE="$E2E_REGISTRY/e2e/revisions:stable"

# The moved tag leaves its first image without a name; it goes with the test.
teardown() {
    e2e_teardown
    e2e_reset
    podman_user image prune -f >/dev/null 2>&1 || true
}

# build_image TEXT: the test image serving TEXT, tagged and pushed as IMAGE;
# prints its ID.
build_image() {
    podman_user rm -f -t 0 revisions-build >/dev/null 2>&1 || true
    podman_user run --name revisions-build "$E2E_IMAGE" sh -c "echo $1 >/www/index.html" >/dev/null
    podman_user commit -q revisions-build "$IMAGE" >/dev/null
    podman_user rm revisions-build >/dev/null
    podman_user push -q "$IMAGE" >/dev/null
    podman_user image inspect --format '{{.Id}}' "$IMAGE"
}

# The image ID the store holds for CONTAINER in revision NUMBER of DEPLOYMENT.
stored_image_id() { # DEPLOYMENT NUMBER CONTAINER
    /usr/bin/python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
print(next(c["image_id"] for c in r["containers"] if c["name"] == sys.argv[2]))' \
        "$E2E_HOME/.local/state/marvik/deployments/$1.revisions/$2.json" "$3"
}

started() { container_field "$1" '{{.Id}} {{.State.StartedAt}}'; }

@test "rollback serves the first revision's exact image after its tag has moved, in both modes" {
    # mode option | document (the deployment's name)
    local -a cases=(
        "|units"
        "--withoutSystemd|direct"
    )
    local row mode doc v1 v2
    registry_login
    for row in "${cases[@]}"; do
        mode=${row%%|*} doc=$E2E_WORK/${row#*|}.yaml
        cat >"$doc" <<EOF
containers:
  web:
    image: $IMAGE
    serviceArgs: httpd -f -p 8141 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18141:8141']
EOF
        chown "$E2E_UID:$E2E_GID" "$doc"
        # v1 only in the registry: create pulls it.
        v1="$(build_image v1)"
        podman_user rmi "$IMAGE" >/dev/null
        run marvik $mode create --config "$doc"
        assert_success
        assert_output --partial "Successfully pulled image $IMAGE"
        assert_equal "$(http_get 18141 /index.html)" v1
        assert_equal "$(container_field web '{{.Image}}')" "$v1"

        # The tag moves to v2, here and in the registry; the next create runs it.
        v2="$(build_image v2)"
        [[ "$v2" != "$v1" ]] || fail "v2 has the ID of v1"
        run marvik $mode create --config "$doc"
        assert_success
        wait_until 60 "v2 to be served" eval '[[ "$(http_get 18141 /index.html)" == v2 ]]' ||
            fail "v2 is not served: $(http_get 18141 /index.html)"
        assert_equal "$(container_field web '{{.Image}}')" "$v2"

        run marvik $mode rollback --config "$doc"
        assert_success
        assert_equal "$(stored_image_id "${row#*|}" 1 web)" "$v1"
        wait_until 60 "v1 to be served again" eval '[[ "$(http_get 18141 /index.html)" == v1 ]]' ||
            fail "v1 is not served: $(http_get 18141 /index.html)"
        assert_equal "$(container_field web '{{.Image}}')" "$v1"
        # The tag still names v2.
        assert_equal "$(podman_user image inspect --format '{{.Id}}' "$IMAGE")" "$v2"
        if [[ -z $mode ]]; then
            assert_equal "$(systemctl_user is-active web.service)" active
            run grep -x "Image=$v1" "$E2E_QUADLET_ROOT/web.container"
            assert_success
        fi

        run marvik history --config "$doc" --output json
        assert_success
        assert_equal "$(python3 -c 'import json, sys
print([(r["number"], r["result"]) for r in json.load(sys.stdin)["revisions"]])' <<<"$output")" \
            "[(1, 'ok'), (2, 'ok'), (3, 'ok')]"
        e2e_reset
        registry_login
    done
}

# web always; extra while the argument says so.
write_pruned() { # yes|no
    cat >"$E2E_WORK/app.yaml" <<EOF
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8143 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18143:8143']
EOF
    if [[ $1 == yes ]]; then
        cat >>"$E2E_WORK/app.yaml" <<EOF
  extra:
    image: $E2E_IMAGE
    serviceArgs: sleep 100000
EOF
    fi
}

@test "prune: a container dropped from the document stays until create --prune removes it" {
    write_pruned yes
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_success
    wait_active web.service
    wait_active extra.service

    write_pruned no
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_success
    assert_output --partial "[INFO]: Left from revision 1 of app: container extra; create --prune removes them"
    assert_equal "$(systemctl_user is-active extra.service)" active
    assert_file_exists "$E2E_QUADLET_ROOT/extra.container"

    run marvik create --prune --dry-run --config "$E2E_WORK/app.yaml"
    assert_success
    assert_output --partial "Would remove container extra"
    assert_equal "$(systemctl_user is-active extra.service)" active

    run marvik create --prune --config "$E2E_WORK/app.yaml"
    assert_success
    assert_file_not_exists "$E2E_QUADLET_ROOT/extra.container"
    run systemctl_user cat extra.service
    assert_failure
    run podman_user container exists extra
    assert_failure
    wait_active web.service
    assert_equal "$(http_get 18143 /index.html)" marvik-e2e

    # Nothing is left over for the next run to tell.
    run marvik create --keep-unchanged --config "$E2E_WORK/app.yaml"
    assert_success
    refute_output --partial "Left from revision"
}

@test "keep-unchanged: a replaced mounted file restarts its container only, which then reads it" {
    local conf=$E2E_WORK/conf
    printf 'first\n' | user_file "$conf/web.html"
    printf 'steady\n' | user_file "$conf/other.conf"
    cat >"$E2E_WORK/app.yaml" <<EOF
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8145 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18145:8145']
    volumes: ['$conf/web.html:/www/index.html:ro']
  other:
    image: $E2E_IMAGE
    serviceArgs: sleep 100000
    volumes: ['$conf/other.conf:/etc/other.conf:ro']
EOF
    run marvik create --keep-unchanged --config "$E2E_WORK/app.yaml"
    assert_success
    wait_active web.service
    wait_active other.service
    assert_equal "$(http_get 18145 /index.html)" first
    local web other
    web="$(started web)"
    other="$(started other)"

    # Replaced as an editor saves it: a new file under the old name, which a
    # container that keeps running does not see.
    printf 'second\n' | user_file "$conf/web.html.new"
    as_user mv "$conf/web.html.new" "$conf/web.html"
    run marvik create --keep-unchanged --config "$E2E_WORK/app.yaml"
    assert_success
    assert_output --partial "web has a mounted path that changed since revision 1: $conf/web.html: restarting it"
    assert_output --partial "[INFO]: other unchanged, left running"
    wait_active web.service
    [[ "$(started web)" != "$web" ]] || fail "web was not restarted"
    assert_equal "$(started other)" "$other"
    assert_equal "$(http_get 18145 /index.html)" second
    assert_equal "$(in_container other cat /etc/other.conf)" steady
}

# web on 18147; with a check that stays in its start period, never healthy.
write_waiting() { # plain|waiting
    cat >"$E2E_WORK/app.yaml" <<EOF2
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8147 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18147:8147']
EOF2
    [[ $1 == plain ]] ||
        printf "    health: {cmd: 'cat /tmp/never', interval: 1s, startPeriod: 10m, retries: 1}\n" >>"$E2E_WORK/app.yaml"
}

# The new unit in place, its service started and the run's intent recorded.
_waiting_for_health() {
    grep -q '^HealthCmd=' "$E2E_QUADLET_ROOT/web.container" 2>/dev/null &&
        [[ -f $E2E_HOME/.local/state/marvik/runs/app.json ]] &&
        [[ $(systemctl_user is-active web.service) =~ ^(active|activating)$ ]]
}

@test "kill -9: a run killed while its new service waits for health is undone by the next create --rollback" {
    write_waiting plain
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_success
    wait_active web.service
    local v1
    v1="$(cat "$E2E_QUADLET_ROOT/web.container")"
    assert_equal "$(http_get 18147 /index.html)" marvik-e2e

    write_waiting waiting
    marvik create --rollback --wait-timeout 300 --config "$E2E_WORK/app.yaml" >"$E2E_WORK/killed.out" 2>&1 &
    local wrapper=$!
    local i
    for ((i = 0; i < 240; i++)); do
        _waiting_for_health && break
        sleep 0.5
    done
    _waiting_for_health || fail "the new service did not come to wait for its health: $(cat "$E2E_WORK/killed.out")"
    kill -9 "$(sed -n 's/^pid \([0-9]*\) .*/\1/p' "$E2E_RUNTIME_DIR/marvik.lock")"
    wait "$wrapper" || true

    run marvik status --config "$E2E_WORK/app.yaml"
    assert_output --regexp '\[INFO\]: Warning: the run of app that began at [0-9T:Z-]{20} \(pid [0-9]+\) ended before it finished; create --rollback or marvik rollback undoes it first'

    write_waiting plain
    run marvik create --rollback --keep-unchanged --config "$E2E_WORK/app.yaml"
    assert_success
    assert_output --regexp '\[INFO\]: Undoing first what the run of app that began at .* ended before it finished changed'
    assert_output --partial "[INFO]: Rolled back container web: its previous unit is back and web.service is active"
    assert_output --partial "[INFO]: web unchanged, left running"
    assert_equal "$(cat "$E2E_QUADLET_ROOT/web.container")" "$v1"
    wait_active web.service
    assert_equal "$(http_get 18147 /index.html)" marvik-e2e
    assert_file_not_exists "$E2E_HOME/.local/state/marvik/runs/app.json"
}
