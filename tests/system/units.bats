#!/usr/bin/env bats
# create in systemd mode: the .container unit files, their checks, the
# take-down of a unit left by an earlier run, the quadlet root, the start of
# the services and the activity check.

load helpers
load workflow_helpers

@test "units: a rich container gets its exact unit, checks and service start" {
    quadlet_root_prepare
    install -d -o "$MARVIK_UID" "$WORK/data"
    local image="$REGISTRY_HOST/team/web:1"
    fake_image "$image"
    fake_login "$REGISTRY_HOST"
    fake_secret s1
    write_config <<EOF
containers:
  web:
    image: $image
    autoUpdate: "True"
    ports: ["8080:80", "443:443"]
    serviceArgs: sleep infinity
    podmanArgs: --memory=1g --userns=keep-id   --network=host
    cap_add: [NET_ADMIN, SYS_TIME]
    volumes: ["$WORK/data:/data:Z", "cache:/cache"]
    env:
      db_host: x
      Log_Level: "0080"
    secrets: [s1]
    replace: "true"
EOF
    local unit="$QUADLET_ROOT/web.container"
    run_marvik --log-level debug create --config app.yaml
    assert_success
    assert_out <<EOF
TS [DEBUG]: Config does not include a 'pod' definition.
TS [DEBUG]: initVars: map[]
TS [DEBUG]: Detected the following containers: [web]
TS [DEBUG]: Service: web
TS [DEBUG]: env: map[Log_Level:0080 db_host:x]
TS [DEBUG]: podmanArgs: --memory=1g --userns=keep-id   --network=host
TS [DEBUG]: serviceArgs: sleep infinity
TS [DEBUG]: secrets: [s1]
TS [DEBUG]: volumes: [$WORK/data:/data:Z cache:/cache]
TS [DEBUG]: cap_adds: [NET_ADMIN SYS_TIME]
TS [DEBUG]: container_ports: [8080:80 443:443]
TS [DEBUG]: image: $image
TS [DEBUG]: User is logged in to $REGISTRY_HOST
TS [DEBUG]: Image $image is already present locally.
TS [DEBUG]: Folder $QUADLET_ROOT already exists
TS [DEBUG]: Folder $QUADLET_ROOT/ exists
TS [DEBUG]: Quadlet File $unit does not exist
TS [DEBUG]: User is logged in to $REGISTRY_HOST
TS [DEBUG]: Setting AutoUpdate=registry
TS [DEBUG]: Port 8080 is open and will be used.
TS [DEBUG]: Port 443 is open and will be used.
TS [DEBUG]: Folder $WORK/data exists
TS [INFO]: Folder cache does not exist
TS [DEBUG]: Secret s1 exists
TS [DEBUG]: Quadlet Container file created at $unit
TS [DEBUG]: Reloaded systemd daemon
TS [DEBUG]: Starting container service web
TS [INFO]: (is-active) Started container service web
EOF
    expected_unit web "$image" \
        AutoUpdate=registry PublishPort=8080:80 PublishPort=443:443 'Exec=sleep infinity' \
        UserNS=keep-id Network=host AddCapability=NET_ADMIN AddCapability=SYS_TIME \
        "Volume=$WORK/data:/data:Z" Volume=cache:/cache \
        "Environment=DB_HOST='x'" "Label=DB_HOST='x'" "Environment=LOG_LEVEL='0080'" "Label=LOG_LEVEL='0080'" \
        -- s1 | assert_unit "$unit"
    validate_units
    refute_temp_files "$QUADLET_ROOT"
    # Without a terminal the secret is looked up at the checks too.
    assert_calls - <<EOF
podman secret exists s1
podman login --get-login $REGISTRY_HOST
podman image exists $REGISTRY_HOST/team/web:1
podman login --get-login $REGISTRY_HOST
lsof -i :8080
lsof -i :443
podman secret exists s1
systemctl --user daemon-reload
systemctl --user start web.service
systemctl --user is-active web.service
podman image inspect $REGISTRY_HOST/team/web:1
EOF
    assert_equal "$(fake_service_state web.service)" active

    # At info level only the progress lines remain, and a name to ignore
    # that the document does not have.
    rm -f "$unit" "$FAKE_STATE/calls.log"
    fake_service web.service inactive
    run_marvik create --config app.yaml --ignore nothing
    assert_success
    assert_out <<EOF
TS [INFO]: The config file has no container nothing (named by --ignore)
TS [INFO]: Folder cache does not exist
TS [INFO]: (is-active) Started container service web
EOF
}

