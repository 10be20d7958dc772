#!/usr/bin/env bats
# Wall time of the role marvik_rollout rolling a new version of a one-container
# document (a health check that passes at once) out to 4 and 8 hosts, in
# batches of 1 and of 4, beside the time of one host's deploy: the same
# document applied by one marvik_document task to one host, and marvik create
# on its own. Hosts are accounts of the sandbox, each with its own user
# manager. A benchmark, not a test: run it through tools/bench-rollout.sh;
# the table goes to standard output.
#
# Goal: a rollout in batches of B takes at most ceil(N/B) x one host's
# deploy (health wait included, through Ansible) + 20%.

# The e2e helpers load their neighbours relative to the test folder.
BATS_TEST_DIRNAME="$(cd "$BATS_TEST_DIRNAME/../tests/e2e" && pwd)"
load "$BATS_TEST_DIRNAME/helpers"
load "$BATS_TEST_DIRNAME/marvik_helpers"
load "$BATS_TEST_DIRNAME/../ansible/ansible_helpers"

setup_file() {
    BATS_TEST_DIRNAME="$BATS_TEST_DIRNAME/../ansible" collection_stage
}

now() { echo $(($(date +%s%N) / 1000000)); }
seconds() { printf '%d.%02d s' $(($1 / 1000)) $(($1 % 1000 / 10)); }

# The fleet: every account of E2E_ACCOUNTS, each on its own port.
fleet_write() {
    local name i=0
    read -ra FLEET <<<"${E2E_ACCOUNTS:-}"
    [[ ${#FLEET[@]} -ge 8 ]] || fail "the benchmark needs 8 accounts, E2E_ACCOUNTS='${E2E_ACCOUNTS:-}'"
    for name in "${FLEET[@]}"; do
        i=$((i + 1))
        account_used "$name"
        echo "$name web_port=$((18600 + i))"
    done >"$BATS_TEST_TMPDIR/hosts"
    cat >"$BATS_TEST_TMPDIR/web.yaml.j2" <<EOF
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8080 -h /www
    ports: ['{{ web_port }}:8080']
    env:
      VERSION: '{{ version }}'
    health: {cmd: 'cat /www/index.html', interval: 1s}
EOF
    cat >"$BATS_TEST_TMPDIR/rollout.yml" <<EOF
- name: Roll web out
  hosts: all
  gather_facts: false
  vars:
    marvik_rollout_user: "{{ inventory_hostname }}"
    marvik_rollout_name: web
    marvik_rollout_document_content: "{{ lookup('ansible.builtin.template', 'web.yaml.j2') }}"
    marvik_rollout_marvik_path: $MARVIK_BIN
    marvik_rollout_summary_file: $BATS_TEST_TMPDIR/summary.json
    marvik_rollout_canary: 0
  roles:
    - role: marvik.marvik.marvik_rollout
EOF
    cat >"$BATS_TEST_TMPDIR/one.yml" <<EOF
- name: Apply web
  hosts: all
  gather_facts: false
  tasks:
    - name: apply
      become: true
      become_user: "{{ inventory_hostname }}"
      marvik.marvik.marvik_document:
        content: "{{ lookup('ansible.builtin.template', 'web.yaml.j2') }}"
        name: web
        marvik_path: $MARVIK_BIN
EOF
}

# timed_play BOOK HOSTS VERSION [ARGS...]: milliseconds of ansible-playbook
# BOOK limited to HOSTS (a pattern), every host changing to VERSION.
timed_play() {
    local book=$1 hosts=$2 version=$3 t0
    shift 3
    # shellcheck disable=SC2034 # read by ansible_env
    RESULTS="$BATS_TEST_TMPDIR/results.json"
    ansible_env "$BATS_TEST_TMPDIR"
    mkdir -p "$BATS_TEST_TMPDIR/.ansible/tmp"
    t0=$(now)
    # shellcheck disable=SC2088 # expanded on the host, as each account
    env -u XDG_RUNTIME_DIR "${ANSIBLE_ENV[@]}" ANSIBLE_REMOTE_TEMP='~/.ansible/tmp' ANSIBLE_FORKS=8 \
        ANSIBLE_BECOME_METHOD=su \
        /usr/bin/timeout -k 10 "$PLAY_TIMEOUT" ansible-playbook -c local -i "$BATS_TEST_TMPDIR/hosts" \
        --limit "$hosts" "$BATS_TEST_TMPDIR/$book" -e "version=$version" "$@" \
        </dev/null >"$BATS_TEST_TMPDIR/out" 2>&1 ||
        fail "$book to $hosts failed: $(tail -n 30 "$BATS_TEST_TMPDIR/out")"
    echo $(($(now) - t0))
}

@test "rollout: wall time to 4 and 8 hosts in batches of 1 and 4, beside one host's deploy" {
    fleet_write
    local first=${FLEET[0]} v=1 one create t0 n b batches goal took met
    # The fleet on a first version, then one host's deploy of a new one.
    timed_play rollout.yml all "v$v" >/dev/null
    v=$((v + 1))
    one=$(timed_play one.yml "$first" "v$v")
    v=$((v + 1))
    # The same deployment and port as the rollout gives it.
    sed "s/{{ web_port }}/18601/; s/{{ version }}/v$v/" "$BATS_TEST_TMPDIR/web.yaml.j2" >"$E2E_WORK/web.yaml"
    chmod 0644 "$E2E_WORK/web.yaml"
    t0=$(now)
    marvik_as "$first" create --keep-unchanged --rollback --config "$E2E_WORK/web.yaml" >/dev/null 2>&1 ||
        fail "marvik create as $first failed"
    create=$(($(now) - t0))

    printf '| hosts | batch | batches | rollout | goal: batches x one deploy + 20%% | met |\n' >&3
    printf '| --- | --- | --- | --- | --- | --- |\n' >&3
    for n in 4 8; do
        for b in 1 4; do
            v=$((v + 1))
            batches=$(((n + b - 1) / b))
            took=$(timed_play rollout.yml "$(IFS=:; echo "${FLEET[*]:0:n}")" "v$v" \
                -e marvik_rollout_batch_size="$b")
            goal=$((batches * one * 12 / 10))
            met=no
            ((took > goal)) || met=yes
            printf '| %d | %d | %d | %s | %s | %s |\n' "$n" "$b" "$batches" "$(seconds "$took")" \
                "$(seconds "$goal")" "$met" >&3
        done
    done
    printf '\nOne host'"'"'s deploy: %s through Ansible (one marvik_document task), %s by marvik create alone.\n' \
        "$(seconds "$one")" "$(seconds "$create")" >&3
}
