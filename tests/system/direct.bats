#!/usr/bin/env bats
# create --withoutSystemd: podman pod create and podman run argument lists,
# the removal of an existing container, port checks with a pod only, and no
# unit file or service manager call at all.

load helpers
load workflow_helpers

# assert_args N WORD...: call N had exactly these words.
assert_args() {
    local n=$1
    shift
    call_args "$n"
    assert_equal "$(printf '%s\n' "${CALL_ARGS[@]}")" "$(printf '%s\n' "$@")"
}

@test "direct: podman run gets every row of its argument list in order" {
    install -d -o "$MARVIK_UID" "$WORK/data"
    fake_image img:1
    fake_secret s1
    fake_port_busy 8080
    write_config <<EOF
containers:
  web:
    image: img:1
    replace: true
    autoUpdate: "True"
    cap_add: [NET_ADMIN, SYS_TIME]
    volumes: ["$WORK/data:/data", "named:/n"]
    env:
      KEY: "0080"
      other: 12abc
      empty: ""
      sign: "+5"
    secrets: [s1]
    ports: ["8080:80", "127.0.0.1:9090:90"]
    podmanArgs: "--network=host   --userns=keep-id\t--label='a b'"
    serviceArgs: sleep   10
EOF
    local -a expected=(
        podman run --name=web -e=CONTAINER_NAME=web "--label=CONTAINER_NAME='web'" --replace
        --cap-add=NET_ADMIN --cap-add=SYS_TIME "-v=$WORK/data:/data" -v=named:/n
        -e=KEY=0080 --label=KEY=0080 -e=other=12abc --label=other=12abc -e=empty= --label=empty=
        -e=sign=+5 --label=sign=+5
        --label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --secret=s1
        -p=8080:80 -p=127.0.0.1:9090:90
        --network=host --userns=keep-id "--label=a b"
        --restart=always -d img:1 sleep 10
    )
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    assert_out <<'EOF'
TS [INFO]: Folder named does not exist
TS [INFO]: AutoUpdate only works when running the container as a systemd service.
TS [INFO]: Container web created successfully
EOF
    # Without a pod no port is checked, not even a busy one. Without a
    # terminal the secret is looked up at the checks too.
    assert_equal "$(calls | head -n 4)" "$(
        call_line podman secret exists s1
        call_line podman image exists img:1
        call_line podman container exists web
        call_line podman secret exists s1
    )"
    assert_args 5 "${expected[@]}"
    # Then the revision's look at the image.
    assert_equal "$(calls | sed -n '6,$p')" "$(call_line podman image inspect img:1)"
    assert_equal "$(find /etc/containers -mindepth 1 -not -type d)" ""

    # Again, at debug: the container is there now and is removed first.
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --log-level debug --withoutSystemd create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Creating web container"
    assert_line "TS [DEBUG]: Container web exists, deleting it."
    assert_line "TS [INFO]: Deleted existing container web"
    assert_line "TS [DEBUG]: $FAKE_BIN/${expected[*]}"
    # The old container goes once what its successor needs is in place.
    assert_equal "$(calls | head -n 5)" "$(
        call_line podman secret exists s1
        call_line podman image exists img:1
        call_line podman container exists web
        call_line podman secret exists s1
        call_line podman rm -f web
    )"
    assert_args 6 "${expected[@]}"
    refute_call_matching '^(systemctl|lsof)'
}

@test "direct: replace, autoUpdate and empty argument texts add nothing" {
    fake_image img:1
    write_config <<'EOF'
containers:
  v1:
    image: img:1
    replace: "True"
    autoUpdate: TRUE_
    podmanArgs: "   "
  v2:
    image: img:1
    replace: "yes"
    autoUpdate: "true"
EOF
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    assert_out <<'EOF'
TS [INFO]: Container v1 created successfully
TS [INFO]: AutoUpdate only works when running the container as a systemd service.
TS [INFO]: Container v2 created successfully
EOF
    local n
    for n in v1 v2; do
        assert_args "$(call_number "$(calls podman | grep "^podman run --name=$n ")")" \
            podman run "--name=$n" "-e=CONTAINER_NAME=$n" "--label=CONTAINER_NAME='$n'" \
            --label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --restart=always -d img:1
    done
}