@test "units: autoUpdate and podmanArgs variants decide their lines exactly" {
    pod_folder_prepare grp
    fake_image img:1
    fake_login "$REGISTRY_HOST"
    write_config <<'EOF'
pod:
  name: grp
containers:
  au1:
    image: img:1
    autoUpdate: true
  au2:
    image: img:1
    autoUpdate: "True"
  au3:
    image: img:1
    autoUpdate: TRUE_
  au4:
    image: img:1
    autoUpdate: "yes"
  au5:
    image: img:1
    autoUpdate: " true"
  net1:
    image: img:1
    podmanArgs: --network host --userns= --memory=1g
  net2:
    image: img:1
    podmanArgs: --network=a --network=b -e --userns=auto:size=65536
  net3:
    image: img:1
    podmanArgs: "--opt=--network=x --network=\"q\""
EOF
    run_marvik create --config app.yaml
    assert_success
    local -A middle=(
        [au1]="AutoUpdate=registry|Pod=grp.pod"
        [au2]="AutoUpdate=registry|Pod=grp.pod"
        [au3]="Pod=grp.pod"
        [au4]="Pod=grp.pod"
        [au5]="Pod=grp.pod"
        [net1]="Pod=grp.pod"
        [net2]="Pod=grp.pod|UserNS=auto:size=65536|Network=a"
        [net3]='Pod=grp.pod|Network=q'
    )
    local name
    for name in "${!middle[@]}"; do
        local -a lines_of=()
        split_row "${middle[$name]}" -a lines_of
        expected_unit "$name" img:1 "${lines_of[@]}" | assert_unit "$QUADLET_ROOT/grp/$name.container"
    done
    validate_units
    # The login is checked only for the two units that ask for updates.
    assert_equal "$(calls podman | grep -c '^podman login')" 2
}

@test "units: the host port of each publish notation is checked before its line" {
    quadlet_root_prepare
    fake_image img:1
    write_config <<'EOF'
containers:
  web:
    image: img:1
    ports: ["127.0.0.1:8080:80", "[::1]:8081:80", "8082:80/tcp", "8083", "127.0.0.1::80", "8084:84/udp", "[::1]::53"]
EOF
    run_marvik create --config app.yaml
    assert_success
    expected_unit web img:1 PublishPort=127.0.0.1:8080:80 'PublishPort=[::1]:8081:80' PublishPort=8082:80/tcp \
        PublishPort=8083 PublishPort=127.0.0.1::80 PublishPort=8084:84/udp 'PublishPort=[::1]::53' |
        assert_unit "$QUADLET_ROOT/web.container"
    validate_units
    assert_equal "$(calls lsof)" "$(printf 'lsof -i :%s\n' 8080 8081 8082 8083 8084)"
}

