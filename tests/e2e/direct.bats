#!/usr/bin/env bats
# `marvik --withoutSystemd create` runs the pod and the containers with Podman
# directly, a second run replaces them, and `delete` removes them; no unit file
# and no service take part.

load helpers
load marvik_helpers

write_direct_doc() {
    local greeting="$1"
    cat >"$E2E_WORK/direct.yaml" <<EOF
containers:
  alpha:
    image: $E2E_IMAGE
    ports: ['18301:8301']
    serviceArgs: httpd -f -p 8301 -h /www
    podmanArgs: --userns=keep-id
    env:
      GREETING: $greeting
    volumes: ['$E2E_WORK/share:/share']
    cap_add: [SYS_TIME]
    secrets: [dtoken]
    replace: true
  beta:
    image: $E2E_REGISTRY_IMAGE
    autoUpdate: "True"
    ports: ['18302:8302']
    serviceArgs: httpd -f -p 8302 -h /www
    env:
      color: red
    secrets: [dtoken]
EOF
}

write_direct_pod_doc() {
    local role="$1"
    cat >"$E2E_WORK/dpod.yaml" <<EOF
pod:
  name: dpod
  ports: ['18311:8311', '18312:8312']
  args: --label=suite=e2e
containers:
  dfront:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8311 -h /www
    env:
      ROLE: $role
  dback:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8312 -h /www
EOF
}

# No unit file and no generated service: direct mode keeps away from systemd.
assert_no_units() {
    assert_equal "$(unit_files)" ""
    local generated
    generated="$(find "$E2E_RUNTIME_DIR/systemd/generator" -name '*.service' 2>/dev/null || true)"
    assert_equal "$generated" ""
}

@test "direct mode runs, replaces and deletes standalone containers" {
    as_user mkdir "$E2E_WORK/share"
    echo shared-file | user_file "$E2E_WORK/share/note.txt"
    registry_login
    write_direct_doc direct-1

    run marvik_tty 'dtoken=d1rect secret!' -- --withoutSystemd create --config "$E2E_WORK/direct.yaml" \
        --logfile "$E2E_WORK/first.log" --log-level debug
    assert_success
    # Both containers name the secret; it is asked for once.
    [[ "$(grep -c 'Enter dtoken (Input hidden): ' <<<"$output")" -eq 1 ]] ||
        fail "dtoken was not asked for exactly once"
    assert_output --partial "AutoUpdate only works when running the container as a systemd service."
    refute_output --partial 'd1rect'
    refute_output --partial 'echo still on'
    run grep -F 'd1rect' "$E2E_WORK/first.log"
    assert_failure
    assert_no_units

    run podman_user ps --format '{{.Names}}'
    assert_line alpha
    assert_line beta
    run http_get 18301 /index.html
    assert_output marvik-e2e
    run http_get 18302 /index.html
    assert_output marvik-e2e

    run container_env alpha GREETING CONTAINER_NAME
    assert_output $'direct-1\nalpha'
    # Keys go to Podman as written.
    run container_env beta color
    assert_output red
    run in_container alpha cat /run/secrets/dtoken
    assert_output 'd1rect secret!'
    run in_container beta cat /run/secrets/dtoken
    assert_output 'd1rect secret!'
    run in_container alpha cat /share/note.txt
    assert_output shared-file
    run in_container alpha id -u
    assert_output "$E2E_UID"
    run container_field alpha '{{.EffectiveCaps}}'
    assert_output --partial CAP_SYS_TIME
    run container_field alpha '{{index .Config.Labels "CONTAINER_NAME"}} {{index .Config.Labels "RUNNING_IN_SYSTEMD"}} {{index .Config.Labels "GREETING"}} {{.HostConfig.RestartPolicy.Name}} {{.Config.Timezone}}'
    assert_output "'alpha' false direct-1 always Europe/Berlin"

    local old_alpha old_beta
    old_alpha="$(container_field alpha '{{.Id}}')"
    old_beta="$(container_field beta '{{.Id}}')"

    write_direct_doc direct-2
    run marvik --withoutSystemd create --config "$E2E_WORK/direct.yaml" </dev/null
    assert_success
    refute_output --partial 'Enter dtoken'
    assert_output --partial "Deleted existing container alpha"
    assert_output --partial "Deleted existing container beta"
    assert_no_units
    run container_env alpha GREETING
    assert_output direct-2
    run http_get 18301 /index.html
    assert_output marvik-e2e
    run http_get 18302 /index.html
    assert_output marvik-e2e
    run podman_user ps -a --no-trunc --format '{{.ID}}'
    assert_equal "${#lines[@]}" 2
    refute_output --partial "$old_alpha"
    refute_output --partial "$old_beta"

    run marvik delete container 'alpha, beta' </dev/null
    assert_success
    assert_output --partial "Container alpha deleted successfully"
    assert_output --partial "Container beta deleted successfully"
    run podman_user ps -a --format '{{.Names}}'
    assert_success
    assert_output ''
    assert_not_served 18301
    assert_not_served 18302
    assert_no_units
}

