#!/usr/bin/env bats
# create: the workflow's own checks, the configuration document, init
# commands, --ignore/--update, variable substitution, images and logins.
# Most cases run in direct mode, where the calls to podman show every
# decision and no service waits slow the run down.

load helpers
load workflow_helpers

# The names of the containers that `podman run` was called for, in order.
run_names() { calls podman | sed -n 's/^podman run --name=\([^ ]*\) .*/\1/p'; }

@test "create: refuses root after recreating the log file, and needs --config" {
    local log="$WORK/logs/marvik.log"
    mkdir -p "$WORK/logs"
    echo "old content" >"$log"
    write_config <<'EOF'
init:
  commands: ["touch ran"]
containers: {}
EOF
    run_marvik_root --log-level debug --logfile "$log" create --config app.yaml
    assert_failure 1
    assert_out <<EOF
TS [DEBUG]: Log file created at $log
TS [ERROR]: This script should not be run as root. Please use a non-priviliged user (such as containeruser).
EOF
    assert_file_text "$log" <<EOF
[DEBUG]: Log file created at $log
[ERROR]: This script should not be run as root. Please use a non-priviliged user (such as containeruser).
EOF
    assert_file_not_exists "$WORK/ran"

    run_marvik_root create --config app.yaml
    assert_failure 1
    assert_out <<<"TS [ERROR]: This script should not be run as root. Please use a non-priviliged user (such as containeruser)."

    local args
    for args in "create" "--withoutSystemd create extra words"; do
        # shellcheck disable=SC2086 # word lists of the table
        run_marvik $args
        assert_failure 1
        assert_out <<<"TS [ERROR]: --config flag is required to specify the configuration file"
    done
    assert_file_not_exists "$WORK/ran"
    assert_calls
}

@test "create: a document that cannot be read or parsed gives two error lines and exit 1" {
    run_marvik create --config missing.yaml
    assert_failure 1
    assert_out <<'EOF'
TS [ERROR]: Error reading config file: open missing.yaml: no such file or directory
TS [ERROR]: Error reading config file: open missing.yaml: no such file or directory
EOF

    write_config <<'EOF'
containers:
  web:
    image: a
  web:
    image: b
EOF
    run_marvik create --config app.yaml
    assert_failure 1
    assert_out <<'EOF'
TS [ERROR]: Error reading config file: While parsing config: yaml: line 4, column 3: mapping key "web" already defined at line 2
TS [ERROR]: Error reading config file: While parsing config: yaml: line 4, column 3: mapping key "web" already defined at line 2
EOF

    printf 'containers: [unclosed\n' | write_config
    run_marvik create --config app.yaml
    assert_failure 1
    assert_equal "${#lines[@]}" 2
    assert_line --index 0 --regexp '^TS \[ERROR\]: Error reading config file: While parsing config: yaml: line [0-9]+, column [0-9]+: .+'
    assert_equal "${lines[1]}" "${lines[0]}"
    assert_calls
}

@test "create: values of the wrong kind and a missing containers mapping are refused" {
    local -a docs=(
        $'init:\n  vars:\n    region: [eu, us]\ncontainers: {}'
        $'containers:\n  web:\n    image: img:1\n    env:\n      OPTS: {a: b}'
        $'containers:\n  web:\n    image: img:1\n    podmanArgs: [--network=host]'
        $'containers:\n  web:\n    image: img:1\n    ports: [[8080, 80]]'
        $'pod:\n  name: [a]'
        $'init:\n  commands: ["true"]'
        $'containers: [web, db]'
        $'containers:'
    )
    local -a expected=(
        "Invalid value at init.vars.region in config file: expected a text, found a list"
        "Invalid value at containers.web.env.OPTS in config file: expected a text, found a mapping"
        "Invalid value at containers.web.podmanArgs in config file: expected a text, found a list"
        "Invalid value at containers.web.ports[0] in config file: expected a text, found a list"
        "Invalid value at pod.name in config file: expected a text, found a list"
        "Config file has no 'containers' mapping of container names to settings"
        "Config file has no 'containers' mapping of container names to settings"
        "Config file has no 'containers' mapping of container names to settings"
    )
    fake_image img:1
    local i
    for i in "${!docs[@]}"; do
        printf '%s\n' "${docs[$i]}" | write_config
        run_marvik --withoutSystemd create --config app.yaml
        assert_failure 1
        assert_out <<<"TS [ERROR]: ${expected[$i]}"
    done
    refute_call_matching '^podman (run|pull|container)'
}