@test "units: a busy port or a failing lsof stops the run before the unit is written" {
    quadlet_root_prepare
    fake_image img:1
    # spec | setup | error line
    local -a cases=(
        "127.0.0.1:8080:80|busy 8080|Port 8080 already in use."
        "[::1]:8081:80|busy 8081|Port 8081 already in use."
        "8082:80/tcp|busy 8082|Port 8082 already in use."
        "8083|busy 8083|Port 8083 already in use."
        "8080:80|fail 2|CheckIfOpenPort() for port 8080 failed with error: exit status 2"
        "8080:80|fail signal:KILL|CheckIfOpenPort() for port 8080 failed with error: signal: killed"
        "8080:80|remove|CheckIfOpenPort() for port 8080 failed with error: exec: \"lsof\": executable file not found in \$PATH"
    )
    local row spec setup msg
    for row in "${cases[@]}"; do
        split_row "$row" spec setup msg
        rm -rf "$FAKE_STATE/ports" "$FAKE_STATE/fail"
        case $setup in
            busy*) fake_port_busy "${setup#busy }" ;;
            fail*) fake_fail lsof "${setup#fail }" ;;
            remove) fake_remove lsof ;;
        esac
        printf 'containers:\n  web:\n    image: img:1\n    ports: ["%s", "2222:2"]\n' "$spec" | write_config
        rm -f "$FAKE_STATE/calls.log"
        run_marvik --logfile "$WORK/run.log" create --config app.yaml
        assert_failure 1
        assert_out <<<"TS [ERROR]: $msg"
        assert_file_not_exists "$QUADLET_ROOT/web.container"
        refute_call_matching '^(systemctl|lsof -i :2222)'
    done
    # The message of a failed check ends in a line break of its own.
    assert_file_text "$WORK/run.log" <<<"[ERROR]: $msg"$'\n'
}

@test "units: a second run takes the old unit down before writing the new one" {
    quadlet_root_prepare
    fake_image img:2
    local unit="$QUADLET_ROOT/web.container"
    printf '[Container]\nImage=img:1\n' >"$unit"
    chown "$MARVIK_UID" "$unit"
    fake_service web.service active
    write_config <<'EOF'
containers:
  web:
    image: img:2
    ports: ["8080:80"]
EOF
    run_marvik --log-level debug create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Quadlet File $unit already exists"
    assert_equal "$(grep -A6 'Stopping service' <<<"$output")" "$(
        cat <<EOF
TS [DEBUG]: Stopping service web...
TS [DEBUG]: Stopped service web
TS [DEBUG]: Disabled service web
TS [DEBUG]: Removed quadlet file $unit
TS [DEBUG]: Reloaded systemd daemon
TS [DEBUG]: Port 8080 is open and will be used.
TS [DEBUG]: Quadlet Container file created at $unit
EOF
    )"
    assert_calls - <<'EOF'
podman image exists img:2
systemctl --user stop web.service
systemctl --user disable web.service
systemctl --user daemon-reload
lsof -i :8080
systemctl --user daemon-reload
systemctl --user start web.service
systemctl --user is-active web.service
podman image inspect img:2
EOF
    expected_unit web img:2 PublishPort=8080:80 | assert_unit "$unit"
    validate_units
}

