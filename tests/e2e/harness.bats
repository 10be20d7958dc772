#!/usr/bin/env bats
# Proves the sandbox: hand-written units go through the real generator and the
# real user manager, containers serve on published ports with their env,
# secret and user namespace, pods bring up their members, and the registry
# wants its login.

load helpers

@test "a container unit becomes a running service with port, env, secret and keep-id" {
    printf 's3cret-value' | podman_user secret create e2e_secret -
    write_unit web.container <<EOF
[Container]
ContainerName=e2e-web
Image=$E2E_IMAGE
Exec=httpd -f -p 8080 -h /www
PublishPort=18080:8080
UserNS=keep-id
Environment=GREETING='hello e2e'
Label=E2E=yes
Secret=e2e_secret

[Install]
WantedBy=default.target
EOF
    validate_units
    daemon_reload
    assert_file_exists "$E2E_RUNTIME_DIR/systemd/generator/web.service"

    run systemctl_user start web.service
    assert_success
    wait_active web.service
    run systemctl_user is-active web.service
    assert_output active

    run http_get 18080 /index.html
    assert_success
    assert_output marvik-e2e
    run podman_user exec e2e-web printenv GREETING
    assert_output "hello e2e"
    run podman_user exec e2e-web printenv GREETING NO_SUCH_VARIABLE
    assert_failure
    assert_output "hello e2e"
    run podman_user exec e2e-web cat /run/secrets/e2e_secret
    assert_output s3cret-value
    run podman_user exec e2e-web id -u
    assert_output "$E2E_UID"
    run podman_user inspect --format '{{index .Config.Labels "E2E"}}' e2e-web
    assert_output yes

    # Podman's own `secret exists`, which marvik relies on.
    run podman_user secret exists e2e_secret
    assert_success
    run podman_user secret exists no_such_secret
    assert_failure

    run systemctl_user stop web.service
    assert_success
    run systemctl_user disable web.service
    assert_success
    run systemctl_user is-active web.service
    assert_failure
    run podman_user container exists e2e-web
    assert_failure
}

@test "starting a pod service brings up its member container" {
    write_unit e2epod/e2epod.pod <<EOF
[Pod]
PodName=e2epod
PublishPort=18081:8081

[Install]
WantedBy=default.target
EOF
    write_unit e2epod/member.container <<EOF
[Container]
ContainerName=member
Image=$E2E_IMAGE
Pod=e2epod.pod
Exec=httpd -f -p 8081 -h /www

[Install]
WantedBy=default.target
EOF
    validate_units
    daemon_reload

    run systemctl_user start e2epod-pod.service
    assert_success
    wait_active e2epod-pod.service
    wait_active member.service
    run http_get 18081 /index.html
    assert_output marvik-e2e
    run podman_user pod exists e2epod
    assert_success
    run podman_user ps --filter pod=e2epod --format '{{.Names}}'
    assert_line member
}

@test "the local registry serves its image only after a login" {
    run podman_user login --get-login "$E2E_REGISTRY"
    assert_failure
    assert_output --partial "not logged into $E2E_REGISTRY"
    run podman_user pull -q "$E2E_REGISTRY_IMAGE"
    assert_failure

    run registry_login
    assert_success
    run podman_user login --get-login "$E2E_REGISTRY"
    assert_output "$E2E_REGISTRY_USER"
    run podman_user pull -q "$E2E_REGISTRY_IMAGE"
    assert_success
    run podman_user image exists "$E2E_REGISTRY_IMAGE"
    assert_success

    run registry_logout
    assert_success
    run podman_user login --get-login "$E2E_REGISTRY"
    assert_failure
}

@test "validate_units rejects what the generator rejects" {
    # unit text | what the failure names
    local cases=(
        $'[Container]\nImage=x\nNoSuchKey=1'"|unsupported key 'NoSuchKey'"
        $'[Container]\nContainerName=noimage'"|no Image"
        $'[Container]\nImage=x\nno equals sign'"|not a key-value pair"
        $'[Container]\nImage=x\nPod=missing.pod'"|missing.pod"
    )
    local entry text expect dir="$E2E_WORK/units"
    for entry in "${cases[@]}"; do
        text="${entry%|*}"
        expect="${entry##*|}"
        rm -rf "$dir"
        printf '%s\n' "$text" | user_file "$dir/bad.container"
        run validate_units "$dir"
        assert_failure
        assert_output --partial "$expect"
    done
    rm -rf "$dir"
    printf '[Container]\nImage=%s\n' "$E2E_IMAGE" | user_file "$dir/good.container"
    run validate_units "$dir"
    assert_success
}

@test "as_user_tty types each answer on a terminal once its prompt shows" {
    # shellcheck disable=SC2016 # expanded by the prompting shell
    run as_user_tty "First: " one "Second: " two -- bash -c '
        [ -t 0 ] || exit 9
        read -rs -p "First: " a; echo
        read -rs -p "Second: " b; echo
        echo "got $a/$b as $(id -un)"; exit 3'
    assert_failure 3
    assert_line "got one/two as $E2E_USER"
    refute_line --partial "First: one"

    run as_user_tty "Never: " x -- true
    assert_failure 124
}
