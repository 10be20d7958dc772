#!/usr/bin/env bats
# The Ansible collection of contrib/ansible against the real stack: playbooks
# run by ansible-playbook as the service account (connection local) inside the
# end-to-end sandbox. Run through tests/ansible/run.sh.
load ../e2e/helpers
load ../e2e/marvik_helpers
load ansible_helpers

setup_file() { collection_stage; }

setup() {
    marvik_setup
    OUT="$E2E_WORK/out.txt"
    RESULTS="$E2E_WORK/results.json"
}

# play PLAYBOOK [ARGS...]: ansible-playbook as the account; its output in
# $OUT (stdout and stderr), each task's result in $RESULTS; the status is
# ansible-playbook's.
play() {
    local book=$1 status=0
    shift
    rm -f "$RESULTS"
    as_user mkdir -p "$E2E_WORK/.ansible/tmp"
    ansible_env "$E2E_WORK"
    as_user env "${ANSIBLE_ENV[@]}" /usr/bin/timeout -k 10 "$PLAY_TIMEOUT" \
        ansible-playbook -i localhost, -c local "$book" "$@" </dev/null >"$OUT" 2>&1 || status=$?
    [[ $status -ne 124 ]] || echo "ansible-playbook hung: killed after $PLAY_TIMEOUT s" >&2
    return "$status"
}

# play_ok / play_fails: play that must succeed / fail (status 2: a task failed).
play_ok() {
    play "$@" || {
        cat "$OUT" >&2
        fail "ansible-playbook failed"
    }
}
play_fails() {
    local status=0
    play "$@" || status=$?
    [[ $status -eq 2 ]] || {
        cat "$OUT" >&2
        fail "ansible-playbook: status $status, expected 2 (a failed task)"
    }
}

# write_play FILE: a play as the account against localhost, its tasks on stdin.
write_play() {
    {
        printf -- '- hosts: localhost\n  connection: local\n  gather_facts: false\n  tasks:\n'
        sed 's/^/    /'
    } | user_file "$1"
}

# apply_play FILE DOC [OPTION-LINES]: a play with one task "apply" of DOC.
apply_play() {
    local file=$1 doc=$2 extra=${3:-}
    write_play "$file" <<EOF
- name: apply
  marvik.marvik.marvik_document:
    path: $doc
    marvik_path: $MARVIK_BIN
$(printf '%s' "$extra" | sed 's/^/    /')
EOF
}

# web_doc FILE PORT [GREETING] [IMAGE]: one container serving on PORT.
web_doc() {
    user_file "$1" <<EOF
containers:
  web:
    image: ${4:-$E2E_IMAGE}
    ports: ['$2:8080']
    serviceArgs: httpd -f -p 8080 -h /www
    env:
      greeting: ${3:-hello}
EOF
}

# rollback_play FILE NAME TO: a play with one task "rollback" that puts
# revision TO of deployment NAME back.
rollback_play() {
    write_play "$1" <<EOF
- name: rollback
  marvik.marvik.marvik_rollback:
    name: $2
    to: $3
    marvik_path: $MARVIK_BIN
EOF
}

# What a check run must leave as it is: the unit files with their text and
# the account's containers and pods.
host_state() {
    local units containers pods
    units="$(find /etc/containers/systemd -type f -exec sha256sum {} + | sort)" || return 1
    # StartedAt: a restart shows.
    # shellcheck disable=SC2016 # expanded by the account's shell
    containers="$(set -o pipefail; as_user sh -c 'ids=$(podman ps -aq) || exit 1
        [ -z "$ids" ] || podman container inspect $ids \
            --format "{{.Id}} {{.Name}} {{.State.Status}} {{.State.StartedAt}}"' | sort)" || return 1
    pods="$(set -o pipefail; podman_user pod ps --format '{{.ID}} {{.Name}} {{.Status}}' | sort)" || return 1
    printf '%s\n' "$units" "--" "$containers" "--" "$pods"
}

service_prop() { systemctl_user show -p "$2" --value "$1"; }

