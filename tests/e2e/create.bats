#!/usr/bin/env bats
# `marvik create` in systemd mode without a pod: real unit files, the real
# Quadlet generator, the account's user manager, rootless Podman and the local
# registry with its login.

load helpers
load marvik_helpers

# shellcheck disable=SC2016 # the dollar is part of the typed value
SECRET_VALUE='t0k3n with blanks & $hell "quotes"'

# web1: local image, keep-id, capability, volume prepared by an init command,
# a secret that does not exist yet. web2: pulled from the registry, automatic
# updates, its own network option.
write_standalone_doc() {
    local greeting="$1" web2_port="$2"
    cat >"$E2E_WORK/app.yaml" <<EOF
init:
  commands:
    - mkdir -p $E2E_WORK/data && echo from-init > $E2E_WORK/data/hello.txt
containers:
  web1:
    image: $E2E_IMAGE
    ports: ['18101:8101']
    serviceArgs: httpd -f -p 8101 -h /www
    podmanArgs: --userns=keep-id
    env:
      greeting: $greeting
    volumes:
      - $E2E_WORK/data:/data:ro
    cap_add: [SYS_TIME]
    secrets: [e2e_token]
  web2:
    image: $E2E_REGISTRY_IMAGE
    autoUpdate: "True"
    ports: ['$web2_port:8102']
    serviceArgs: httpd -f -p 8102 -h /www
    podmanArgs: --userns=keep-id --network=slirp4netns
    env:
      color: blue
EOF
}

@test "create writes, starts and later replaces standalone container services" {
    registry_login
    run podman_user image exists "$E2E_REGISTRY_IMAGE"
    assert_failure
    assert_file_not_exists "$E2E_WORK/data"
    write_standalone_doc hello-one 18102

    run marvik_tty "e2e_token=$SECRET_VALUE" -- create --config "$E2E_WORK/app.yaml" \
        --logfile "$E2E_WORK/first.log" --log-level debug
    assert_success
    # Asked once, at the terminal; the value never shows, neither on the
    # terminal nor in the log.
    assert_output --partial "🔒 Enter e2e_token (Input hidden): "
    [[ "$(grep -c 'Enter e2e_token' <<<"$output")" -eq 1 ]] || fail "the secret was asked for more than once"
    refute_output --partial 't0k3n'
    refute_output --partial 'echo still on'
    run grep -F 't0k3n' "$E2E_WORK/first.log"
    assert_failure
    run grep -F "Successfully pulled image $E2E_REGISTRY_IMAGE" "$E2E_WORK/first.log"
    assert_success
    # The init command ran before the volume's folder was looked at.
    run grep -F "Folder $E2E_WORK/data does not exist" "$E2E_WORK/first.log"
    assert_failure

    assert_unit_text "$E2E_QUADLET_ROOT/web1.container" <<EOF
[Container]
ContainerName=web1
Environment=CONTAINER_NAME='web1'
Image=$E2E_IMAGE
Timezone=Europe/Berlin
PublishPort=18101:8101
Exec=httpd -f -p 8101 -h /www
UserNS=keep-id
AddCapability=SYS_TIME
Volume=$E2E_WORK/data:/data:ro
Environment=GREETING='hello-one'
Label=GREETING='hello-one'
Label=RUNNING_IN_SYSTEMD=true
Secret=e2e_token

[Install]
WantedBy=default.target
EOF
    assert_unit_text "$E2E_QUADLET_ROOT/web2.container" <<EOF
[Container]
ContainerName=web2
Environment=CONTAINER_NAME='web2'
Image=$E2E_REGISTRY_IMAGE
Timezone=Europe/Berlin
AutoUpdate=registry
PublishPort=18102:8102
Exec=httpd -f -p 8102 -h /www
UserNS=keep-id
Network=slirp4netns
Environment=COLOR='blue'
Label=COLOR='blue'
Label=RUNNING_IN_SYSTEMD=true

[Install]
WantedBy=default.target
EOF
    validate_units

    local name
    for name in web1 web2; do
        run systemctl_user is-active "$name.service"
        assert_output active
    done
    run http_get 18101 /index.html
    assert_output marvik-e2e
    run http_get 18102 /index.html
    assert_output marvik-e2e

    run container_env web1 GREETING CONTAINER_NAME
    assert_output $'hello-one\nweb1'
    run container_env web2 COLOR
    assert_output blue
    run in_container web1 cat /run/secrets/e2e_token
    assert_output "$SECRET_VALUE"
    run in_container web1 cat /data/hello.txt
    assert_output from-init
    run in_container web1 id -u
    assert_output "$E2E_UID"
    run container_field web1 '{{.EffectiveCaps}}'
    assert_output --partial CAP_SYS_TIME
    run container_field web1 '{{index .Config.Labels "RUNNING_IN_SYSTEMD"}} {{.Config.Timezone}}'
    assert_output 'true Europe/Berlin'
    run container_field web2 '{{index .Config.Labels "io.containers.autoupdate"}}'
    assert_output registry

    local old1 old2
    old1="$(container_field web1 '{{.Id}}')"
    old2="$(container_field web2 '{{.Id}}')"

    # Second run: a new greeting and a new host port for web2. The secret
    # exists, so nothing may be asked (stdin is no terminal here).
    write_standalone_doc hello-two 18103
    run marvik create --config "$E2E_WORK/app.yaml" --logfile "$E2E_WORK/second.log" --log-level debug </dev/null
    assert_success
    refute_output --partial 'Enter e2e_token'
    for name in web1 web2; do
        run grep -F -e "Stopped service $name" -e "Disabled service $name" \
            -e "Removed quadlet file $E2E_QUADLET_ROOT/$name.container" "$E2E_WORK/second.log"
        assert_equal "${#lines[@]}" 3
    done

    run grep -Fx 'PublishPort=18103:8102' "$E2E_QUADLET_ROOT/web2.container"
    assert_success
    run grep -Fx "Environment=GREETING='hello-two'" "$E2E_QUADLET_ROOT/web1.container"
    assert_success
    validate_units
    for name in web1 web2; do
        run systemctl_user is-active "$name.service"
        assert_output active
    done
    run container_env web1 GREETING
    assert_output hello-two
    run in_container web1 cat /run/secrets/e2e_token
    assert_output "$SECRET_VALUE"
    run http_get 18103 /index.html
    assert_output marvik-e2e
    run http_get 18101 /index.html
    assert_output marvik-e2e
    assert_not_served 18102

    run podman_user ps -a --format '{{.ID}} {{.Names}}' --no-trunc
    refute_output --partial "$old1"
    refute_output --partial "$old2"
    assert_equal "${#lines[@]}" 2
}

