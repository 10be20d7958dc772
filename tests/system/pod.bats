#!/usr/bin/env bats
# create with a pod in systemd mode: the .pod unit, its members' units in the
# pod folder, the old folder directly under users/, the pod service start.

load helpers
load workflow_helpers

pod_unit() { # NAME [LINE...]: a pod unit with LINEs after PodName=
    local name=$1
    shift
    printf '[Pod]\nPodName=%s\n' "$name"
    [[ $# -eq 0 ]] || printf '%s\n' "$@"
    printf '\n[Install]\nWantedBy=default.target\n'
}

@test "pod: unit, members without ports, old folder under users/ removed, pod service started" {
    pod_folder_prepare mypod
    users_folder_writable
    # A folder of an older layout, directly under users/.
    install -d -o "$MARVIK_UID" "$QUADLET_USERS/mypod"
    printf '[Container]\nImage=old\n' >"$QUADLET_USERS/mypod/web.container"
    fake_image img:1
    fake_secret s1
    fake_port_busy 8081 8080
    write_config <<'EOF'
pod:
  name: mypod
  ports: ["8080:80", "127.0.0.1:9090:90"]
  args: --label=x=y --userns=keep-id  --network=bridge
containers:
  web:
    image: img:1
    ports: ["8081:80"]
    env: {mode: prod}
  db:
    image: img:1
    secrets: [s1]
EOF
    local root=$QUADLET_ROOT
    run_marvik --log-level debug create --config app.yaml
    assert_success
    assert_out <<EOF
TS [DEBUG]: Config includes a 'pod' definition.
TS [INFO]: Setting up mypod pod
TS [DEBUG]: Pod does not exist.
TS [DEBUG]: Trying to create pod mypod.
TS [DEBUG]: Pod folder $QUADLET_USERS/mypod exists
TS [DEBUG]: Pod Folder $QUADLET_USERS/mypod removed successfully
TS [DEBUG]: Reloaded systemd daemon
TS [DEBUG]: Successfully deleted pod mypod
TS [DEBUG]: withoutSystemd: false
TS [DEBUG]: Creating Pod mypod with systemd units.
TS [DEBUG]: Folder $root already exists
TS [DEBUG]: Folder $root/mypod/ exists
TS [INFO]: Quadlet pod file created at $root/mypod/mypod.pod
TS [DEBUG]: initVars: map[]
TS [DEBUG]: Detected the following containers: [web db]
TS [DEBUG]: Service: web
TS [DEBUG]: env: map[mode:prod]
TS [DEBUG]: podmanArgs: 
TS [DEBUG]: serviceArgs: 
TS [DEBUG]: secrets: []
TS [DEBUG]: volumes: []
TS [DEBUG]: cap_adds: []
TS [DEBUG]: container_ports: [8081:80]
TS [DEBUG]: image: img:1
TS [DEBUG]: Image img:1 is already present locally.
TS [DEBUG]: Folder $root already exists
TS [DEBUG]: Folder $root/mypod/ exists
TS [DEBUG]: Quadlet File $root/mypod/web.container does not exist
TS [DEBUG]: Quadlet Container file created at $root/mypod/web.container
TS [DEBUG]: Service: db
TS [DEBUG]: env: map[]
TS [DEBUG]: podmanArgs: 
TS [DEBUG]: serviceArgs: 
TS [DEBUG]: secrets: [s1]
TS [DEBUG]: volumes: []
TS [DEBUG]: cap_adds: []
TS [DEBUG]: container_ports: []
TS [DEBUG]: image: img:1
TS [DEBUG]: Image img:1 is already present locally.
TS [DEBUG]: Folder $root already exists
TS [DEBUG]: Folder $root/mypod/ exists
TS [DEBUG]: Quadlet File $root/mypod/db.container does not exist
TS [DEBUG]: Secret s1 exists
TS [DEBUG]: Quadlet Container file created at $root/mypod/db.container
TS [DEBUG]: Reloaded systemd daemon
TS [INFO]: Starting systemd pod mypod
TS [DEBUG]: cmd: $FAKE_BIN/systemctl --user start mypod-pod.service
TS [INFO]: Started pod service mypod
TS [DEBUG]: Pod service started. Waiting 5 seconds to ensure that the individual container services return 'active'.
TS [INFO]: (is-active) Started container service web
TS [INFO]: (is-active) Started container service db
EOF
    assert_not_exists "$QUADLET_USERS/mypod"
    pod_unit mypod PublishPort=8080:80 PublishPort=127.0.0.1:9090:90 UserNS=keep-id Network=bridge |
        assert_unit "$root/mypod/mypod.pod"
    expected_unit web img:1 Pod=mypod.pod "Environment=MODE='prod'" "Label=MODE='prod'" |
        assert_unit "$root/mypod/web.container"
    expected_unit db img:1 Pod=mypod.pod -- s1 | assert_unit "$root/mypod/db.container"
    validate_units
    refute_temp_files "$root"
    # Neither the pod's nor the members' ports are checked. Without a
    # terminal the secret is looked up at the checks too.
    assert_calls - <<'EOF'
podman secret exists s1
podman pod exists mypod
systemctl --user daemon-reload
podman image exists img:1
podman image exists img:1
podman secret exists s1
systemctl --user daemon-reload
systemctl --user start mypod-pod.service
systemctl --user is-active web.service
systemctl --user is-active db.service
podman image inspect img:1
EOF
}

@test "pod: a second run rewrites the pod unit and takes the members' old units down" {
    pod_folder_prepare mypod
    fake_pod mypod
    fake_image img:2
    printf '[Pod]\nPodName=mypod\nPublishPort=1:1\n' >"$QUADLET_ROOT/mypod/mypod.pod"
    printf '[Container]\nImage=img:1\nPod=mypod.pod\n' >"$QUADLET_ROOT/mypod/web.container"
    chown "$MARVIK_UID" "$QUADLET_ROOT/mypod/"*
    # The pod unit is rewritten in place and keeps the mode it was given.
    chmod 0640 "$QUADLET_ROOT/mypod/mypod.pod"
    fake_service web.service active
    fake_service mypod-pod.service active
    printf 'pod:\n  name: mypod\ncontainers:\n  web:\n    image: img:2\n' | write_config
    run_marvik --log-level debug create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Pod already exists and --update was not given, so the pod is set up again with its containers."
    assert_line "TS [DEBUG]: Pod folder $QUADLET_USERS/mypod does not exist"
    pod_unit mypod | assert_unit "$QUADLET_ROOT/mypod/mypod.pod" 640
    expected_unit web img:2 Pod=mypod.pod | assert_unit "$QUADLET_ROOT/mypod/web.container"
    validate_units
    assert_calls - <<'EOF'
podman pod exists mypod
podman image exists img:2
systemctl --user stop web.service
systemctl --user disable web.service
systemctl --user daemon-reload
systemctl --user daemon-reload
systemctl --user start mypod-pod.service
systemctl --user is-active web.service
podman image inspect img:2
EOF
}

@test "pod: a missing pod folder is reported, then the unit write fails" {
    quadlet_root_prepare
    fake_image img:1
    printf 'pod:\n  name: mypod\ncontainers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_failure 1
    assert_out <<EOF
TS [INFO]: Setting up mypod pod
TS [INFO]: Folder $QUADLET_ROOT/mypod/ does not exist
TS [ERROR]: Failed to write Quadlet pod file: open $QUADLET_ROOT/mypod/mypod.pod: no such file or directory
EOF
    assert_calls "$(call_line podman pod exists mypod)"

    # The pod exists and only a container is updated: its own write fails.
    fake_pod mypod
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --config app.yaml --update web
    assert_failure 1
    assert_out <<EOF
TS [INFO]: Setting up mypod pod
TS [INFO]: Folder $QUADLET_ROOT/mypod/ does not exist
TS [ERROR]: Failed to write Quadlet container file: open $QUADLET_ROOT/mypod/web.container: no such file or directory
EOF
    assert_calls "$(call_line podman pod exists mypod)" "$(call_line podman image exists img:1)"
    assert_equal "$(find "$QUADLET_ROOT" -mindepth 1)" ""
}

@test "pod: a folder under users/ named by digits alone is a quadlet root and stays" {
    users_folder_writable
    quadlet_root_prepare
    install -d "$QUADLET_ROOT/1234" "$QUADLET_USERS/1234"
    chown "$MARVIK_UID" "$QUADLET_ROOT/1234" "$QUADLET_USERS/1234"
    echo keep >"$QUADLET_USERS/1234/other.container"
    echo keep >"$QUADLET_ROOT/own.container"
    # Every container is ignored: the pod service starts with nothing to check.
    printf 'pod:\n  name: "1234"\ncontainers:\n  web:\n    image: img:1\n' | write_config
    run_marvik --log-level debug create --config app.yaml --ignore web
    assert_success
    assert_line "TS [DEBUG]: Folder $QUADLET_USERS/1234 is a user's quadlet root and is kept"
    assert_line "TS [DEBUG]: Ignoring service web"
    assert_file_exists "$QUADLET_USERS/1234/other.container"
    pod_unit 1234 | assert_unit "$QUADLET_ROOT/1234/1234.pod"
    validate_units "$QUADLET_ROOT/1234"
    assert_calls - <<'EOF'
podman pod exists 1234
systemctl --user daemon-reload
systemctl --user start 1234-pod.service
EOF

    # The account's own quadlet root, named as a pod, in direct mode.
    printf 'pod:\n  name: "%s"\ncontainers: {}\n' "$MARVIK_UID" | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    assert_file_exists "$QUADLET_ROOT/own.container"
    assert_equal "$(calls systemctl | grep -c daemon-reload)" 1
}

@test "pod: an old folder that cannot be removed stops the run" {
    install -d "$QUADLET_USERS/mypod"
    echo x >"$QUADLET_USERS/mypod/web.container"
    local mode
    for mode in "" --withoutSystemd; do
        printf 'pod:\n  name: mypod\ncontainers: {}\n' | write_config
        # shellcheck disable=SC2086 # no word at all for systemd mode
        run_marvik $mode create --config app.yaml
        assert_failure 1
        assert_out <<EOF
TS [INFO]: Setting up mypod pod
TS [ERROR]: Error removing folder $QUADLET_USERS/mypod: unlinkat $QUADLET_USERS/mypod/web.container: permission denied
EOF
        assert_file_exists "$QUADLET_USERS/mypod/web.container"
    done
    assert_calls "$(call_line podman pod exists mypod)" "$(call_line podman pod exists mypod)"
}

@test "pod: folders and files that cannot be examined stop the run" {
    printf 'pod:\n  name: mypod\ncontainers:\n  web:\n    image: img:1\n' | write_config
    fake_image img:1
    # The account may not search the users folder.
    chmod 0700 "$QUADLET_USERS"
    local mode
    for mode in "" --withoutSystemd; do
        # shellcheck disable=SC2086 # no word at all for systemd mode
        run_marvik $mode create --config app.yaml
        assert_failure 1
        assert_out <<EOF
TS [INFO]: Setting up mypod pod
TS [ERROR]: Error checking pod folder $QUADLET_USERS/mypod: stat $QUADLET_USERS/mypod: permission denied
EOF
    done
    chmod 0755 "$QUADLET_USERS"

    # An existing pod and a pod folder that the account may not search.
    quadlet_root_prepare
    install -d -m 0700 "$QUADLET_ROOT/mypod"
    fake_pod mypod
    run_marvik create --config app.yaml --update web
    assert_failure 1
    assert_out <<EOF
TS [INFO]: Setting up mypod pod
TS [ERROR]: Error checking file $QUADLET_ROOT/mypod/web.container: stat $QUADLET_ROOT/mypod/web.container: permission denied
EOF
    refute_call_matching '^systemctl'
}

@test "pod: a failing pod service start ends the run before any check" {
    pod_folder_prepare mypod
    fake_image img:1
    printf 'pod:\n  name: mypod\ncontainers:\n  web:\n    image: img:1\n' | write_config
    fake_fail 'systemctl --user start mypod-pod.service' 1 'Job for mypod-pod.service failed.'
    run_marvik create --config app.yaml
    assert_failure 1
    assert_out <<EOF
TS [INFO]: Setting up mypod pod
TS [INFO]: Quadlet pod file created at $QUADLET_ROOT/mypod/mypod.pod
TS [INFO]: Starting systemd pod mypod
TS [ERROR]: Failed to start pod service: exit status 1.  Run 'systemctl --user status mypod-pod' to debug
TS [ERROR]: Job for mypod-pod.service failed.
EOF
    refute_call_matching 'is-active'
    validate_units
}

@test "pod: a pod name outside podman's name rule, or a port with a line break, is refused" {
    quadlet_root_prepare
    local mode name
    for mode in "" --withoutSystemd; do
        for name in . .. a/b ../etc --all -p "my pod"; do
            printf 'pod:\n  name: "%s"\ncontainers: {}\n' "$name" | write_config
            # shellcheck disable=SC2086 # no word at all for systemd mode
            run_marvik $mode create --config app.yaml
            assert_failure 1
            # Refused before the pod step starts.
            assert_out <<<"TS [ERROR]: Invalid pod name \"$name\": $NAME_RULE"
        done
    done
    assert_calls

    pod_folder_prepare mypod
    printf 'pod:\n  name: mypod\n  ports: ["80:80", "8080:80\\nExec=x"]\ncontainers: {}\n' | write_config
    run_marvik create --config app.yaml
    assert_failure 1
    assert_line --index 0 --regexp '^TS \[ERROR\]: Failed to write Quadlet pod file: .*line break'
    assert_file_not_exists "$QUADLET_ROOT/mypod/mypod.pod"
    refute_call_matching '^podman pod exists'
}

# pod_of_two [POD_PORT] [DB_IMAGE]: a pod of two members.
pod_of_two() {
    write_config <<EOF
pod:
  name: mypod
  ports: ["${1:-8080:80}"]
containers:
  web:
    image: img:1
  db:
    image: ${2:-img:1}
    secrets: [s1]
EOF
}

# service_lines TEXT: a dry run's lines about services, in order.
service_lines() { grep -E '^Would (start|stop|reload|check)|left running$' <<<"$1" || true; }

@test "pod: --keep-unchanged leaves a running, unchanged pod alone and starts only a changed member" {
    pod_folder_prepare mypod
    fake_image img:1 img:2
    fake_secret s1
    pod_of_two
    run_marvik create --config app.yaml
    assert_success
    fake_pod mypod
    assert_equal "$(fake_service_state mypod-pod.service) $(fake_service_state db.service)" "active active"

    # Nothing changed: nothing started, nothing reloaded, exit 0.
    run_marvik_split create --dry-run --keep-unchanged --detailed-exitcode --config app.yaml
    assert_success
    assert_equal "$(service_lines "$output")" "$(printf '%s unchanged, would be left running\n' mypod web db)"
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --keep-unchanged --detailed-exitcode --config app.yaml
    assert_success
    assert_out <<'EOF'
TS [INFO]: Setting up mypod pod
TS [INFO]: mypod unchanged, left running
TS [INFO]: web unchanged, left running
TS [INFO]: db unchanged, left running
EOF
    # Every read that decides the run comes before the run acts.
    assert_calls - <<'EOF'
podman secret exists s1
podman pod exists mypod
systemctl --user is-active mypod-pod.service
systemctl --user is-active web.service
systemctl --user is-active db.service
podman image exists img:1
podman image exists img:1
EOF

    # One member changed: it alone is taken down and started; the pod and the
    # other member keep running. The dry run says so first.
    pod_of_two 8080:80 img:2
    run_marvik_split create --dry-run --keep-unchanged --config app.yaml
    assert_success
    assert_equal "$(service_lines "$output")" "$(
        printf '%s unchanged, would be left running\n' mypod web
        printf 'Would %s\n' 'stop and disable db.service' 'reload the user manager' \
            'start db.service' 'check that db.service is active'
    )"
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --keep-unchanged --detailed-exitcode --config app.yaml
    assert_failure 2
    assert_equal "$(calls systemctl | grep -v is-active)" "$(
        takedown_calls db
        call_line systemctl --user daemon-reload
        call_line systemctl --user start db.service
    )"
    assert_equal "$(calls systemctl | grep -c 'is-active db.service')" 1
    expected_unit db img:2 Pod=mypod.pod -- s1 | assert_unit "$QUADLET_ROOT/mypod/db.container"

    # The pod's own unit changed: the pod and its members go as one set.
    pod_of_two 8081:80 img:2
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --keep-unchanged --config app.yaml
    assert_success
    assert_equal "$(calls systemctl | grep -v is-active)" "$(
        takedown_calls web
        takedown_calls db
        call_line systemctl --user daemon-reload
        call_line systemctl --user start mypod-pod.service
    )"
    pod_unit mypod PublishPort=8081:80 | assert_unit "$QUADLET_ROOT/mypod/mypod.pod"

    # --update keeps the pod: while its service runs, it is not started again.
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --update db --keep-unchanged --detailed-exitcode --config app.yaml
    assert_success
    refute_call_matching '^systemctl --user (start|stop|daemon-reload)'
}