@test "first run creates and reports changed; the second run changes and restarts nothing" {
    web_doc "$E2E_WORK/web.yaml" 18151
    apply_play "$E2E_WORK/play.yml" "$E2E_WORK/web.yaml"
    play_ok "$E2E_WORK/play.yml"
    assert_equal "$(field apply changed)" true
    assert_equal "$(field apply report.result)" ok
    assert_equal "$(field apply report.containers.0.name)" web
    assert_equal "$(field apply report.containers.0.unit.action)" created
    assert_equal "$(field apply units.0.path)" "$E2E_QUADLET_ROOT/web.container"
    assert_file_exists "$E2E_QUADLET_ROOT/web.container"
    wait_active web.service
    run http_get 18151 /index.html
    assert_output marvik-e2e
    local pid
    pid="$(service_prop web.service MainPID)"
    [[ "$pid" -gt 0 ]] || fail "web.service has no main process"

    play_ok "$E2E_WORK/play.yml"
    assert_equal "$(field apply changed)" false
    assert_equal "$(field apply report.changed)" false
    assert_equal "$(field apply report.containers.0.unit.action)" unchanged
    assert_equal "$(field apply report.containers.0.service.actions)" '["left running"]'
    assert_equal "$(service_prop web.service MainPID)" "$pid"
}

@test "a pod document applied twice reports changed=0 the second time and restarts nothing" {
    user_file "$E2E_WORK/pod.yaml" <<EOF
init:
  commands:
    - mkdir -p $E2E_QUADLET_ROOT/apod
pod:
  name: apod
  ports: ['18163:8163']
containers:
  apod-web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8163 -h /www
  apod-worker:
    image: $E2E_IMAGE
    serviceArgs: sleep 1000000
EOF
    apply_play "$E2E_WORK/play.yml" "$E2E_WORK/pod.yaml" "keep_unchanged: true"
    play_ok "$E2E_WORK/play.yml"
    assert_equal "$(field apply changed)" true
    wait_active apod-web.service
    wait_active apod-worker.service
    run http_get 18163 /index.html
    assert_output marvik-e2e
    local services=(apod-pod apod-web apod-worker) pids=() i
    for i in "${!services[@]}"; do
        pids[i]="$(service_prop "${services[i]}.service" MainPID)"
    done

    play_ok "$E2E_WORK/play.yml"
    assert_equal "$(field apply changed)" false
    assert_equal "$(field apply report.changed)" false
    # What a fleet sees: nothing changed, so no handler fires.
    run grep -E '^localhost +: ok=[0-9]+ +changed=0 ' "$OUT"
    assert_success
    run field apply units
    assert_success
    refute_output --partial '"action": "created"'
    refute_output --partial '"action": "replaced"'
    for i in "${!services[@]}"; do
        assert_equal "$(service_prop "${services[i]}.service" MainPID)" "${pids[i]}"
    done
    run http_get 18163 /index.html
    assert_output marvik-e2e
}