@test "create: the containers are read after the init commands; a FIFO is read once for both" {
    fake_image img:1
    printf 'init:\n  commands: ["rm app.yaml"]\ncontainers:\n  web:\n    image: img:1\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_output "TS [ERROR]: Error reading YAML file: open app.yaml: no such file or directory"
    refute_call_matching '^podman run'

    # A FIFO cannot be read twice: its one text serves the init commands and the containers.
    mkfifo "$WORK/doc.fifo"
    chmod 0666 "$WORK/doc.fifo"
    timeout 60 sh -c 'printf "init:\n  commands: [\"true\"]\ncontainers:\n  web:\n    image: img:1\n" >"$1"' \
        sh "$WORK/doc.fifo" &
    run_marvik --withoutSystemd create --config doc.fifo
    wait
    assert_success
    assert_equal "$(fake_container_args web | grep -o 'img:1$')" "img:1"
}

@test "create: a value that breaks the document once it is inserted is refused" {
    printf 'init:\n  vars:\n    v: "[unclosed"\ncontainers:\n  web:\n    image: {v}\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_output --regexp '^TS \[ERROR\]: Error parsing config file after variable substitution: yaml: line [0-9]+, column [0-9]+: .+$'
    assert_calls
}

@test "create: numbers, booleans and nulls in env and init.vars read as their plain text" {
    fake_image img:1
    write_config <<'EOF'
init:
  vars:
    port: 8080
    debug: true
    empty:
containers:
  web:
    image: img:1
    serviceArgs: serve --port={port} --debug={debug} --x={empty}
    env:
      PORT: 8080
      ENABLED: true
      RATIO: 0.5
      NOTHING: null
EOF
    run_marvik --log-level debug --withoutSystemd create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: initVars: map[debug:true empty: port:8080]"
    assert_line "TS [DEBUG]: env: map[ENABLED:true NOTHING: PORT:8080 RATIO:0.5]"
    call_args "$(call_number "$(calls podman | grep '^podman run')")"
    assert_equal "${CALL_ARGS[*]:5:8}" "-e=PORT=8080 --label=PORT=8080 -e=ENABLED=true --label=ENABLED=true -e=RATIO=0.5 --label=RATIO=0.5 -e=NOTHING= --label=NOTHING="
    assert_equal "${CALL_ARGS[*]: -5}" "img:1 serve --port=8080 --debug=true --x="
}

@test "create: init commands run in order with bash -c, null input, output dropped" {
    write_config <<'EOF'
init:
  commands:
    - echo to-stdout; echo to-stderr >&2; cat > stdin.seen; readlink /proc/self/fd/0 > fd0; id -u > who
    - printf '%s' "{app}" > literal; echo second >> order
    - echo third >> order
containers: {}
EOF
    run_marvik_stdin "typed input" --log-level debug create --config app.yaml
    assert_success
    assert_out <<'EOF'
TS [DEBUG]: Command executed successfully: echo to-stdout; echo to-stderr >&2; cat > stdin.seen; readlink /proc/self/fd/0 > fd0; id -u > who
TS [DEBUG]: Command executed successfully: printf '%s' "{app}" > literal; echo second >> order
TS [DEBUG]: Command executed successfully: echo third >> order
TS [DEBUG]: Config does not include a 'pod' definition.
TS [DEBUG]: initVars: map[]
TS [DEBUG]: Detected the following containers: []
TS [DEBUG]: Reloaded systemd daemon
EOF
    assert_file_empty "$WORK/stdin.seen"
    assert_equal "$(cat "$WORK/fd0")" /dev/null
    assert_equal "$(cat "$WORK/who")" "$MARVIK_UID"
    assert_equal "$(cat "$WORK/literal")" "{app}"
    assert_equal "$(cat "$WORK/order")" $'second\nthird'
    # Nothing to start: only the reload.
    assert_calls "$(call_line systemctl --user daemon-reload)"
}

