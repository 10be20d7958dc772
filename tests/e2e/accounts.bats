#!/usr/bin/env bats
# Several accounts in one sandbox, each with its own user manager, Quadlet
# folder and Podman storage, stand in for several hosts: marvik deploys on all
# of them at the same time, and root reaches each account's manager as Ansible
# will, through `su`.
#
# e2e-accounts asks run.sh for the accounts (tests/e2e/run.sh reads it):
# e2e-accounts: fleet1 fleet2 fleet3 fleet4
#
# An inventory for these hosts, as root in the sandbox (local connection,
# become through su from root, no password; su leaves XDG_RUNTIME_DIR unset,
# so each host names its own):
#
#   fleet1 ansible_connection=local ansible_become=true ansible_become_method=su
#          ansible_become_user=fleet1 ansible_python_interpreter=/usr/bin/python3
#          xdg_runtime_dir=/run/user/1991
#   (fleet2..fleet4 alike, uids 1992..1994)
#
# and in the play: `environment: {XDG_RUNTIME_DIR: "{{ xdg_runtime_dir }}"}`.
# Inside the sandbox, su puts the become session into the account's session
# scope, so Podman and the account's manager work from there as on a host.

load helpers

ACCOUNTS=(fleet1 fleet2 fleet3 fleet4)

setup() {
    e2e_setup
    local name
    for name in "${ACCOUNTS[@]}"; do
        [[ " ${E2E_ACCOUNTS:-} " == *" $name "* ]] ||
            fail "account $name is missing: E2E_ACCOUNTS='${E2E_ACCOUNTS:-}' (run through tests/e2e/run.sh)"
    done
}

@test "each account deploys its own document at the same time, and each serves on its port" {
    local name i=0 pids=() port
    for name in "${ACCOUNTS[@]}"; do
        i=$((i + 1))
        cat >"$(account_work "$name")/app.yaml" <<EOF
containers:
  web:
    image: $E2E_IMAGE
    ports: ['1840$i:8080']
    serviceArgs: httpd -f -p 8080 -h /www
EOF
        chown "$name:" "$(account_work "$name")/app.yaml"
        marvik_as "$name" create --config "$(account_work "$name")/app.yaml" \
            >"$BATS_TEST_TMPDIR/$name.out" 2>&1 &
        pids+=($!)
    done
    i=0
    for name in "${ACCOUNTS[@]}"; do
        wait "${pids[i]}" || {
            cat "$BATS_TEST_TMPDIR/$name.out"
            fail "marvik create as $name failed"
        }
        i=$((i + 1))
    done

    i=0
    for name in "${ACCOUNTS[@]}"; do
        i=$((i + 1))
        port="1840$i"
        # Its own Quadlet folder, its own manager, its own storage.
        assert_file_exists "/etc/containers/systemd/users/$(account_uid "$name")/web.container"
        account_wait_active "$name" web.service
        run http_get "$port" /index.html
        assert_success
        assert_output marvik-e2e
        run as_account "$name" podman ps --format '{{.Names}} {{.Ports}}'
        assert_success
        assert_output --partial "0.0.0.0:$port->8080/tcp"
        [[ "$(grep -c . <<<"$output")" -eq 1 ]] || fail "$name sees other containers: $output"
    done
    # Nothing landed with the main account.
    run podman_user ps -aq
    assert_output ""
    run find "$E2E_QUADLET_ROOT" -mindepth 1
    assert_output ""
}