@test "content is applied like a file, and the temporary document is gone afterwards" {
    write_play "$E2E_WORK/play.yml" <<EOF
- name: apply
  marvik.marvik.marvik_document:
    content: |
      containers:
        inline:
          image: $E2E_IMAGE
          ports: ['18152:8080']
          serviceArgs: httpd -f -p 8080 -h /www
    marvik_path: $MARVIK_BIN
EOF
    play_ok "$E2E_WORK/play.yml"
    assert_equal "$(field apply changed)" true
    wait_active inline.service
    run http_get 18152 /index.html
    assert_output marvik-e2e
    local cmd
    cmd="$(field apply cmd)"
    [[ "$cmd" =~ --config\ ([^ \"]+) ]] || fail "no --config in $cmd"
    assert_file_not_exists "${BASH_REMATCH[1]}"
    assert_dir_not_exists "$(dirname "${BASH_REMATCH[1]}")"
}

@test "check mode changes nothing and says what would change" {
    web_doc "$E2E_WORK/v1.yaml" 18153 one
    web_doc "$E2E_WORK/v2.yaml" 18153 two
    apply_play "$E2E_WORK/v1.yml" "$E2E_WORK/v1.yaml"
    apply_play "$E2E_WORK/v2.yml" "$E2E_WORK/v2.yaml"

    local before
    before="$(host_state)"
    play_ok "$E2E_WORK/v1.yml" --check
    assert_equal "$(field apply changed)" true
    assert_equal "$(field apply report.dry_run)" true
    assert_equal "$(field apply report.containers.0.unit.action)" created
    assert_equal "$(host_state)" "$before"
    assert_file_not_exists "$E2E_QUADLET_ROOT/web.container"

    play_ok "$E2E_WORK/v1.yml"
    wait_active web.service
    before="$(host_state)"
    play_ok "$E2E_WORK/v2.yml" --check
    assert_equal "$(field apply changed)" true
    assert_equal "$(field apply report.containers.0.unit.action)" replaced
    assert_equal "$(host_state)" "$before"
    run grep -c "^Environment=GREETING='one'" "$E2E_QUADLET_ROOT/web.container"
    assert_output 1

    play_ok "$E2E_WORK/v1.yml" --check
    assert_equal "$(field apply changed)" false
    assert_equal "$(host_state)" "$before"
}

@test "diff mode returns the unit diff, and the podman command without systemd" {
    web_doc "$E2E_WORK/v1.yaml" 18154 one
    web_doc "$E2E_WORK/v2.yaml" 18154 two
    apply_play "$E2E_WORK/v1.yml" "$E2E_WORK/v1.yaml"
    apply_play "$E2E_WORK/v2.yml" "$E2E_WORK/v2.yaml"
    play_ok "$E2E_WORK/v1.yml"
    local old new
    old="$(grep '^Environment=GREETING=' "$E2E_QUADLET_ROOT/web.container")"
    [[ "$old" == *one* ]] || fail "no greeting line in the unit: $old"

    play_ok "$E2E_WORK/v2.yml" --diff
    new="$(grep '^Environment=GREETING=' "$E2E_QUADLET_ROOT/web.container")"
    [[ "$new" == *two* ]] || fail "the unit was not replaced: $new"
    assert_equal "$(field apply diff.0.after_header)" "$E2E_QUADLET_ROOT/web.container"
    run field apply diff.0.prepared
    assert_success
    assert_line -- "-$old"
    assert_line -- "+$new"
    # The default output shows it to people too.
    run cat "$OUT"
    assert_line -- "-$old"
    assert_line -- "+$new"

    # Direct mode: the command line instead of a unit.
    user_file "$E2E_WORK/direct.yaml" <<EOF
containers:
  plain:
    image: $E2E_IMAGE
    serviceArgs: sleep 1000000
    env:
      greeting: three
EOF
    apply_play "$E2E_WORK/direct.yml" "$E2E_WORK/direct.yaml" "without_systemd: true"
    play_ok "$E2E_WORK/direct.yml" --check --diff
    assert_equal "$(field apply report.mode)" direct
    run field apply diff
    assert_success
    assert_output --partial 'podman command of plain'
    assert_output --partial -- '--name=plain'
    assert_output --partial 'greeting=three'
    run podman_user ps -a --format '{{.Names}}'
    refute_line plain
}

@test "a document with errors fails with validate's findings and changes nothing" {
    user_file "$E2E_WORK/bad.yaml" <<EOF
containers:
  web:
    image: $E2E_IMAGE
    portz: ['18155:8080']
EOF
    apply_play "$E2E_WORK/play.yml" "$E2E_WORK/bad.yaml"
    local before
    before="$(host_state)"
    play_fails "$E2E_WORK/play.yml"
    assert_equal "$(field apply _status)" failed
    run field apply msg
    assert_output --partial "$E2E_WORK/bad.yaml:4:5: error: unknown key 'portz'"
    run field apply findings
    assert_output --partial '"line": 4, "column": 5, "severity": "error"'
    run field apply cmd
    refute_output --partial ' create '
    assert_equal "$(host_state)" "$before"
}

@test "a failed create is a failed task with marvik's error and its report" {
    # Validate cannot know that the image is missing; create finds out.
    web_doc "$E2E_WORK/missing.yaml" 18156 hi localhost/marvik-ansible-missing:latest
    apply_play "$E2E_WORK/play.yml" "$E2E_WORK/missing.yaml"
    play_fails "$E2E_WORK/play.yml"
    assert_equal "$(field apply report.result)" failed
    run field apply msg
    assert_output --partial "marvik create failed"
    assert_output --partial "$(field apply report.error.message)"
    run field apply stderr
    assert_output --partial marvik-ansible-missing
}

@test "a broken image with rollback fails and leaves the previous service serving" {
    if ! "$MARVIK_BIN" create --help | grep -q -- '--rollback'; then
        skip "this marvik has no create --rollback"
    fi
    # A name of its own: an image that cannot start.
    as_user podman import -q --change 'ENTRYPOINT ["/nonexistent"]' "$E2E_IMAGE_TAR" \
        localhost/marvik-ansible-broken:latest >/dev/null
    web_doc "$E2E_WORK/good.yaml" 18157 good
    web_doc "$E2E_WORK/broken.yaml" 18157 broken localhost/marvik-ansible-broken:latest
    apply_play "$E2E_WORK/good.yml" "$E2E_WORK/good.yaml"
    apply_play "$E2E_WORK/broken.yml" "$E2E_WORK/broken.yaml"
    play_ok "$E2E_WORK/good.yml"
    wait_active web.service
    local unit
    unit="$(cat "$E2E_QUADLET_ROOT/web.container")"

    play_fails "$E2E_WORK/broken.yml"
    assert_equal "$(field apply rollback_used)" true
    run field apply msg
    assert_output --partial "marvik create failed"
    run field apply rollback
    assert_success
    assert_output --partial restored
    wait_active web.service
    run http_get 18157 /index.html
    assert_output marvik-e2e
    assert_equal "$(cat "$E2E_QUADLET_ROOT/web.container")" "$unit"
}

@test "rollback asked of a marvik without it fails clearly before anything is done" {
    # An older marvik: its help does not list the option.
    local older="$E2E_WORK/older-marvik"
    user_file "$older" <<EOF
#!/bin/bash
if [[ " \$* " == *" --help "* ]]; then
    "$MARVIK_BIN" "\$@" | grep -v -e --rollback
    exit "\${PIPESTATUS[0]}"
fi
exec "$MARVIK_BIN" "\$@"
EOF
    chmod 0755 "$older"
    web_doc "$E2E_WORK/web.yaml" 18158
    MARVIK_BIN=$older apply_play "$E2E_WORK/play.yml" "$E2E_WORK/web.yaml" "rollback: true"
    play_fails "$E2E_WORK/play.yml"
    run field apply msg
    assert_output --partial "has no create --rollback"
    assert_file_not_exists "$E2E_QUADLET_ROOT/web.container"
    # Left unset, the option is simply not passed.
    MARVIK_BIN=$older apply_play "$E2E_WORK/play.yml" "$E2E_WORK/web.yaml"
    play_ok "$E2E_WORK/play.yml"
    assert_equal "$(field apply rollback_used)" false
    run field apply cmd
    refute_output --partial -- --rollback
}

@test "start_together is passed to marvik, or refused clearly by a marvik without it" {
    web_doc "$E2E_WORK/web.yaml" 18159
    apply_play "$E2E_WORK/play.yml" "$E2E_WORK/web.yaml" "start_together: true"
    if ! "$MARVIK_BIN" create --help | grep -q -- '--start-together'; then
        play_fails "$E2E_WORK/play.yml"
        run field apply msg
        assert_output --partial "has no create --start-together"
        assert_file_not_exists "$E2E_QUADLET_ROOT/web.container"
        skip "this marvik has no create --start-together: only the refusal was tested"
    fi
    play_ok "$E2E_WORK/play.yml"
    run field apply cmd
    assert_output --partial -- --start-together
    wait_active web.service
}

@test "check mode on a host without marvik says the document would be applied; a real run fails" {
    web_doc "$E2E_WORK/web.yaml" 18164
    local missing="$E2E_WORK/nowhere/marvik" before
    # marvik_path | what check mode says | what the real run says
    local cases=(
        "marvik-not-installed|marvik-not-installed not found on PATH|marvik-not-installed not found on PATH"
        "$missing|marvik_path $missing does not exist|marvik_path $missing is not an executable file"
    )
    local case path check_says run_says
    for case in "${cases[@]}"; do
        IFS='|' read -r path check_says run_says <<<"$case"
        MARVIK_BIN=$path apply_play "$E2E_WORK/play.yml" "$E2E_WORK/web.yaml"
        MARVIK_BIN=$path apply_play "$E2E_WORK/absent.yml" "$E2E_WORK/web.yaml" "state: absent"
        before="$(host_state)"
        play_ok "$E2E_WORK/play.yml" --check
        assert_equal "$(field apply changed)" true
        run field apply msg
        assert_output --partial "$check_says"
        assert_output --partial "; once marvik is installed, the document would be applied"
        run field apply warnings
        assert_output --partial "$check_says"
        play_ok "$E2E_WORK/absent.yml" --check
        assert_equal "$(field apply changed)" false
        assert_equal "$(field apply removed)" '{"containers": [], "pod": null}'
        assert_equal "$(host_state)" "$before"

        play_fails "$E2E_WORK/play.yml"
        run field apply msg
        assert_output --partial "$run_says"
        assert_file_not_exists "$E2E_QUADLET_ROOT/web.container"
    done

    write_play "$E2E_WORK/status.yml" <<EOF
- name: status
  marvik.marvik.marvik_status:
    path: $E2E_WORK/web.yaml
    marvik_path: marvik-not-installed
EOF
    play_ok "$E2E_WORK/status.yml" --check
    assert_equal "$(field status _status)" skipped
    run field status msg
    assert_output --partial "nothing to compare until marvik is installed"
}

@test "state absent removes the pod and containers the document made, check mode first" {
    user_file "$E2E_WORK/app.yaml" <<EOF
init:
  commands:
    - mkdir -p "/etc/containers/systemd/users/\$(id -u)/shop"
  vars:
    prefix: shop
pod:
  name: shop
  ports: ['18160:8090']
containers:
  {prefix}-web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8090 -h /www
  {prefix}-worker:
    image: $E2E_IMAGE
    serviceArgs: sleep 1000000
EOF
    # Quoted: a placeholder may not begin a plain YAML key.
    sed -i 's/^  {prefix}-\(web\|worker\):/  "{prefix}-\1":/' "$E2E_WORK/app.yaml"
    user_file "$E2E_WORK/solo.yaml" <<EOF
containers:
  solo:
    image: $E2E_IMAGE
    serviceArgs: sleep 1000000
EOF
    apply_play "$E2E_WORK/up.yml" "$E2E_WORK/app.yaml"
    apply_play "$E2E_WORK/down.yml" "$E2E_WORK/app.yaml" "state: absent"
    apply_play "$E2E_WORK/solo.yml" "$E2E_WORK/solo.yaml"
    play_ok "$E2E_WORK/up.yml"
    play_ok "$E2E_WORK/solo.yml"
    wait_active shop-web.service
    wait_active solo.service
    run http_get 18160 /index.html
    assert_output marvik-e2e

    local before
    before="$(host_state)"
    play_ok "$E2E_WORK/down.yml" --check --diff
    assert_equal "$(field apply changed)" true
    assert_equal "$(field apply removed)" '{"containers": ["shop-web", "shop-worker"], "pod": "shop"}'
    run field apply diff
    assert_output --partial "$E2E_QUADLET_ROOT/shop/shop-web.container"
    assert_equal "$(host_state)" "$before"

    play_ok "$E2E_WORK/down.yml"
    assert_equal "$(field apply changed)" true
    assert_equal "$(field apply reports.0.command)" "delete container"
    assert_equal "$(field apply reports.1.command)" "delete pod"
    run unit_files
    assert_output "$E2E_QUADLET_ROOT/solo.container"
    run podman_user ps -a --format '{{.Names}}'
    assert_output solo
    run podman_user pod ps -q
    assert_output ''
    assert_not_served 18160
    wait_active solo.service

    play_ok "$E2E_WORK/down.yml"
    assert_equal "$(field apply changed)" false
    assert_equal "$(field apply removed)" '{"containers": [], "pod": null}'
}

@test "marvik_status returns the status as facts; drift is no failure" {
    if ! "$MARVIK_BIN" --help | grep -qE '^[[:space:]]+status[[:space:]]'; then
        skip "this marvik has no status command"
    fi
    web_doc "$E2E_WORK/v1.yaml" 18161 one
    web_doc "$E2E_WORK/v2.yaml" 18161 two
    apply_play "$E2E_WORK/up.yml" "$E2E_WORK/v1.yaml"
    play_ok "$E2E_WORK/up.yml"
    wait_active web.service
    local doc
    for doc in v1 v2; do
        write_play "$E2E_WORK/status-$doc.yml" <<EOF
- name: status
  marvik.marvik.marvik_status:
    path: $E2E_WORK/$doc.yaml
    marvik_path: $MARVIK_BIN
- name: facts
  ansible.builtin.debug:
    var: marvik_status
EOF
    done
    play_ok "$E2E_WORK/status-v1.yml"
    assert_equal "$(field status changed)" false
    assert_equal "$(field status in_sync)" true
    assert_equal "$(field facts marvik_status.in_sync)" true
    play_ok "$E2E_WORK/status-v2.yml"
    assert_equal "$(field status in_sync)" false
    assert_equal "$(field status drift)" '["web"]'
    assert_equal "$(field facts marvik_status.in_sync)" false
}

@test "the revisions around each run, marvik_status's current revision, and marvik_rollback" {
    if ! "$MARVIK_BIN" --help | grep -qE '^[[:space:]]+rollback[[:space:]]'; then
        skip "this marvik has no rollback command"
    fi
    local doc="$E2E_WORK/web.yaml"
    apply_play "$E2E_WORK/apply.yml" "$doc"
    write_play "$E2E_WORK/status.yml" <<EOF
- name: status
  marvik.marvik.marvik_status:
    path: $doc
    marvik_path: $MARVIK_BIN
EOF

    # greeting | revision before | after | recorded by the run
    local runs=("one|null|1|1" "two|1|2|2" "two|2|2|null") run greeting before after recorded
    for run in "${runs[@]}"; do
        IFS='|' read -r greeting before after recorded <<<"$run"
        web_doc "$doc" 18165 "$greeting"
        play_ok "$E2E_WORK/apply.yml"
        assert_equal "$(field apply deployment)" \
            "{\"name\": \"web\", \"revision_before\": $before, \"revision\": $after, \"recorded\": $recorded}"
    done
    play_ok "$E2E_WORK/status.yml"
    assert_equal "$(field status revision)" 2
    assert_equal "$(field status ansible_facts.marvik_status.deployment.name)" web
    assert_equal "$(field status ansible_facts.marvik_status.deployment.revision)" 2

    # Check mode: a dry run, nothing changed and nothing recorded.
    rollback_play "$E2E_WORK/rollback.yml" web 1
    wait_active web.service
    local state
    state="$(host_state)"
    play_ok "$E2E_WORK/rollback.yml" --check
    assert_equal "$(field rollback changed)" true
    assert_equal "$(field rollback report.dry_run)" true
    run field rollback cmd
    assert_output --partial -- '--dry-run'
    assert_equal "$(host_state)" "$state"
    play_ok "$E2E_WORK/status.yml"
    assert_equal "$(field status revision)" 2

    play_ok "$E2E_WORK/rollback.yml"
    assert_equal "$(field rollback changed)" true
    assert_equal "$(field rollback report.command)" rollback
    assert_equal "$(field rollback deployment)" \
        '{"name": "web", "revision_before": 2, "revision": 3, "recorded": 3}'
    run grep -c "^Environment=GREETING='one'" "$E2E_QUADLET_ROOT/web.container"
    assert_output 1
    wait_active web.service
    run http_get 18165 /index.html
    assert_output marvik-e2e
    play_ok "$E2E_WORK/status.yml"
    assert_equal "$(field status revision)" 3

    # A revision the store does not have: marvik's refusal, nothing changed.
    state="$(host_state)"
    rollback_play "$E2E_WORK/rollback.yml" web 9
    play_fails "$E2E_WORK/rollback.yml"
    run field rollback msg
    assert_output --partial "marvik rollback failed: "
    assert_equal "$(field rollback deployment.revision)" 3
    assert_equal "$(host_state)" "$state"
}

# vault_var FILE VALUE: FILE holds db_password, VALUE encrypted with the
# password in $E2E_WORK/vault-pass; the value goes on standard input.
vault_var() {
    ansible_env "$E2E_WORK"
    printf '%s' "$2" | as_user env "${ANSIBLE_ENV[@]}" /usr/bin/timeout -k 10 "$PLAY_TIMEOUT" \
        ansible-vault encrypt_string --vault-password-file "$E2E_WORK/vault-pass" \
        --stdin-name db_password >"$E2E_WORK/vault.out" || fail "ansible-vault encrypt_string failed"
    user_file "$1" <"$E2E_WORK/vault.out"
}

@test "a secret from a Vault-encrypted variable reaches the container; a new value restarts it" {
    # shellcheck disable=SC2016 # a literal $ in the value
    local one='v4ult "one" & $HOME: #not-a-comment' three='three: by the role'
    local two="two\\with 'backslash'
and a second line"
    printf 'vault-test-password\n' | user_file "$E2E_WORK/vault-pass"
    chmod 0600 "$E2E_WORK/vault-pass"
    vault_var "$E2E_WORK/vault.yml" "$one"
    run grep -F v4ult "$E2E_WORK/vault.yml"
    assert_failure
    user_file "$E2E_WORK/secret.yaml" <<EOF
containers:
  vaulted:
    image: $E2E_IMAGE
    serviceArgs: sleep 1000000
    secrets: [ansible_db]
EOF
    user_file "$E2E_WORK/play.yml" <<EOF
- hosts: localhost
  connection: local
  gather_facts: false
  vars_files: [$E2E_WORK/vault.yml]
  tasks:
    - name: apply
      marvik.marvik.marvik_document:
        path: $E2E_WORK/secret.yaml
        marvik_path: $MARVIK_BIN
        keep_unchanged: true
        secrets:
          ansible_db: "{{ db_password }}"
EOF
    local vault=(--vault-password-file "$E2E_WORK/vault-pass")
    # -v: each result is printed too, and must not show the value either.
    play_ok "$E2E_WORK/play.yml" "${vault[@]}" -v
    assert_equal "$(field apply changed)" true
    run field apply cmd
    assert_output --partial -- '--secrets-file -'
    wait_active vaulted.service
    run in_container vaulted cat /run/secrets/ansible_db
    assert_output "$one"
    local started
    started="$(container_field vaulted '{{.State.StartedAt}}')"

    # The same value again: nothing to do.
    play_ok "$E2E_WORK/play.yml" "${vault[@]}" -v
    assert_equal "$(field apply changed)" false
    assert_equal "$(field apply secrets_replaced)" '[]'
    assert_equal "$(container_field vaulted '{{.State.StartedAt}}')" "$started"

    # A new value in the vault: check mode says so and touches nothing.
    vault_var "$E2E_WORK/vault.yml" "$two"
    play_ok "$E2E_WORK/play.yml" "${vault[@]}" -v --check
    assert_equal "$(field apply changed)" true
    run in_container vaulted cat /run/secrets/ansible_db
    assert_output "$one"
    assert_equal "$(container_field vaulted '{{.State.StartedAt}}')" "$started"

    play_ok "$E2E_WORK/play.yml" "${vault[@]}" -v
    assert_equal "$(field apply changed)" true
    assert_equal "$(field apply secrets_replaced)" '["ansible_db"]'
    wait_active vaulted.service
    run in_container vaulted cat /run/secrets/ansible_db
    assert_output "$two"
    [[ "$(container_field vaulted '{{.State.StartedAt}}')" != "$started" ]] ||
        fail "the container was not restarted with the new value"

    # The role hands its secrets over the same way.
    vault_var "$E2E_WORK/vault.yml" "$three"
    user_file "$E2E_WORK/role.yml" <<EOF
- hosts: localhost
  connection: local
  gather_facts: false
  vars_files: [$E2E_WORK/vault.yml]
  roles:
    - role: marvik.marvik.marvik_host
      marvik_host_prepare: false
      marvik_host_become: false
      marvik_host_user: $E2E_USER
      marvik_host_document: $E2E_WORK/secret.yaml
      marvik_host_marvik_path: $MARVIK_BIN
      marvik_host_secrets:
        ansible_db: "{{ db_password }}"
EOF
    play_ok "$E2E_WORK/role.yml" "${vault[@]}" -v
    assert_equal "$(field 'Apply the document as the service account' secrets_replaced)" '["ansible_db"]'
    wait_active vaulted.service
    run in_container vaulted cat /run/secrets/ansible_db
    assert_output "$three"

    # No value, nor a line of one, in what Ansible showed or returned.
    local part
    for part in "$one" "two\\with" "and a second line" "$three"; do
        run grep -F -- "$part" "$OUT" "$RESULTS"
        assert_failure
    done
}

@test "the role applies a document as the account it runs as" {
    web_doc "$E2E_WORK/web.yaml" 18162
    write_play "$E2E_WORK/role.yml" <<EOF
- name: role
  ansible.builtin.include_role:
    name: marvik.marvik.marvik_host
  vars:
    marvik_host_prepare: false
    marvik_host_become: false
    marvik_host_user: $E2E_USER
    marvik_host_document: $E2E_WORK/web.yaml
    marvik_host_marvik_path: $MARVIK_BIN
    marvik_host_start_together: true
- name: result
  ansible.builtin.debug:
    var: marvik_host_result
EOF
    play_ok "$E2E_WORK/role.yml"
    assert_equal "$(field result marvik_host_result.changed)" true
    run field result marvik_host_result.cmd
    assert_output --partial -- --start-together
    wait_active web.service
    run http_get 18162 /index.html
    assert_output marvik-e2e
    play_ok "$E2E_WORK/role.yml"
    assert_equal "$(field result marvik_host_result.changed)" false
}

# root_play PLAYBOOK [ARGS...]: ansible-playbook as root (the test's own
# user), otherwise as play.
root_play() {
    local book=$1 status=0
    shift
    rm -f "$RESULTS"
    mkdir -p "$BATS_TEST_TMPDIR/.ansible/tmp"
    ansible_env "$BATS_TEST_TMPDIR"
    env "${ANSIBLE_ENV[@]}" /usr/bin/timeout -k 10 "$PLAY_TIMEOUT" \
        ansible-playbook -i localhost, -c local "$book" "$@" </dev/null >"$OUT" 2>&1 || status=$?
    [[ $status -eq 0 ]] || { cat "$OUT" >&2; fail "ansible-playbook: status $status"; }
}

@test "the role's root part in check mode would install, add the account and linger, touching nothing" {
    local account=marvikroletest pkg="$BATS_TEST_TMPDIR/pkg" deb="$BATS_TEST_TMPDIR/marvik-role-test.deb"
    RESULTS="$BATS_TEST_TMPDIR/results.json"
    ! id "$account" >/dev/null 2>&1 || fail "$account exists before the test"
    ! dpkg-query -W marvik-role-test >/dev/null 2>&1 || fail "marvik-role-test is installed before the test"
    # A stand-in package of its own name: check mode only reads it.
    mkdir -p "$pkg/DEBIAN"
    printf 'Package: marvik-role-test\nVersion: 1.0\nArchitecture: all\nMaintainer: test <test@invalid>\nDescription: stand-in\n' \
        >"$pkg/DEBIAN/control"
    dpkg-deb -b "$pkg" "$deb" >/dev/null
    local remote
    for remote in false true; do
        cat >"$BATS_TEST_TMPDIR/role-$remote.yml" <<EOF
- hosts: localhost
  connection: local
  gather_facts: false
  roles:
    - role: marvik.marvik.marvik_host
      marvik_host_become: false
      marvik_host_user: $account
      marvik_host_deb: $deb
      marvik_host_deb_remote: $remote
      marvik_host_document_content: "containers: {}"
EOF
    done

    # From the controller: the copy would be made, so the package is not there to check yet.
    root_play "$BATS_TEST_TMPDIR/role-false.yml" --check
    assert_equal "$(field "Copy marvik's package to the host" changed)" true
    assert_equal "$(field "Install marvik's package" _status)" skipped
    assert_equal "$(field 'Make sure the service account exists' changed)" true
    assert_equal "$(field 'Enable lingering for the service account' changed)" true
    assert_equal "$(field "Start the account's user manager" _status)" skipped
    assert_equal "$(field "Make the account's quadlet folder" _status)" skipped
    # Not as an account that does not exist yet: the role says so instead.
    assert_equal "$(field 'Apply the document as the service account' _status)" skipped
    run field 'Say why the document is not tried in check mode' msg
    assert_output "The account $account does not exist yet: once it does, the document would be applied as it."

    # Already on the host: apt reads it and would install it.
    root_play "$BATS_TEST_TMPDIR/role-true.yml" --check
    assert_equal "$(field "Copy marvik's package to the host" _status)" skipped
    assert_equal "$(field "Install marvik's package" changed)" true

    run id "$account"
    assert_failure
    run dpkg-query -W marvik-role-test
    assert_failure
    assert_file_not_exists /var/cache/marvik/marvik-role-test.deb
    assert_file_not_exists "/var/lib/systemd/linger/$account"
}