@test "create: a failing init command stops the run with its error output or the folder hints" {
    local users=/etc/containers/systemd/users
    local -a commands=(
        'echo partial >&2; echo more >&2; exit 3'
        'echo only-stdout; false'
        "mkdir $users/$MARVIK_UID/app"
        "test -d $users/ || echo never >&2; kill -9 \$\$"
    )
    local -a expected=(
        $'TS [ERROR]: Error executing command: partial\nmore'
        'TS [ERROR]: Error executing command: '
        "TS [ERROR]: The folder $users/$MARVIK_UID must be created with root privileges and ownership changed to the current user.
TS [ERROR]: Create that folder and execute 'chown -R $MARVIK_USER $users/$MARVIK_UID' with root privileges."
        "TS [ERROR]: The folder $users/$MARVIK_UID must be created with root privileges and ownership changed to the current user.
TS [ERROR]: Create that folder and execute 'chown -R $MARVIK_USER $users/$MARVIK_UID' with root privileges."
    )
    local i
    for i in "${!commands[@]}"; do
        {
            printf 'init:\n  commands:\n    - %s\n    - touch after\n' "'${commands[$i]//\'/\'\'}'"
            printf 'pod:\n  name: mypod\ncontainers:\n  web:\n    image: img:1\n'
        } | write_config
        run_marvik create --config app.yaml
        assert_failure 1
        assert_output "${expected[$i]}"
        assert_file_not_exists "$WORK/after"
    done
    # Neither the pod nor any container was looked at.
    assert_calls

    # The error text keeps its line break: an empty line follows in the log file.
    printf 'init:\n  commands: ["echo boom >&2; exit 1"]\n' | write_config
    run_marvik --logfile "$WORK/run.log" create --config app.yaml
    assert_failure 1
    assert_file_text "$WORK/run.log" <<<$'[ERROR]: Error executing command: boom\n'
}

@test "create: without whoami a failing init command reports that instead of its own lines" {
    # A private copy of the host's programs without whoami.
    cp -a "$MARVIK_SYSTEM_ROOT/sysbin" "$TEST_DIR/sysbin"
    rm "$TEST_DIR/sysbin/whoami"
    # shellcheck disable=SC2034 # read by as_account
    MARVIK_ENV=(PATH="$FAKE_BIN:$TEST_DIR/sysbin")
    local cmd
    for cmd in 'echo bad >&2; false' 'mkdir /etc/containers/systemd/users/x/y'; do
        printf 'init:\n  commands: ["%s"]\ncontainers: {}\n' "$cmd" | write_config
        run_marvik create --config app.yaml
        assert_failure 1
        # shellcheck disable=SC2016 # the literal text of the message
        assert_out <<<'TS [ERROR]: Failed to get current user: exec: "whoami": executable file not found in $PATH'
    done
    # A succeeding command does not need it.
    printf 'init:\n  commands: ["true"]\ncontainers: {}\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
}

@test "create: --ignore and --update hold exact names separated by commas or blanks, ignoring wins" {
    fake_image img:1
    write_config <<'EOF'
containers:
  web:
    image: img:1
  we:
    image: img:1
  db:
    image: img:1
  b:
    image: img:1
  api:
    image: img:1
EOF
    # options (shell words) | containers run | debug lines about the selection | info lines
    local -a cases=(
        "|web we db b api||"
        "--ignore web,db|we b api|Ignoring service web,Ignoring service db|"
        "--update web|web|Updating service web,Skipping service we,Skipping service db,Skipping service b,Skipping service api|"
        "--ignore we --update 'web we'|web|Updating service web,Ignoring service we,Skipping service db,Skipping service b,Skipping service api|"
        "--ignore=webapp,web-frontend --update ' api, db '|db api|Skipping service web,Skipping service we,Updating service db,Skipping service b,Updating service api|The config file has no container webapp (named by --ignore),The config file has no container web-frontend (named by --ignore)"
        "--update WEB||Skipping service web,Skipping service we,Skipping service db,Skipping service b,Skipping service api|The config file has no container WEB (named by --update)"
    )
    local row opts want debug info line
    for row in "${cases[@]}"; do
        split_row "$row" opts want debug info
        rm -f "$FAKE_STATE/calls.log"
        local -a words=()
        eval "words=($opts)"
        run_marvik --log-level debug --withoutSystemd create --config app.yaml "${words[@]}"
        assert_success
        assert_equal "$(run_names | xargs)" "$want"
        local -a expect_lines=() info_lines=()
        [[ -z $debug ]] || IFS=',' read -r -a expect_lines <<<"$debug"
        for line in "${expect_lines[@]}"; do
            assert_line "TS [DEBUG]: $line"
        done
        assert_equal "$(grep -cE '(Ignoring|Skipping|Updating) service' <<<"$output")" "${#expect_lines[@]}"
        [[ -z $info ]] || IFS=',' read -r -a info_lines <<<"$info"
        for line in "${info_lines[@]}"; do
            assert_line "TS [INFO]: $line"
        done
        assert_equal "$(grep -c 'has no container' <<<"$output")" "${#info_lines[@]}"
    done
}