@test "units: a failing take-down stops the run and leaves what it had not reached" {
    quadlet_root_prepare
    fake_image img:1
    local unit="$QUADLET_ROOT/web.container"
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    # What follows the error line when the manager cannot be reached.
    local hint
    hint=$(bus_hint | paste -sd '~')
    # case | level | expected output ("~" for a line break) | service state after
    local -a cases=(
        "bus|info|TS [ERROR]: Failed to stop service web: exit status 1~TS [ERROR]: Failed to connect to bus: No medium found~$hint|active"
        "bus|debug|TS [ERROR]: Failed to stop service web: exit status 1~TS [ERROR]: Failed to connect to bus: No medium found~$hint|active"
        "bus254|info|TS [ERROR]: Failed to stop service web: exit status 1~TS [ERROR]: $BUS_UNREACHABLE_254~$hint|active"
        "disable|info|TS [ERROR]: Failed to disable service web: exit status 1~TS [ERROR]: Failed to disable unit|inactive"
        "readonly|info|TS [ERROR]: Failed to remove quadlet file $unit: remove $unit: permission denied|inactive"
    )
    local row kind level expected state
    for row in "${cases[@]}"; do
        split_row "$row" kind level expected state
        rm -rf "$FAKE_STATE/fail" "$FAKE_STATE/services" "$FAKE_STATE/seeded" "$FAKE_STATE/calls.log"
        printf 'old\n' >"$unit"
        chown "$MARVIK_UID" "$unit"
        chown "$MARVIK_UID" "$QUADLET_ROOT"
        case $kind in
            bus) fake_service web.service active; fake_no_bus ;;
            bus254) fake_service web.service active; fake_fail 'systemctl --user' 1 "$BUS_UNREACHABLE_254" ;;
            disable) fake_service web.service active; fake_fail 'systemctl --user disable' 1 'Failed to disable unit' ;;
            readonly) fake_service web.service active; chown root "$QUADLET_ROOT" ;;
        esac
        run_marvik --log-level "$level" create --config app.yaml
        assert_failure 1
        expected=${expected//\~/$'\n'}
        if [[ $level == debug ]]; then
            # Only the tail: the lines before are the usual progress.
            assert_equal "$(tail -n "$(wc -l <<<"$expected")" <<<"$output")" "$expected"
        else
            assert_output "$expected"
        fi
        assert_file_text "$unit" <<<old
        assert_equal "$(fake_service_state web.service)" "$state"
        refute_call_matching '^systemctl --user (daemon-reload|start)'
    done
}