@test "root reaches each account's own manager through su, and Ansible's su become drives all four" {
    local name uid
    for name in "${ACCOUNTS[@]}"; do
        uid="$(account_uid "$name")"
        run timeout 60 su -s /bin/sh "$name" -c "XDG_RUNTIME_DIR=/run/user/$uid systemctl --user is-system-running"
        assert_success
        assert_output running
        run timeout 60 su -s /bin/sh "$name" -c \
            "XDG_RUNTIME_DIR=/run/user/$uid systemctl --user show -p ControlGroup --value"
        assert_output "/user.slice/user-$uid.slice/user@$uid.service"
    done

    export ANSIBLE_LOCAL_TEMP="$BATS_TEST_TMPDIR/ansible-tmp" ANSIBLE_HOME="$BATS_TEST_TMPDIR/ansible-home"
    export ANSIBLE_NOCOLOR=1 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3
    # The one-liner: su keeps the caller's XDG_RUNTIME_DIR.
    uid="$(account_uid fleet1)"
    run env XDG_RUNTIME_DIR="/run/user/$uid" timeout 300 ansible -i 'fleet1,' -c local -b --become-method su \
        --become-user fleet1 -m command -a 'systemctl --user is-active default.target' fleet1
    assert_success
    assert_output --partial 'fleet1 | CHANGED | rc=0 >>'
    assert_line active

    local inv="$BATS_TEST_TMPDIR/hosts"
    for name in "${ACCOUNTS[@]}"; do
        printf '%s ansible_connection=local ansible_become=true ansible_become_method=su ansible_become_user=%s xdg_runtime_dir=/run/user/%s\n' \
            "$name" "$name" "$(account_uid "$name")"
    done >"$inv"
    cat >"$BATS_TEST_TMPDIR/play.yml" <<'EOF'
- hosts: all
  gather_facts: false
  environment:
    XDG_RUNTIME_DIR: "{{ xdg_runtime_dir }}"
  tasks:
    - command: systemctl --user is-active default.target
      register: target
    - command: systemctl --user show -p ControlGroup --value
      register: manager
    - command: cat /proc/self/cgroup
      register: cgroup
    - command: podman info --format '{{ "{{" }}.Store.GraphRoot{{ "}}" }}'
      register: store
    - debug:
        msg: "{{ inventory_hostname }} {{ target.stdout }} {{ manager.stdout }} {{ cgroup.stdout_lines[-1] }} {{ store.stdout }}"
EOF
    run timeout 300 ansible-playbook -i "$inv" "$BATS_TEST_TMPDIR/play.yml"
    assert_success
    for name in "${ACCOUNTS[@]}"; do
        uid="$(account_uid "$name")"
        assert_line --partial "\"msg\": \"$name active /user.slice/user-$uid.slice/user@$uid.service 0::/user.slice/user-$uid.slice/session-sandbox.scope /home/$name/.local/share/containers/storage\""
    done
}

@test "e2e_reset leaves every account as it found it" {
    local name uid
    for name in fleet1 fleet3; do
        cat >"$(account_work "$name")/app.yaml" <<EOF2
containers:
  web:
    image: $E2E_IMAGE
    serviceArgs: httpd -f -p 8080 -h /www
EOF2
        chown "$name:" "$(account_work "$name")/app.yaml"
        run marvik_as "$name" create --config "$(account_work "$name")/app.yaml"
        assert_success
        account_wait_active "$name" web.service
    done
    # A container made through su, outside the helpers, counts once marked.
    uid="$(account_uid fleet2)"
    run timeout 60 su -s /bin/sh fleet2 -c "XDG_RUNTIME_DIR=/run/user/$uid podman run -d --name loose $E2E_IMAGE sleep 600"
    assert_success
    account_used fleet2

    e2e_reset

    for name in "${ACCOUNTS[@]}"; do
        uid="$(account_uid "$name")"
        run as_account "$name" podman ps -aq
        assert_success
        assert_output ""
        run as_account "$name" systemctl --user show -p LoadState --value web.service
        assert_output not-found
        assert_file_not_exists "/etc/containers/systemd/users/$uid/web.container"
        assert_file_not_exists "/run/user/$uid/systemd/generator/web.service"
        assert_dir_exists "/etc/containers/systemd/users/$uid"
        assert_file_not_exists "/home/$name/.local/state/marvik"
        # The test image stays.
        run as_account "$name" podman image exists "$E2E_IMAGE"
        assert_success
    done
}