@test "create: --update keeps an existing pod and checks only the updated units" {
    pod_folder_prepare mypod
    # The pod and its unit from an earlier run.
    fake_pod mypod
    printf '[Pod]\nPodName=mypod\n' >"$QUADLET_ROOT/mypod/mypod.pod"
    fake_image img:1
    write_config <<'EOF'
pod:
  name: mypod
  ports: ["8080:80"]
containers:
  web:
    image: img:1
  we:
    image: img:1
  db:
    image: img:1
EOF
    run_marvik --log-level debug create --config app.yaml --update web
    assert_success
    assert_line "TS [DEBUG]: Pod already exists but should not be recreated since 'update' flag got provided and only containers should be updated."
    assert_file_text "$QUADLET_ROOT/mypod/mypod.pod" <<<$'[Pod]\nPodName=mypod'
    assert_file_exists "$QUADLET_ROOT/mypod/web.container"
    assert_file_not_exists "$QUADLET_ROOT/mypod/we.container"
    assert_file_not_exists "$QUADLET_ROOT/mypod/db.container"
    validate_units
    assert_calls - <<'EOF'
podman pod exists mypod
podman image exists img:1
systemctl --user daemon-reload
systemctl --user start mypod-pod.service
systemctl --user is-active web.service
podman image inspect img:1
EOF

    # A pod that does not exist yet is created all the same.
    rm -f "$FAKE_STATE/calls.log"
    rm -f "$FAKE_STATE/pods/mypod"
    run_marvik --log-level debug --withoutSystemd create --config app.yaml --update db
    assert_success
    assert_line "TS [DEBUG]: Pod does not exist."
    assert_line "TS [DEBUG]: Trying to create pod mypod."
    assert_equal "$(calls podman | sed -n 2p)" "podman pod create --name mypod --replace -p 8080:80"
    assert_equal "$(run_names)" db
}

@test "create: placeholders are replaced in containers only, undeclared ones stay" {
    fake_image reg.local/app:1.2
    write_config <<'EOF'
init:
  vars:
    app: shop
    tag: "1.2"
    host: reg.local
  commands:
    - printf '%s' '{app}' > init.seen
pod:
  name: pod
  args: --label=x={app}
containers:
  "{app}-web":
    image: "{host}/app:{tag}"
    serviceArgs: run {app} {region}
    env:
      NAME: "{app}"
EOF
    run_marvik --log-level debug --withoutSystemd create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: initVars: map[app:shop host:reg.local tag:1.2]"
    assert_line "TS [DEBUG]: Setting up init.vars"
    assert_line "TS [DEBUG]: Replaced variable app with value shop"
    assert_line "TS [DEBUG]: Replaced variable tag with value 1.2"
    assert_line "TS [DEBUG]: Replaced variable host with value reg.local"
    assert_line "TS [DEBUG]: Detected the following containers: [shop-web]"
    assert_equal "$(cat "$WORK/init.seen")" "{app}"
    assert_calls - <<'EOF'
podman pod exists pod
podman pod create --name pod --replace --label=x=\{app\}
podman image exists reg.local/app:1.2
podman container exists shop-web
podman run --name=shop-web -e=CONTAINER_NAME=shop-web --label=CONTAINER_NAME=\'shop-web\' -e=NAME=shop --label=NAME=shop --label=RUNNING_IN_SYSTEMD=false --tz=Europe/Berlin --pod=pod --restart=always -d reg.local/app:1.2 run shop \{region\}
podman image inspect reg.local/app:1.2
EOF
}

@test "create: an init command that rewrites the document changes its containers, not init or pod" {
    fake_image img:old img:new
    write_config <<'EOF'
init:
  vars:
    v: one
  commands:
    - "sed -i -e 's/img:old/img:new/' -e 's/v: one/v: two/' -e 's/name: p1/name: p2/' app.yaml"
pod:
  name: p1
containers:
  web:
    image: img:old
    serviceArgs: echo {v}
EOF
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    # The containers come from the file as the command left it; init and pod
    # from the file as it was at the start.
    assert_call "podman pod create --name p1 --replace"
    refute_call_matching 'img:old|p2'
    assert_equal "$(fake_container_args web | grep -o 'img:new echo .*')" "img:new echo one"
}