@test "units: a user manager out of reach, in the words of any systemd, is named with what systemctl said and what to do" {
    quadlet_root_prepare
    fake_image img:1
    local web='containers:\n  web:\n    image: img:1\n'
    # step | document | the error line (the report's message too)
    local -a cases=(
        "start|$web|Failed to start container service: exit status 1. Run 'systemctl --user status web' to debug"
        "pod|pod:\n  name: shop\n$web|Failed to start pod service: exit status 1.  Run 'systemctl --user status shop-pod' to debug"
        "stop|$web|Failed to stop service web: exit status 1"
    )
    local wording row step doc line
    for wording in "$BUS_UNREACHABLE_254" 'Failed to connect to bus: No medium found'; do
        for row in "${cases[@]}"; do
            split_row "$row" step doc line
            rm -rf "$FAKE_STATE/fail" "$FAKE_STATE/services" "$FAKE_STATE/seeded" "${QUADLET_ROOT:?}"/*
            # shellcheck disable=SC2059 # the document's line breaks
            printf "$doc" | write_config
            [[ $step != pod ]] || pod_folder_prepare shop
            if [[ $step == stop ]]; then
                printf 'old\n' >"$QUADLET_ROOT/web.container"
                chown "$MARVIK_UID" "$QUADLET_ROOT/web.container"
                fake_service web.service active
            fi
            # Every call of systemctl --user fails alike, the reload too (it
            # is only logged at debug level).
            fake_fail 'systemctl --user' 1 "$wording"
            run_marvik_split --output json create --config app.yaml
            assert_failure 1
            # From the first error line on (a pod's start tells its steps first).
            assert_equal "$(sed -n '/\[ERROR\]/,$p' <<<"$stderr")" "TS [ERROR]: $line
TS [ERROR]: $wording
$(bus_hint)"
            assert_equal "$(python3 "$REPO_ROOT/tests/lib/report.py" "$REPO_ROOT/schema/marvik-report.schema.json" - error.message <<<"$output")" \
                "error.message=$(python3 -c 'import json, sys; print(json.dumps(sys.argv[1]))' "$line")"
        done
    done
}

@test "units: a unit whose service the manager never loaded (a run that failed before its reload) is replaced" {
    quadlet_root_prepare
    fake_image img:1
    local unit="$QUADLET_ROOT/web.container"
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    printf 'old\n' >"$unit"
    chown "$MARVIK_UID" "$unit"
    run_marvik --log-level debug create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Service web is not loaded"
    refute_call "systemctl --user disable web.service"
    assert_call "systemctl --user start web.service"
    expected_unit web img:1 | assert_unit "$unit"
}

@test "units: three services start in order on a fresh host; a failed reload is only logged" {
    users_folder_writable
    fake_image img:1
    printf 'containers:\n  c1:\n    image: img:1\n  c2:\n    image: img:1\n  c3:\n    image: img:1\n' | write_config
    # The manager does not re-read the units, but it knows the services.
    fake_fail 'systemctl --user daemon-reload' 1 'Failed to reload daemon: Access denied'
    fake_service c1.service
    fake_service c2.service
    fake_service c3.service
    run_marvik --log-level debug create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Created folder $QUADLET_ROOT"
    assert_line "TS [DEBUG]: Failed to reload systemd daemon: exit status 1"
    assert_equal "$(stat -c '%F %a %u' "$QUADLET_ROOT")" "directory $(masked_mode 777) $MARVIK_UID"
    assert_equal "$(grep -E 'Starting container|is-active' <<<"$output")" "$(
        for c in c1 c2 c3; do
            printf 'TS [DEBUG]: Starting container service %s\nTS [INFO]: (is-active) Started container service %s\n' "$c" "$c"
        done
    )"
    assert_calls - <<EOF
podman image exists img:1
podman image exists img:1
podman image exists img:1
systemctl --user daemon-reload
$(start_calls c1)
$(start_calls c2)
$(start_calls c3)
podman image inspect img:1
EOF
    local c
    for c in c1 c2 c3; do expected_unit "$c" img:1 | assert_unit "$QUADLET_ROOT/$c.container"; done
    validate_units
    refute_temp_files "$QUADLET_ROOT"
}

@test "units: the quadlet root cannot be made, examined or written" {
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_failure 1
    assert_out <<<"TS [ERROR]: Failed to create folder $QUADLET_ROOT: mkdir $QUADLET_ROOT: permission denied"

    chmod 0700 "$QUADLET_USERS"
    run_marvik create --config app.yaml
    assert_failure 1
    assert_out <<<"TS [ERROR]: Error checking folder $QUADLET_ROOT: stat $QUADLET_ROOT: permission denied"

    # There, but not the account's: the unit cannot be written.
    chmod 0755 "$QUADLET_USERS"
    install -d -m 0755 "$QUADLET_ROOT"
    run_marvik create --config app.yaml
    assert_failure 1
    assert_out <<<"TS [ERROR]: Failed to write Quadlet container file: open $QUADLET_ROOT/web.container: permission denied"
    assert_equal "$(find "$QUADLET_ROOT" -mindepth 1)" ""
    refute_call_matching '^systemctl'
}

@test "units: a failed start or a service that is not active ends the run" {
    quadlet_root_prepare
    fake_image img:1
    printf 'containers:\n  c1:\n    image: img:1\n  c2:\n    image: img:1\n  c3:\n    image: img:1\n' | write_config
    # fault key | status | output | expected error | then what systemctl said, if it failed | calls after "start c1, is-active c1"
    local -a cases=(
        "systemctl --user start c2.service|1|Job failed|Failed to start container service: exit status 1. Run 'systemctl --user status c2' to debug|Job failed|start c2.service"
        "systemctl --user is-active c2.service|0|inactive|Container service c2 is not active||start c2.service,is-active c2.service"
        "systemctl --user is-active c2.service|3|failed|Failed to check if container service c2 is active: exit status 3. Run 'systemctl --user status c2' to debug|failed|start c2.service,is-active c2.service"
    )
    local row key st out msg said more
    for row in "${cases[@]}"; do
        split_row "$row" key st out msg said more
        rm -rf "$FAKE_STATE/fail" "$FAKE_STATE/calls.log" "${QUADLET_ROOT:?}"/*
        fake_fail --stdout "$key" "$st" "$out"
        run_marvik create --config app.yaml
        assert_failure 1
        assert_out <<EOF
TS [INFO]: (is-active) Started container service c1
TS [ERROR]: $msg${said:+
TS [ERROR]: $said}
EOF
        assert_equal "$(calls systemctl | tail -n +2)" "$(
            start_calls c1
            local -a extra
            IFS=',' read -r -a extra <<<"$more"
            for e in "${extra[@]}"; do call_line systemctl --user "${e% *}" "${e#* }"; done
        )"
        refute_call_matching 'c3\.service'
        validate_units
    done
}

@test "units: a value that no unit line can carry is refused before anything is written" {
    quadlet_root_prepare
    fake_image img:1
    fake_secret s1
    # key in the document | its YAML value | key named in the error | the reason (a line break when empty)
    local -a cases=(
        'serviceArgs|"a\nb"|serviceArgs'
        'podmanArgs|"--network=host\r--x"|podmanArgs'
        'env|{TOKEN: "a\nb"}|env.TOKEN'
        'env|{"TO\nKEN": "a"}|env'
        'volumes|["/a:/a", "/b\n:/b"]|volumes'
        'ports|["80:80\n"]|ports'
        'secrets|["s1\rx"]|secrets'
        'cap_add|["NET_ADMIN\nSYS"]|cap_add'
        'image|"img:1\nImage=evil"|image'
        "serviceArgs|\"sh -c 'echo hi\"|serviceArgs|has an unbalanced quote"
        'serviceArgs|"find . -exec rm {} \\;"|serviceArgs|contains an invalid escape sequence \;'
        "serviceArgs|\"printf '%s' '' x\"|serviceArgs|contains an empty word, which a unit file line cannot hold"
        "serviceArgs|\"find . -exec rm {} ';'\"|serviceArgs|contains a lone \";\" word, which a unit file line cannot hold"
        'serviceArgs|"echo \\x80"|serviceArgs|has a word that contains the character U+0080, which a unit file line cannot hold'
        'podmanArgs|"--label \"a b --userns=keep-id"|podmanArgs|has an unbalanced quote'
        'env|{TOKEN: "a\u0080b"}|env.TOKEN|contains the character U+0080, which a unit file line cannot hold'
        'env|{"A=B": x}|env|has the name "A=B", which holds "=": the container would get the variable A instead'
        'env|{"": x}|env|has an entry without a name'
        'volumes|["/a:/a", ";"]|volumes|is a lone ";", which a unit file line cannot hold'
        'volumes|["/a:/a", "./data:/data:Z"]|volumes|"./data:/data:Z" has a relative source, which the Quadlet generator takes against the unit'"'"'s folder: write an absolute path'
        'volumes|[":/data"]|volumes|":/data" has an empty source, which the Quadlet generator drops (the container would get an anonymous volume)'
        'ports|[" 80:80"]|ports|starts or ends with white space or ends with a backslash, which a unit file line cannot hold'
        'secrets|[""]|secrets|is empty, which a unit file line cannot hold'
        'image|"web.image"|image|"web.image" ends in ".image", which the Quadlet generator takes for the name of a Quadlet unit'
        'volumes|["/srv/a.volume:/a", "data.volume:/d"]|volumes|"data.volume:/d" ends in ".volume", which the Quadlet generator takes for the name of a Quadlet unit'
        'podmanArgs|"--network=net.network"|podmanArgs|"--network=net.network" ends in ".network", which the Quadlet generator takes for the name of a Quadlet unit'
    )
    local row key value named reason
    # The image is looked up before its unit is assembled: say it is there.
    fake_image $'img:1\nImage=evil'
    fake_image web.image
    for row in "${cases[@]}"; do
        split_row "$row" key value named reason
        [[ -n $reason ]] || reason='contains a line break, which a unit file line cannot hold'
        {
            printf 'containers:\n  ok1:\n    image: img:1\n  web:\n'
            [[ $key == image ]] || printf '    image: img:1\n'
            printf '    %s: %s\n' "$key" "$value"
        } | write_config
        rm -f "$FAKE_STATE/calls.log"
        run_marvik create --config app.yaml
        assert_failure 1
        assert_out <<<"TS [ERROR]: Container web: the value of $named $reason"
        assert_file_not_exists "$QUADLET_ROOT/web.container"
        refute_call_matching '^(systemctl|lsof|podman secret)'
        # Checked before anything is acted on: the container before it is not
        # written either, and nothing is pulled.
        assert_file_not_exists "$QUADLET_ROOT/ok1.container"
        refute_call_matching '^podman (pull|rm|run|pod create)'
    done
}

@test "units: a container name outside podman's name rule, or an image that is an option, is refused in both modes" {
    quadlet_root_prepare
    fake_image img:1
    local name mode
    for mode in "" --withoutSystemd; do
        for name in . .. a/b ../x /abs --all -web "my web"; do
            printf 'containers:\n  "%s":\n    image: img:1\n' "$name" | write_config
            rm -f "$FAKE_STATE/calls.log"
            # shellcheck disable=SC2086 # no word at all for systemd mode
            run_marvik $mode create --config app.yaml
            assert_failure 1
            assert_out <<<"TS [ERROR]: Invalid container name \"$name\": $NAME_RULE"
            refute_call_matching '^(systemctl|podman (run|rm|container))'
            assert_equal "$(find /etc/containers -type f)" ""
        done
        printf 'containers:\n  web:\n    image: --help\n' | write_config
        rm -f "$FAKE_STATE/calls.log"
        # shellcheck disable=SC2086 # no word at all for systemd mode
        run_marvik $mode create --config app.yaml
        assert_failure 1
        assert_out <<<'TS [ERROR]: Invalid image "--help" of container web: it must not begin with "-"'
        assert_calls
    done
}

@test "units: env keys are upper-cased letter by letter, beyond ASCII too" {
    quadlet_root_prepare
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n    env: {grün_wert: x, café: "y z"}\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    expected_unit web img:1 "Environment=GRÜN_WERT='x'" "Label=GRÜN_WERT='x'" "Environment=CAFÉ='y z'" "Label=CAFÉ='y z'" |
        assert_unit "$QUADLET_ROOT/web.container"
    validate_units
}

@test "units: quotes, backslashes, % and \$ in values get lines that carry them exactly" {
    quadlet_root_prepare
    fake_image img:1
    fake_secret 's 1'
    write_config <<'EOF2'
containers:
  web:
    image: img:1
    serviceArgs: sh -c 'echo "$HOME" 50%' C:\\x
    podmanArgs: --userns='keep-id' --network="my net"
    volumes: ["/srv/50%d $USER:/data"]
    cap_add: [NET_ADMIN]
    secrets: ["s 1"]
    env:
      a_quote: "it's"
      b_pct: "50%d off"
      c_var: "${HOME}/bin $$"
      d_path: 'C:\temp'
  cmd:
    image: img:1
    serviceArgs: "echo \\x25d a\u00a0b"
EOF2
    run_marvik create --config app.yaml
    assert_success
    expected_unit web img:1 \
        "Exec=sh -c 'echo \"\$\$HOME\" 50%%' C:\\\\x" UserNS=keep-id 'Network=my net' AddCapability=NET_ADMIN \
        'Volume=/srv/50%%d $$USER:/data' \
        "Environment=A_QUOTE='it\\'s'" "Label=A_QUOTE='it\\'s'" \
        "Environment=B_PCT='50%%d off'" "Label=B_PCT='50%%d off'" \
        "Environment=C_VAR='\$\${HOME}/bin \$\$\$\$'" "Label=C_VAR='\$\${HOME}/bin \$\$\$\$'" \
        "Environment=D_PATH='C:\\\\temp'" "Label=D_PATH='C:\\\\temp'" \
        -- '"s 1"' | assert_unit "$QUADLET_ROOT/web.container"
    # An escape that gives "%" and a blank that only marvik separates at: the words are written anew.
    expected_unit cmd img:1 'Exec=echo %%d a b' | assert_unit "$QUADLET_ROOT/cmd.container"
    validate_units
}

@test "units: SIGINT, SIGTERM or SIGHUP while a unit is written remove its temporary file, then end the run by that signal" {
    quadlet_root_prepare
    fake_image img:1
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    # strace stops marvik at the unit's fsync (the second: the run's journal
    # is written first), the temporary file beside the unit then; the signal
    # comes while it waits there, and SIGCONT lets it handle the signal.
    # timeout (its own process group) bounds the whole.
    local sig pid tracer st
    _stopped() { grep -qs -- '--- stopped by SIGSTOP ---' "$WORK/trace"; }
    _stopped_or_ended() { _stopped || ! kill -0 "$tracer" 2>/dev/null; }
    for sig in INT TERM HUP; do
        find "$QUADLET_ROOT" -mindepth 1 -delete
        rm -f "$WORK/trace"
        as_account "$TIMEOUT_BIN" -k 10 "$MARVIK_TIMEOUT" env --default-signal=INT,TERM,HUP \
            strace -f -o "$WORK/trace" -e trace=fsync -e inject=fsync:signal=STOP:when=2 \
            "$MARVIK_BIN" create --config app.yaml </dev/null >"$TEST_DIR/out" 2>&1 3>&- &
        tracer=$!
        wait_until "$MARVIK_TIMEOUT" "marvik to stop at the unit's fsync, or to end" _stopped_or_ended || true
        if ! _stopped; then
            wait "$tracer" || true
            fail "SIG$sig: marvik did not stop at the unit's fsync: $(cat "$TEST_DIR/out")"
        fi
        pid=$(sed -n 's/^\([0-9]\+\) \+--- stopped by SIGSTOP ---$/\1/p' "$WORK/trace")
        assert_equal "$(find "$QUADLET_ROOT" -mindepth 1 -name '.marvik-*' | wc -l)" 1
        assert_not_exists "$QUADLET_ROOT/web.container"
        kill -s "$sig" "$pid"
        kill -s CONT "$pid"
        st=0
        wait "$tracer" || st=$?
        ((st != 124)) || fail "marvik hung: killed after $MARVIK_TIMEOUT s: create --config app.yaml (SIG$sig)"
        assert_equal "$st" "$((128 + $(kill -l "$sig")))"
        run grep -cE "^$pid +\+\+\+ killed by SIG$sig " "$WORK/trace"
        assert_output 1
        refute_temp_files "$QUADLET_ROOT"
        assert_not_exists "$QUADLET_ROOT/web.container"
    done
}

@test "units: a unit the Quadlet generator refuses ends the run before anything is stopped or written" {
    quadlet_root_prepare
    fake_image img:1
    local generator=/usr/lib/systemd/user-generators/podman-user-generator saved
    saved=$(cat "$generator")
    # shellcheck disable=SC2016 # expanded by the generator
    printf '#!/bin/sh\necho "quadlet-generator[7]: converting \\"web.container\\": unsupported key '"'X'"' in group '"'Container'"' in $QUADLET_UNIT_DIRS/web.container" >&2\nexit 1\n' >"$generator"
    printf 'old\n' >"$QUADLET_ROOT/web.container"
    chown "$MARVIK_UID" "$QUADLET_ROOT/web.container"
    fake_service web.service active
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    printf '%s\n' "$saved" >"$generator"
    assert_failure 1
    assert_output "TS [ERROR]: The Quadlet generator refuses web.container: unsupported key 'X' in group 'Container' in $QUADLET_ROOT/web.container"
    assert_file_text "$QUADLET_ROOT/web.container" <<<old
    assert_equal "$(fake_service_state web.service)" active
    refute_call_matching '^systemctl --user (stop|start|daemon-reload)'
}