@test "direct mode creates, replaces and deletes a pod with its members" {
    write_direct_pod_doc front-1
    run marvik --withoutSystemd create --config "$E2E_WORK/dpod.yaml" </dev/null
    assert_success
    assert_no_units

    run podman_user pod exists dpod
    assert_success
    # The pod's args reach `podman pod create`.
    run pod_field dpod '{{index .Labels "suite"}}'
    assert_output e2e
    run podman_user ps --filter pod=dpod --format '{{.Names}}'
    assert_line dfront
    assert_line dback
    run http_get 18311 /index.html
    assert_output marvik-e2e
    run http_get 18312 /index.html
    assert_output marvik-e2e
    run container_env dfront ROLE
    assert_output front-1
    run container_field dback '{{index .Config.Labels "RUNNING_IN_SYSTEMD"}}'
    assert_output false

    local old_pod old_front old_back
    old_pod="$(pod_field dpod '{{.Id}}')"
    old_front="$(container_field dfront '{{.Id}}')"
    old_back="$(container_field dback '{{.Id}}')"

    write_direct_pod_doc front-2
    run marvik --withoutSystemd create --config "$E2E_WORK/dpod.yaml" </dev/null
    assert_success
    assert_no_units
    run pod_field dpod '{{.Id}}'
    assert_success
    refute_output "$old_pod"
    run podman_user ps -a --no-trunc --filter pod=dpod --format '{{.ID}}'
    refute_output --partial "$old_front"
    refute_output --partial "$old_back"
    run podman_user ps --filter pod=dpod --format '{{.Names}}'
    assert_line dfront
    assert_line dback
    run container_env dfront ROLE
    assert_output front-2
    run http_get 18311 /index.html
    assert_output marvik-e2e
    run http_get 18312 /index.html
    assert_output marvik-e2e

    run marvik delete pod dpod </dev/null
    assert_success
    run podman_user pod exists dpod
    assert_failure
    run podman_user ps -a --format '{{.Names}}'
    assert_success
    assert_output ''
    assert_not_served 18311
    assert_no_units
}

@test "direct mode passes env values unchanged, as the unit file does" {
    # key | value in the document | value inside the container
    # An operator's 007 (a zip code, a mode) must not become 7.
    local cases=(
        "LEADING|007|007"
        "PLUS|+5|+5"
        "MINUS_ZERO|-0|-0"
        "NEGATIVE|-042|-042"
        "MIXED|12abc|12abc"
        "EXPONENT|1e3|1e3"
        "TOO_BIG|99999999999999999999|99999999999999999999"
        "EMPTY||"
    )
    local entry key value expect keys=() expected=''
    {
        printf 'containers:\n  numbers:\n    image: %s\n    serviceArgs: sleep 600\n    env:\n' "$E2E_IMAGE"
        for entry in "${cases[@]}"; do
            split_row "$entry" key value expect
            printf '      %s: "%s"\n' "$key" "$value"
            keys+=("$key")
            expected+="$key=$expect"$'\n'
        done
    } >"$E2E_WORK/numbers.yaml"

    run marvik --withoutSystemd create --config "$E2E_WORK/numbers.yaml" </dev/null
    assert_success
    run container_env numbers "${keys[@]}"
    assert_success
    local got='' i
    for i in "${!keys[@]}"; do
        got+="${keys[i]}=${lines[i]:-}"$'\n'
    done
    assert_equal "$got" "$expected"
    run container_field numbers '{{index .Config.Labels "LEADING"}}'
    assert_output 007
}