@test "create: images present, pulled, failing to pull; login checked for the private registry" {
    fake_image present:1
    fake_login "$REGISTRY_HOST"
    write_config <<EOF
containers:
  a:
    image: present:1
  b:
    image: missing:2
  c:
    image: $REGISTRY_HOST/team/app:3
  d:
    image: docker.io/library/app:$REGISTRY_HOST
  e:
    serviceArgs: no image here
EOF
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    assert_out <<EOF
TS [INFO]: Container a created successfully
TS [INFO]: Image missing:2 not found locally. Pulling the image... (This can take a few seconds/minutes depending on the image size)
TS [INFO]: Successfully pulled image missing:2
TS [INFO]: Container b created successfully
TS [INFO]: Image $REGISTRY_HOST/team/app:3 not found locally. Pulling the image... (This can take a few seconds/minutes depending on the image size)
TS [INFO]: Successfully pulled image $REGISTRY_HOST/team/app:3
TS [INFO]: Container c created successfully
TS [INFO]: Image docker.io/library/app:$REGISTRY_HOST not found locally. Pulling the image... (This can take a few seconds/minutes depending on the image size)
TS [INFO]: Successfully pulled image docker.io/library/app:$REGISTRY_HOST
TS [INFO]: Container d created successfully
TS [INFO]: No image specified for e. Skipping container creation for this service.
EOF
    assert_equal "$(calls podman | grep -v '^podman run' | grep -v '^podman container exists')" "$(
        cat <<EOF
podman image exists present:1
podman image exists missing:2
podman pull missing:2
podman login --get-login $REGISTRY_HOST
podman image exists $REGISTRY_HOST/team/app:3
podman pull $REGISTRY_HOST/team/app:3
podman login --get-login $REGISTRY_HOST
podman image exists docker.io/library/app:$REGISTRY_HOST
podman pull docker.io/library/app:$REGISTRY_HOST
podman image inspect present:1 missing:2 $REGISTRY_HOST/team/app:3 docker.io/library/app:$REGISTRY_HOST
EOF
    )"
    assert_equal "$(run_names | xargs)" "a b c d"

    # At debug: the present image, the login.
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --log-level debug --withoutSystemd create --config app.yaml --update a,c
    assert_line "TS [DEBUG]: Image present:1 is already present locally."
    assert_line "TS [DEBUG]: User is logged in to $REGISTRY_HOST"
}

@test "create: a missing login or a failed pull stops the run before anything is created" {
    write_config <<EOF
containers:
  first:
    image: $REGISTRY_HOST/app:1
  second:
    image: other:1
EOF
    run_marvik --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_out <<EOF
TS [ERROR]: Not logged in to $REGISTRY_HOST
TS [INFO]: See $REGISTRY_HELP_URL
EOF
    assert_calls "$(call_line podman login --get-login "$REGISTRY_HOST")"
    run_marvik --log-level error --withoutSystemd create --config app.yaml
    assert_failure 1
    assert_out <<<"TS [ERROR]: Not logged in to $REGISTRY_HOST"

    rm -f "$FAKE_STATE/calls.log"
    fake_login "$REGISTRY_HOST"
    fake_fail "podman pull $REGISTRY_HOST/app:1" 125 $'Trying to pull...\nError: manifest unknown'
    quadlet_root_prepare
    run_marvik --logfile "$WORK/run.log" create --config app.yaml
    assert_failure 1
    assert_out <<EOF
TS [INFO]: Image $REGISTRY_HOST/app:1 not found locally. Pulling the image... (This can take a few seconds/minutes depending on the image size)
TS [ERROR]: Failed to pull image $REGISTRY_HOST/app:1: exit status 125
Output:
Trying to pull...
Error: manifest unknown
EOF
    # Podman's text ends in a line break of its own: an empty line follows.
    assert_equal "$(tail -c 2 "$WORK/run.log" | od -An -tx1 | xargs)" "0a 0a"
    assert_calls - <<EOF
podman login --get-login $REGISTRY_HOST
podman image exists $REGISTRY_HOST/app:1
podman pull $REGISTRY_HOST/app:1
EOF
    assert_equal "$(find "$QUADLET_ROOT" -mindepth 1)" ""
}

@test "create: containers and env entries are handled in the document's order" {
    fake_image img:1
    write_config <<'EOF'
containers:
  zeta:
    image: img:1
    env: {Z_LAST: "1", A_FIRST: "2", m_mid: "3"}
  alpha:
    image: img:1
  web.blue:
    image: img:1
    serviceArgs: blue
  mid:
    image: img:1
EOF
    run_marvik --log-level debug --withoutSystemd create --config app.yaml
    assert_success
    assert_line "TS [DEBUG]: Detected the following containers: [zeta alpha web.blue mid]"
    assert_equal "$(run_names | xargs)" "zeta alpha web.blue mid"
    # A name with a dot is still one key.
    assert_equal "$(fake_container_args web.blue | grep -o 'img:1 .*')" "img:1 blue"
    assert_equal "$(fake_container_args zeta | grep -oE -- '-e=[^ ]+' | xargs)" \
        "-e=CONTAINER_NAME=zeta -e=Z_LAST=1 -e=A_FIRST=2 -e=m_mid=3"
}
