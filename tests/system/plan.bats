#!/usr/bin/env bats
# create --dry-run (what a run would do, with nothing changed) and
# create --keep-unchanged (a re-run leaves unchanged, active services alone).

load helpers
load workflow_helpers

# Calls that change nothing.
READ_ONLY='^(podman (image exists|secret exists|container exists|pod exists|login --get-login) |lsof |systemctl --user is-active )'

refute_changing_calls() {
    assert_equal "$(calls | grep -vE "$READ_ONLY")" ""
}

# The whole quadlet tree, with the content of every file, to compare before
# and after a dry run.
quadlet_snapshot() {
    find "$QUADLET_USERS" -printf '%p %m\n' | sort
    find "$QUADLET_USERS" -type f -exec cat {} +
}

two_containers() {
    write_config <<'EOF'
init:
  commands:
    - touch ran-init
containers:
  web:
    image: img:1
    ports: ["8080:80"]
  db:
    image: img:2
    secrets: [s1]
EOF
}

@test "dry run, systemd mode: init commands, pulls, secrets, units and services are told, nothing is done" {
    quadlet_root_prepare
    fake_image img:1
    two_containers
    local before
    before=$(quadlet_snapshot)
    # On a terminal, where a real run would ask for s1; the streams apart.
    run_account_pty -- bash -c 'exec "$@" >out 2>err' _ "$MARVIK_BIN" create --dry-run --config app.yaml
    assert_success
    output=$(cat "$WORK/out")
    assert_equal "$(cat "$WORK/err")" ""
    assert_output - <<EOF
Would run init command: touch ran-init
Unit $QUADLET_ROOT/web.container: new
--- /dev/null
+++ $QUADLET_ROOT/web.container
@@ -0,0 +1,10 @@
+[Container]
+ContainerName=web
+Environment=CONTAINER_NAME='web'
+Image=img:1
+Timezone=Europe/Berlin
+PublishPort=8080:80
+Label=RUNNING_IN_SYSTEMD=true
+
+[Install]
+WantedBy=default.target
Would pull image img:2
Would ask for secret s1
Unit $QUADLET_ROOT/db.container: new
--- /dev/null
+++ $QUADLET_ROOT/db.container
@@ -0,0 +1,10 @@
+[Container]
+ContainerName=db
+Environment=CONTAINER_NAME='db'
+Image=img:2
+Timezone=Europe/Berlin
+Label=RUNNING_IN_SYSTEMD=true
+Secret=s1
+
+[Install]
+WantedBy=default.target
Would reload the user manager
Would start web.service
Would check that web.service is active
Would start db.service
Would check that db.service is active
EOF
    refute_changing_calls
    assert_call "lsof -i :8080"
    assert_file_not_exists "$WORK/ran-init"
    assert_equal "$(quadlet_snapshot)" "$before"

    # After a real run, a changed value shows as a diff of the unit; without
    # --keep-unchanged every service is taken down and started again.
    fake_image img:2
    fake_secret s1
    run_marvik create --config app.yaml
    assert_success
    sed -i 's/img:2/img:3/' "$WORK/app.yaml"
    fake_image img:3
    before=$(quadlet_snapshot)
    rm -f "$FAKE_STATE/calls.log"
    run_marvik_split create --dry-run --config app.yaml
    assert_success
    assert_output - <<EOF
Would run init command: touch ran-init
Would stop and disable web.service
Unit $QUADLET_ROOT/web.container: unchanged
Would stop and disable db.service
Unit $QUADLET_ROOT/db.container: changed
--- $QUADLET_ROOT/db.container
+++ $QUADLET_ROOT/db.container
@@ -1,7 +1,7 @@
 [Container]
 ContainerName=db
 Environment=CONTAINER_NAME='db'
-Image=img:2
+Image=img:3
 Timezone=Europe/Berlin
 Label=RUNNING_IN_SYSTEMD=true
 Secret=s1
Would reload the user manager
Would start web.service
Would check that web.service is active
Would start db.service
Would check that db.service is active
EOF
    refute_changing_calls
    assert_equal "$(quadlet_snapshot)" "$before"
    assert_equal "$(fake_service_state db.service)" active

    # With --keep-unchanged the unchanged, active service is left out.
    run_marvik_split create --dry-run --keep-unchanged --config app.yaml
    assert_success
    assert_line --index 1 "web unchanged, would be left running"
    refute_line "Would start web.service"
}

@test "dry run, direct mode and pods: the podman command lines, and the checks a real run would fail" {
    fake_image img:1
    fake_container web
    write_config <<'EOF'
pod:
  name: shop
  ports: ["8080:80"]
containers:
  web:
    image: img:1
    serviceArgs: sleep 10
    env:
      KEY: value
EOF
    run_marvik_split --withoutSystemd create --dry-run --config app.yaml
    assert_success
    assert_output - <<EOF
Would run: $FAKE_BIN/podman pod create --name shop --replace -p 8080:80
Would remove container web
Would run: $FAKE_BIN/podman run --name=web -e=CONTAINER_NAME=web --label=CONTAINER_NAME='web' -e=KEY=value --label=KEY=value --label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --pod=shop --restart=always -d img:1 sleep 10
EOF
    refute_changing_calls
    assert fake_exists containers web

    # systemd mode: the pod unit, then its member; services start through the pod.
    quadlet_root_prepare
    run_marvik_split create --dry-run --config app.yaml
    assert_success
    assert_line "Unit $QUADLET_ROOT/shop/shop.pod: new"
    assert_line "Unit $QUADLET_ROOT/shop/web.container: new"
    assert_line "+Pod=shop.pod"
    assert_line "Would start shop-pod.service"
    refute_line "Would start web.service"
    assert_line "Would check that web.service is active"
    refute_changing_calls
    assert_equal "$(find "$QUADLET_ROOT" -mindepth 1)" ""

    # A missing login ends a dry run as it would end the real one.
    write_config <<'EOF'
containers:
  web:
    image: registry.example.com/web:1
EOF
    run_marvik create --dry-run --config app.yaml
    assert_failure 1
    assert_line "TS [ERROR]: Not logged in to registry.example.com"
    refute_changing_calls
}

@test "keep-unchanged: a re-run with one changed container restarts that one only" {
    quadlet_root_prepare
    fake_image img:1 img:2
    fake_secret s1
    two_containers
    run_marvik create --config app.yaml
    assert_success
    local web_unit
    web_unit=$(cat "$QUADLET_ROOT/web.container")

    sed -i 's/img:2/img:3/' "$WORK/app.yaml"
    fake_image img:3
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --keep-unchanged --config app.yaml
    assert_success
    assert_line "TS [INFO]: web unchanged, left running"
    refute_call_matching '(stop|disable|start) web\.service$'
    assert_equal "$(calls systemctl | grep -v is-active)" "$(
        takedown_calls db
        call_line systemctl --user daemon-reload
        call_line systemctl --user start db.service
    )"
    assert_equal "$(cat "$QUADLET_ROOT/web.container")" "$web_unit"
    assert_file_contains "$QUADLET_ROOT/db.container" '^Image=img:3$'

    # A service that is not active is replaced even when its unit is unchanged;
    # without the option every unit is replaced as before.
    fake_service web.service failed
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --keep-unchanged --config app.yaml
    assert_success
    assert_call "systemctl --user stop web.service"
    refute_call "systemctl --user stop db.service"
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --config app.yaml
    assert_success
    assert_call "systemctl --user stop web.service"
    assert_call "systemctl --user stop db.service"
}