@test "direct: the pod is created with its arguments, member ports are checked first" {
    users_folder_writable
    install -d -o "$MARVIK_UID" "$QUADLET_USERS/mypod"
    fake_image img:1
    fake_secret s1
    fake_port_busy 8080 8443
    write_config <<'EOF'
pod:
  name: mypod
  ports: ["8080:80", "127.0.0.1:8443:443"]
  args: --userns=keep-id  --network=bridge
containers:
  web:
    image: img:1
    secrets: [s1]
    ports: ["127.0.0.1:8081:80", "127.0.0.1::80", "9090:90/tcp"]
    podmanArgs: --memory=1g
EOF
    run_marvik --log-level debug --withoutSystemd create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Pod folder $QUADLET_USERS/mypod exists"
    assert_line "TS [DEBUG]: withoutSystemd: true"
    assert_line "TS [DEBUG]: Creating Pod mypod without systemd units."
    assert_line "TS [DEBUG]: Cmd: $FAKE_BIN/podman pod create --name mypod --replace -p 8080:80 -p 127.0.0.1:8443:443 --userns=keep-id --network=bridge"
    assert_line "TS [DEBUG]: Created Pod: mypod"
    assert_not_exists "$QUADLET_USERS/mypod"
    assert_equal "$(calls | head -n 9)" "$(
        cat <<'EOF'
podman secret exists s1
podman pod exists mypod
systemctl --user daemon-reload
podman pod create --name mypod --replace -p 8080:80 -p 127.0.0.1:8443:443 --userns=keep-id --network=bridge
podman image exists img:1
podman container exists web
podman secret exists s1
lsof -i :8081
lsof -i :9090
EOF
    )"
    assert_equal "$(calls | sed -n '11,$p')" "$(call_line podman image inspect img:1)"
    assert_args 10 podman run --name=web -e=CONTAINER_NAME=web "--label=CONTAINER_NAME='web'" \
        --label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --secret=s1 \
        -p=127.0.0.1:8081:80 -p=127.0.0.1::80 -p=9090:90/tcp --pod=mypod --memory=1g \
        --restart=always -d img:1
    assert_equal "$(fake_container_args web | grep -c -- '--pod=mypod')" 1
}

@test "direct: a busy member port stops the run after the old container is gone" {
    fake_image img:1
    fake_pod mypod
    fake_container web mypod
    fake_port_busy 9090
    printf 'pod:\n  name: mypod\ncontainers:\n  web:\n    image: img:1\n    ports: ["8081:80", "[::1]:9090:90", "7070:70"]\n' |
        write_config
    run_marvik --withoutSystemd create --config app.yaml --update web
    assert_failure 1
    assert_out <<'EOF'
TS [INFO]: Setting up mypod pod
TS [INFO]: Deleted existing container web
TS [ERROR]: Port 9090 already in use.
EOF
    assert_calls - <<'EOF'
podman pod exists mypod
podman image exists img:1
podman container exists web
podman rm -f web
lsof -i :8081
lsof -i :9090
podman image inspect img:1
EOF
    refute fake_exists containers web
}

@test "direct: an existing container is removed even when the new run fails" {
    fake_image img:1
    fake_container web
    printf 'containers:\n  web:\n    image: img:1\n  db:\n    image: img:1\n' | write_config
    fake_fail 'podman run --name=web' 125 'Error: short-name resolution enforced'
    run_marvik --logfile "$WORK/run.log" --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_out <<'EOF'
TS [INFO]: Deleted existing container web
TS [ERROR]: Error creating container: exit status 125
Output:
Error: short-name resolution enforced
EOF
    refute fake_exists containers web
    refute_call_matching 'db'
    assert_equal "$(tail -c 2 "$WORK/run.log" | od -An -tx1 | xargs)" "0a 0a"

    # The old container cannot be removed: nothing is run.
    fake_container web
    rm -rf "$FAKE_STATE/fail" "$FAKE_STATE/calls.log"
    fake_fail 'podman rm -f web' 2 'Error: container is in use'
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_out <<<"TS [ERROR]: Failed to delete existing container web: failed to delete container: Error: container is in use"
    refute_call_matching '^podman run'
    assert fake_exists containers web
}

