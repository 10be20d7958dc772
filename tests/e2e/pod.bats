#!/usr/bin/env bats
# `marvik create` in systemd mode with a pod: the pod folder comes from an init
# command, the pod unit and its members' units go through the real generator,
# and --update replaces one member while the pod and the other member run on.

load helpers
load marvik_helpers

# front and back must not occur inside each other's names: --update matches
# names as substrings.
write_pod_doc() {
    local back_role="$1"
    cat >"$E2E_WORK/pod.yaml" <<EOF
init:
  commands:
    - mkdir -p $E2E_QUADLET_ROOT/mpod
pod:
  name: mpod
  ports: ['18201:8201', '18202:8202']
  args: --network=slirp4netns --label=suite=e2e
containers:
  front:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8201 -h /www
    env:
      ROLE: front-1
  back:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8202 -h /www
    # A member's ports are the pod's business: never written, never checked
    # (the pod itself holds 18202 on the second run).
    ports: ['18202:8202']
    env:
      ROLE: $back_role
EOF
}

@test "create sets up a pod with two members and --update replaces one member only" {
    write_pod_doc back-1
    assert_file_not_exists "$E2E_QUADLET_ROOT/mpod"

    run marvik create --config "$E2E_WORK/pod.yaml" --logfile "$E2E_WORK/first.log" --log-level debug </dev/null
    assert_success
    assert_output --partial "Started pod service mpod"
    assert_output --partial "(is-active) Started container service front"
    assert_output --partial "(is-active) Started container service back"

    assert_unit_text "$E2E_QUADLET_ROOT/mpod/mpod.pod" <<EOF
[Pod]
PodName=mpod
PublishPort=18201:8201
PublishPort=18202:8202
Network=slirp4netns

[Install]
WantedBy=default.target
EOF
    assert_unit_text "$E2E_QUADLET_ROOT/mpod/front.container" <<EOF
[Container]
ContainerName=front
Environment=CONTAINER_NAME='front'
Image=$E2E_IMAGE
Timezone=Europe/Berlin
Pod=mpod.pod
Exec=httpd -f -p 8201 -h /www
Environment=ROLE='front-1'
Label=ROLE='front-1'
Label=RUNNING_IN_SYSTEMD=true

[Install]
WantedBy=default.target
EOF
    run grep -F PublishPort "$E2E_QUADLET_ROOT/mpod/back.container"
    assert_failure
    run unit_files
    assert_output "$E2E_QUADLET_ROOT/mpod/back.container
$E2E_QUADLET_ROOT/mpod/front.container
$E2E_QUADLET_ROOT/mpod/mpod.pod"
    validate_units "$E2E_QUADLET_ROOT/mpod"

    local unit
    for unit in mpod-pod.service front.service back.service; do
        run systemctl_user is-active "$unit"
        assert_output active
    done
    run podman_user ps --filter pod=mpod --format '{{.Names}}'
    assert_line front
    assert_line back
    run http_get 18201 /index.html
    assert_output marvik-e2e
    run http_get 18202 /index.html
    assert_output marvik-e2e
    run container_env back ROLE CONTAINER_NAME
    assert_output $'back-1\nback'

    local pod_id front_id front_started back_id pod_unit_stamp
    pod_id="$(pod_field mpod '{{.Id}}')"
    front_id="$(container_field front '{{.Id}}')"
    front_started="$(container_field front '{{.State.StartedAt}}')"
    back_id="$(container_field back '{{.Id}}')"
    pod_unit_stamp="$(stat -c '%i %y' "$E2E_QUADLET_ROOT/mpod/mpod.pod")"

    write_pod_doc back-2
    run marvik create --config "$E2E_WORK/pod.yaml" --update back \
        --logfile "$E2E_WORK/second.log" --log-level debug </dev/null
    assert_success
    refute_output --partial "Port 18202"
    run grep -F -e "Pod already exists but should not be recreated" -e "Skipping service front" \
        -e "Updating service back" -e "Stopped service back" "$E2E_WORK/second.log"
    assert_equal "${#lines[@]}" 4
    run grep -F "service front" "$E2E_WORK/second.log"
    refute_output --partial Stopp

    assert_equal "$(stat -c '%i %y' "$E2E_QUADLET_ROOT/mpod/mpod.pod")" "$pod_unit_stamp"
    run grep -Fx "Environment=ROLE='back-2'" "$E2E_QUADLET_ROOT/mpod/back.container"
    assert_success
    validate_units "$E2E_QUADLET_ROOT/mpod"
    for unit in mpod-pod.service front.service back.service; do
        run systemctl_user is-active "$unit"
        assert_output active
    done

    assert_equal "$(pod_field mpod '{{.Id}}')" "$pod_id"
    assert_equal "$(container_field front '{{.Id}}')" "$front_id"
    assert_equal "$(container_field front '{{.State.StartedAt}}')" "$front_started"
    run container_field back '{{.Id}}'
    assert_success
    refute_output "$back_id"
    run container_env back ROLE
    assert_output back-2
    run container_env front ROLE
    assert_output front-1
    run http_get 18202 /index.html
    assert_output marvik-e2e
    run http_get 18201 /index.html
    assert_output marvik-e2e
}
