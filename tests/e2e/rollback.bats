#!/usr/bin/env bats
# create --rollback on the real stack: a served container re-deployed with a
# command that cannot start answers again on its port once the run has
# failed; without --rollback the failure leaves the broken one, as before.
# Two creates at once end one after the other with a working service.

bats_require_minimum_version 1.5.0

load helpers
load marvik_helpers

# A served container, or (with a program argument) one whose command does
# not exist, so that its start fails.
write_web() { # [PROGRAM]
    cat >"$E2E_WORK/app.yaml" <<EOF
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: ${1:-httpd} -f -p 8121 -h /www
    podmanArgs: --userns=keep-id
    ports: ['18121:8121']
EOF
}

@test "rollback: a broken re-deploy puts the served container back, in both modes" {
    # mode option | the restore line
    local -a cases=(
        "|Rolled back container web: its previous unit is back and web.service is active"
        "--withoutSystemd|Rolled back container web: the previous container is back and running"
    )
    local row mode line
    for row in "${cases[@]}"; do
        mode=${row%%|*} line=${row#*|}
        write_web
        run marvik $mode create --config "$E2E_WORK/app.yaml"
        assert_success
        http_get 18121 /index.html >/dev/null

        write_web /no/such/program
        run marvik $mode create --rollback --config "$E2E_WORK/app.yaml"
        assert_failure 1
        assert_output --partial "[INFO]: Rolling back: "
        assert_output --partial "[INFO]: $line"
        http_get 18121 /index.html >/dev/null
        [[ "$(container_field web '{{.Config.Cmd}}')" != */no/such/program* ]] ||
            fail "the broken container is the one running"
        if [[ -z $mode ]]; then
            assert_equal "$(systemctl_user is-active web.service)" active
        else
            run podman_user container exists web.marvik-previous
            assert_failure
        fi
        e2e_reset
    done
}

@test "rollback: without --rollback a broken re-deploy fails as before and leaves it broken" {
    write_web
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_success
    http_get 18121 /index.html >/dev/null
    write_web /no/such/program
    run marvik create --config "$E2E_WORK/app.yaml"
    assert_failure 1
    refute_output --partial "Rolled back"
    assert_not_served 18121
}

@test "two creates at once run one after the other and end with a working service" {
    write_web
    marvik create --config "$E2E_WORK/app.yaml" >"$BATS_TEST_TMPDIR/first.out" 2>&1 &
    local first=$!
    run marvik create --config "$E2E_WORK/app.yaml"
    local second=$status
    local status1=0
    wait "$first" || status1=$?
    assert_equal "first $status1, second $second" "first 0, second 0"
    grep -q "Waiting up to 60 s for another marvik run" "$BATS_TEST_TMPDIR/first.out" ||
        assert_output --partial "Waiting up to 60 s for another marvik run"
    wait_active web.service
    http_get 18121 /index.html >/dev/null
}
