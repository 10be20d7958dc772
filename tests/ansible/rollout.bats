#!/usr/bin/env bats
# The role marvik_rollout against four hosts: four accounts of the sandbox,
# each with its own user manager, Quadlet folder and Podman storage, driven by
# ansible-playbook as root through su (connection local), as a controller
# drives a fleet. Run through tests/ansible/run.sh.
#
# e2e-accounts: fleet1 fleet2 fleet3 fleet4
load ../e2e/helpers
load ../e2e/marvik_helpers
load ansible_helpers

HOSTS=(fleet1 fleet2 fleet3 fleet4)

setup_file() { collection_stage; }

setup() {
    marvik_setup
    local name i=0
    for name in "${HOSTS[@]}"; do
        [[ " ${E2E_ACCOUNTS:-} " == *" $name "* ]] ||
            fail "account $name is missing: E2E_ACCOUNTS='${E2E_ACCOUNTS:-}' (run through tests/ansible/run.sh)"
        # Ansible makes its containers through su: the reset must look.
        account_used "$name"
    done
    OUT="$BATS_TEST_TMPDIR/out.txt"
    RESULTS="$BATS_TEST_TMPDIR/results.json"
    SUMMARY="$BATS_TEST_TMPDIR/summary.json"
    INVENTORY="$BATS_TEST_TMPDIR/inventory"
    BOOK="$BATS_TEST_TMPDIR/rollout.yml"
    {
        echo '[fleet]'
        for name in "${HOSTS[@]}"; do
            i=$((i + 1))
            echo "$name web_port=1850$i"
        done
        printf '[fleet:vars]\nansible_connection=local\nansible_become_method=su\n'
        printf 'ansible_python_interpreter=/usr/bin/python3\n'
    } >"$INVENTORY"
    # One document for all, each host on its own port; a host named in
    # "failing" gets a health check that never passes.
    cat >"$BATS_TEST_TMPDIR/web.yaml.j2" <<EOF
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8080 -h /www
    ports: ['{{ web_port }}:8080']
    env:
      VERSION: '{{ version }}'
    health:
      cmd: "{{ 'cat /www/ready' if inventory_hostname in failing else 'cat /www/index.html' }}"
      interval: 1s
      retries: 1
EOF
    cat >"$BOOK" <<EOF
- name: Roll web out
  hosts: fleet
  gather_facts: false
  vars:
    failing: []
    marvik_rollout_user: "{{ inventory_hostname }}"
    marvik_rollout_name: web
    marvik_rollout_document_content: "{{ lookup('ansible.builtin.template', 'web.yaml.j2') }}"
    marvik_rollout_marvik_path: $MARVIK_BIN
    marvik_rollout_summary_file: $SUMMARY
    marvik_rollout_canary: 1
    marvik_rollout_batch_size: 2
    marvik_rollout_wait_timeout: 60
  roles:
    - role: marvik.marvik.marvik_rollout
EOF
}

# rollout VERSION [ARGS...]: the playbook as root with version=VERSION; its
# output in $OUT, the summary in $SUMMARY; the status is ansible-playbook's.
# su keeps the caller's XDG_RUNTIME_DIR, which is root's: the module finds
# each account's own when it is unset.
rollout() {
    local version=$1 status=0
    shift
    rm -f "$RESULTS" "$SUMMARY"
    mkdir -p "$BATS_TEST_TMPDIR/.ansible/tmp"
    ansible_env "$BATS_TEST_TMPDIR"
    # shellcheck disable=SC2088 # expanded on the host, as each account
    env -u XDG_RUNTIME_DIR "${ANSIBLE_ENV[@]}" ANSIBLE_REMOTE_TEMP='~/.ansible/tmp' \
        /usr/bin/timeout -k 10 "$PLAY_TIMEOUT" \
        ansible-playbook -i "$INVENTORY" "$BOOK" -e "version=$version" "$@" </dev/null >"$OUT" 2>&1 ||
        status=$?
    [[ $status -ne 124 ]] || echo "ansible-playbook hung: killed after $PLAY_TIMEOUT s" >&2
    return "$status"
}

# rollout_ends STATUS VERSION [ARGS...]: rollout, which must end with STATUS
# (0, or 2 for a failed play) and write its summary.
rollout_ends() {
    local want=$1 status=0
    shift
    rollout "$@" || status=$?
    if [[ $status -ne $want || ! -f "$SUMMARY" ]]; then
        cat "$OUT" >&2
        fail "rollout $*: status $status, expected $want, with a summary"
    fi
}

# One line per host of the summary: HOST BATCH RESULT BEFORE AFTER.
summary_table() {
    python3 - "$SUMMARY" <<'EOF'
import json, sys
for h in json.load(open(sys.argv[1]))['hosts']:
    n = lambda v: '-' if v is None else str(v)
    print(h['host'], h['batch'], h['result'].replace(' ', '_'), n(h['revision_before']), n(h['revision_after']))
EOF
}

summary_value() {
    python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))[sys.argv[2]]))' "$SUMMARY" "$1"
}

# The version each host serves: its container's VERSION, once it answers on its port.
served() {
    local name i=0
    for name in "${HOSTS[@]}"; do
        i=$((i + 1))
        http_get "1850$i" /index.html >/dev/null || return 1
        printf '%s %s\n' "$name" "$(as_account "$name" podman exec web printenv VERSION)"
    done
}

# What a host that is not touched keeps: its unit files' text and its
# containers with their start times.
account_state() {
    local uid
    uid="$(account_uid "$1")" || return 1
    find "/etc/containers/systemd/users/$uid" -type f -exec sha256sum {} + | sort
    # shellcheck disable=SC2016 # expanded by the account's shell
    as_account "$1" sh -c 'ids=$(podman ps -aq) || exit 1
        [ -z "$ids" ] || podman container inspect $ids \
            --format "{{.Id}} {{.Name}} {{.State.Status}} {{.State.StartedAt}}"' | sort
}