@test "create stops before writing a unit when a check against the host fails" {
    # case | what to prepare | document body below containers.svc | expected error line
    local cases=(
        "autoUpdate without a login||image: $E2E_IMAGE
    autoUpdate: \"True\"|Not logged in to $E2E_REGISTRY"
        "registry image without a login||image: $E2E_REGISTRY_IMAGE|Not logged in to $E2E_REGISTRY"
        "image missing in the registry|registry_login|image: $E2E_REGISTRY/e2e/no-such-image:latest|Failed to pull image $E2E_REGISTRY/e2e/no-such-image:latest"
        "host port taken|podman_user run -d --name holder -p 18110:8110 $E2E_IMAGE httpd -f -p 8110 -h /www|image: $E2E_IMAGE
    ports: ['18110:8110']|Port 18110 already in use."
    )
    local entry label prepare body expect
    for entry in "${cases[@]}"; do
        split_row "$entry" -d '' label prepare body expect || true
        expect="${expect%$'\n'}"
        e2e_reset
        if [[ -n "$prepare" ]]; then
            eval "$prepare" >/dev/null
        fi
        printf 'containers:\n  svc:\n    %s\n' "$body" >"$E2E_WORK/bad.yaml"
        run marvik create --config "$E2E_WORK/bad.yaml" </dev/null
        assert_equal "$label: status $status" "$label: status 1"
        assert_output --partial "$expect"
        assert_equal "$label: $(unit_files)" "$label: "
        run systemctl_user is-active svc.service
        assert_failure
        run podman_user image exists "$E2E_REGISTRY_IMAGE"
        assert_failure
    done
}

@test "a secret that cannot be read at the terminal stops create; nothing is created" {
    printf 'containers:\n  svc:\n    image: %s\n    secrets: [empty_secret]\n' "$E2E_IMAGE" >"$E2E_WORK/secret.yaml"

    # Enter alone, on a real terminal.
    run marvik_tty 'empty_secret=' -- create --config "$E2E_WORK/secret.yaml"
    assert_equal "$status" 1
    assert_output --partial "🔒 Enter empty_secret (Input hidden): "
    assert_output --partial "No password provided"
    run podman_user secret exists empty_secret
    assert_failure
    assert_equal "$(unit_files)" ""

    # No terminal at all: the one line that says how to give the value.
    run marvik create --config "$E2E_WORK/secret.yaml" </dev/null
    assert_equal "$status" 1
    assert_output --partial "Secret empty_secret does not exist and standard input is not a terminal to ask for it: give its value with --secrets-file FILE"
    run podman_user secret exists empty_secret
    assert_failure
    assert_equal "$(unit_files)" ""
}
