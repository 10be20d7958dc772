#!/usr/bin/env bats
# create --start-together on the real stack: several standalone services
# started by one call and one settle window, a pod whose service brings its
# members up as always, and a service that cannot start named at its check.

bats_require_minimum_version 1.5.0

load helpers
load marvik_helpers

# Three served containers on ports 1813N; PROGRAM replaces the server of the
# second one.
write_three() { # [PROGRAM]
    {
        echo "containers:"
        local i program
        for i in 1 2 3; do
            program=httpd
            [[ $i != 2 ]] || program=${1:-httpd}
            cat <<EOF
  web$i:
    image: $E2E_IMAGE
    serviceArgs: $program -f -p 813$i -h /www
    podmanArgs: --userns=keep-id
    ports: ['1813$i:813$i']
EOF
        done
    } >"$E2E_WORK/app.yaml"
}

@test "start-together: three services come up and serve; one that cannot start is named" {
    write_three
    run marvik create --start-together --config "$E2E_WORK/app.yaml"
    assert_success
    local i
    for i in 1 2 3; do
        assert_line --partial "[INFO]: (is-active) Started container service web$i"
        http_get "1813$i" /index.html >/dev/null
    done

    write_three /no/such/program
    run marvik create --start-together --config "$E2E_WORK/app.yaml"
    assert_failure 1
    assert_output --partial "[ERROR]: Failed to check if container service web2 is active: exit status 3"
}

@test "start-together: a pod's service starts its members as always" {
    cat >"$E2E_WORK/pod.yaml" <<EOF
init:
  commands:
    - mkdir -p $E2E_QUADLET_ROOT/togetherpod
pod:
  name: togetherpod
  ports: ['18134:8134', '18135:8135']
  args: --network=slirp4netns
containers:
  first:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8134 -h /www
  second:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8135 -h /www
EOF
    run marvik create --start-together --config "$E2E_WORK/pod.yaml"
    assert_success
    assert_line --partial "[INFO]: (is-active) Started container service first"
    assert_line --partial "[INFO]: (is-active) Started container service second"
    assert_equal "$(systemctl_user is-active togetherpod-pod.service)" active
    http_get 18134 /index.html >/dev/null
    http_get 18135 /index.html >/dev/null
}