@test "a rollout to four hosts: all upgraded; again, all unchanged and changed=0; --check changes nothing" {
    rollout_ends 0 v1
    run summary_table
    assert_output "fleet1 1 upgraded - 1
fleet2 2 upgraded - 1
fleet3 2 upgraded - 1
fleet4 3 upgraded - 1"
    assert_equal "$(summary_value batches)" '[["fleet1"], ["fleet2", "fleet3"], ["fleet4"]]'
    assert_equal "$(summary_value result)" '"ok"'
    # Shown at the end, too.
    run grep -F '"fleet3: upgraded (batch 2, revision none -> 1, ' "$OUT"
    assert_success
    run served
    assert_output "fleet1 v1
fleet2 v1
fleet3 v1
fleet4 v1"

    rollout_ends 0 v1
    run summary_table
    assert_output "fleet1 1 unchanged 1 1
fleet2 2 unchanged 1 1
fleet3 2 unchanged 1 1
fleet4 3 unchanged 1 1"
    run grep -cE '^fleet[1-4] +: ok=[0-9]+ +changed=0 +unreachable=0 +failed=0 ' "$OUT"
    assert_output 4

    local name before=()
    for name in "${HOSTS[@]}"; do
        before+=("$(account_state "$name")")
    done
    rollout_ends 0 v2 --check
    assert_equal "$(summary_value check_mode)" true
    run summary_table
    assert_output "fleet1 1 upgraded 1 1
fleet2 2 upgraded 1 1
fleet3 2 upgraded 1 1
fleet4 3 upgraded 1 1"
    local i
    for i in "${!HOSTS[@]}"; do
        assert_equal "$(account_state "${HOSTS[i]}")" "${before[i]}"
    done
    run served
    assert_output "fleet1 v1
fleet2 v1
fleet3 v1
fleet4 v1"
}

@test "the canary fails: it is rolled back, no other host is touched, and the rollout fails naming each host" {
    rollout_ends 0 v1
    local name before=()
    for name in fleet2 fleet3 fleet4; do
        before+=("$(account_state "$name")")
    done
    rollout_ends 2 v2 -e '{"failing": ["fleet1"]}'
    run summary_table
    assert_output "fleet1 1 failed_and_rolled_back 1 1
fleet2 2 not_reached - -
fleet3 2 not_reached - -
fleet4 3 not_reached - -"
    assert_equal "$(summary_value stopped_at_batch)" 1
    assert_equal "$(summary_value failed)" '["fleet1"]'
    run grep -F 'The rollout of web stopped at batch 1: 1 host failed (fleet1), above the budget of 0.' "$OUT"
    assert_success
    run grep -F 'fleet4: not reached (batch 3)' "$OUT"
    assert_success
    run grep -F 'fleet1: failed and rolled back (batch 1, revision 1 -> 1, ' "$OUT"
    assert_success
    local i=0
    for name in fleet2 fleet3 fleet4; do
        assert_equal "$(account_state "$name")" "${before[i]}"
        i=$((i + 1))
    done
    run served
    assert_output "fleet1 v1
fleet2 v1
fleet3 v1
fleet4 v1"
}

@test "a second-batch host fails with a budget of 0: the canary and its batch go back to revision 1, the third batch is untouched" {
    rollout_ends 0 v1
    local untouched
    untouched="$(account_state fleet4)"
    rollout_ends 2 v2 -e '{"failing": ["fleet3"]}'
    # Revision 2 was v2; the revert is recorded as revision 3.
    run summary_table
    assert_output "fleet1 1 reverted 1 3
fleet2 2 reverted 1 3
fleet3 2 failed_and_rolled_back 1 1
fleet4 3 not_reached - -"
    assert_equal "$(summary_value stopped_at_batch)" 2
    run grep -F 'The rollout of web stopped at batch 2: 1 host failed (fleet3), above the budget of 0.' "$OUT"
    assert_success
    assert_equal "$(account_state fleet4)" "$untouched"
    run served
    assert_output "fleet1 v1
fleet2 v1
fleet3 v1
fleet4 v1"
    # Each revert ran revision 1's document again.
    run marvik_as fleet1 history --name web
    assert_success
    assert_line --regexp '^3 +[0-9TZ:-]+ +ok +'
}

@test "a failure budget of one host (25% of four): the rollout finishes with that host rolled back" {
    rollout_ends 0 v1
    rollout_ends 0 v2 -e '{"failing": ["fleet3"]}' -e marvik_rollout_failure_budget=25%
    run summary_table
    assert_output "fleet1 1 upgraded 1 2
fleet2 2 upgraded 1 2
fleet3 2 failed_and_rolled_back 1 1
fleet4 3 upgraded 1 2"
    assert_equal "$(summary_value failure_budget)" 1
    assert_equal "$(summary_value result)" '"ok"'
    run served
    assert_output "fleet1 v2
fleet2 v2
fleet3 v1
fleet4 v2"
}

@test "a first deploy that stops: hosts without a revision before are left as they are, and the summary says so" {
    rollout_ends 2 v1 -e '{"failing": ["fleet2"]}'
    run summary_table
    assert_output "fleet1 1 upgraded - 1
fleet2 2 failed_and_rolled_back - -
fleet3 2 upgraded - 1
fleet4 3 not_reached - -"
    run grep -F 'fleet1: upgraded (batch 1, revision none -> 1, ' "$OUT"
    assert_success
    run grep -F 'no revision before this rollout, so none to put back: left on revision 1' "$OUT"
    assert_success
    run account_state fleet4
    assert_output ""
}