@test "direct: a failing pod create stops the run before any container" {
    fake_image img:1
    fake_fail 'podman pod create' 125 'Error: adding pod to state: name "mypod" is in use'
    printf 'pod:\n  name: mypod\ncontainers:\n  web:\n    image: img:1\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_out <<'EOF'
TS [INFO]: Setting up mypod pod
TS [ERROR]: Error creating pod: exit status 125
TS [ERROR]: Error: adding pod to state: name "mypod" is in use
TS [ERROR]: Check if Pod already exists and verify your connection to Podman
EOF
    # A pod create that failed may have changed something: the run is recorded.
    assert_calls "$(call_line podman pod exists mypod)" "$(call_line podman pod create --name mypod --replace)" \
        "$(call_line podman image inspect img:1)"
}

@test "direct: an old pod folder that is a link goes alone, what it points to stays" {
    users_folder_writable
    install -d -o "$MARVIK_UID" "$WORK/elsewhere"
    echo precious >"$WORK/elsewhere/data"
    ln -s "$WORK/elsewhere" "$QUADLET_USERS/mypod"
    printf 'pod:\n  name: mypod\ncontainers: {}\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    assert_not_exists "$QUADLET_USERS/mypod"
    assert_file_text "$WORK/elsewhere/data" <<<precious
    assert_calls "$(call_line podman pod exists mypod)" "$(call_line systemctl --user daemon-reload)" \
        "$(call_line podman pod create --name mypod --replace)"
}

@test "direct: quotes group words and escapes are decoded as in a unit's Exec=; bad words stop the run first" {
    write_config <<'EOF2'
pod:
  name: qpod
  args: --label "pod=a b" --userns=keep-id
containers:
  web:
    image: img:1
    podmanArgs: --label 'x=a b' --network="my net"
    serviceArgs: sh -c 'echo "$HOME" > /tmp/x; sleep 1' C:\\temp \x25d a"b c"d ''
    env:
      V: "it's 50%d ${HOME} C:\\temp"
EOF2
    fake_image img:1
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    assert_args "$(_calls_log | grep -n '^podman pod create' | cut -d: -f1)" \
        podman pod create --name qpod --replace --label 'pod=a b' --userns=keep-id
    assert_args "$(_calls_log | grep -n '^podman run' | cut -d: -f1)" \
        podman run --name=web -e=CONTAINER_NAME=web \
        "--label=CONTAINER_NAME='web'" "-e=V=it's 50%d \${HOME} C:\\temp" "--label=V=it's 50%d \${HOME} C:\\temp" \
        --label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --pod=qpod --label 'x=a b' '--network=my net' \
        --restart=always -d img:1 sh -c 'echo "$HOME" > /tmp/x; sleep 1' 'C:\temp' %d 'ab cd' ''

    # key in the document | its YAML value | key named in the error | the reason
    local -a cases=(
        "serviceArgs|\"sh -c 'echo hi\"|serviceArgs|has an unbalanced quote"
        'serviceArgs|"a\\"|serviceArgs|ends with a backslash'
        'podmanArgs|"--label \"a b"|podmanArgs|has an unbalanced quote'
        'podmanArgs|"--label a\\qb"|podmanArgs|contains an invalid escape sequence \q'
        'env|{"=B": x}|env|has the name "=B", which holds "=": the container would get no variable of that name'
    )
    local row key value named reason
    for row in "${cases[@]}"; do
        split_row "$row" key value named reason
        printf 'containers:\n  web:\n    image: img:1\n    %s: %s\n' "$key" "$value" | write_config
        rm -f "$FAKE_STATE/calls.log"
        run_marvik --withoutSystemd create --config app.yaml
        assert_failure 1
        assert_out <<<"TS [ERROR]: Container web: the value of $named $reason"
        assert_calls
    done

    printf 'pod:\n  name: qpod\n  args: --label "x\ncontainers: {}\n' | write_config
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_line 'TS [ERROR]: Pod qpod: the value of args has an unbalanced quote'
    refute_call_matching '^podman pod create'
}
