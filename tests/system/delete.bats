#!/usr/bin/env bats
# delete container and delete pod: names, unit files and folders, Podman calls.

load helpers
load workflow_helpers


@test "delete container: a comma list is trimmed and handled in order, in either mode" {
    # argument | names in order
    local -a cases=(
        "a, b ,c|a b c"
        "  web	|web"
        "c,a|c a"
    )
    local row arg names n mode
    for mode in "" --withoutSystemd; do
        for row in "${cases[@]}"; do
            split_row "$row" arg names
            rm -f "$FAKE_STATE/calls.log"
            for n in $names; do fake_container "$n"; done
            # shellcheck disable=SC2086 # no word at all for systemd mode
            run_marvik $mode delete container "$arg"
            assert_success
            assert_out < <(for n in $names; do echo "TS [INFO]: Container $n deleted successfully"; done)
            assert_calls - < <(for n in $names; do call_line podman rm -f "$n"; done)
            for n in $names; do refute fake_exists containers "$n"; done
        done
    done
}

@test "delete container: the first failure stops the list, earlier names stay deleted" {
    fake_container a
    fake_container b
    fake_container c
    fake_fail 'podman rm -f b' 2 'Error: cannot remove container b: container is paused'
    run_marvik --logfile "$WORK/del.log" delete container a,b,c
    assert_failure 1
    assert_out <<'EOF'
TS [INFO]: Container a deleted successfully
TS [ERROR]: Failed to delete container b: failed to delete container: Error: cannot remove container b: container is paused
EOF
    assert_calls "$(call_line podman rm -f a)" "$(call_line podman rm -f b)"
    refute fake_exists containers a
    assert fake_exists containers c
    # Podman's text ends in a line break: an empty line follows it.
    assert_file_text "$WORK/del.log" <<'EOF'
[INFO]: Container a deleted successfully
[ERROR]: Failed to delete container b: failed to delete container: Error: cannot remove container b: container is paused

EOF

    # Without podman there is no text to quote.
    fake_remove podman
    run_marvik delete container c
    assert_failure 1
    assert_out <<<'TS [ERROR]: Failed to delete container c: failed to delete container: '
}

@test "delete container: a unit directly under users/ goes with a reload; the account's own unit goes in systemd mode only" {
    quadlet_root_prepare
    users_folder_writable
    echo old >"$QUADLET_USERS/web.container"
    echo mine >"$QUADLET_ROOT/web.container"
    fake_container web
    run_marvik --log-level debug --withoutSystemd delete container web
    assert_success
    assert_out <<EOF
TS [DEBUG]: Quadlet file $QUADLET_USERS/web.container deleted successfully
TS [DEBUG]: Reloaded systemd daemon
TS [INFO]: Container web deleted successfully
EOF
    assert_file_not_exists "$QUADLET_USERS/web.container"
    assert_file_text "$QUADLET_ROOT/web.container" <<<mine
    assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman rm -f web)"

    # In systemd mode the unit that create wrote goes too, from the quadlet
    # root or a pod folder, with its service: else the next reload or boot
    # would bring the service back.
    # folder of the unit | state of its service ("" when never loaded)
    local row folder state
    local -a cases=("|" "|active" "shop/|active")
    for row in "${cases[@]}"; do
        split_row "$row" folder state
        install -d -o "$MARVIK_UID" -g "$MARVIK_GID" "$QUADLET_ROOT/$folder"
        echo mine >"$QUADLET_ROOT/${folder}web.container"
        fake_container web
        if [[ -n $state ]]; then
            fake_service web.service "$state"
        else
            rm -f "$FAKE_STATE/services/$(fake_enc web.service)"
        fi
        rm -f "$FAKE_STATE/calls.log"
        run_marvik delete container web
        assert_success
        assert_out <<<"TS [INFO]: Container web deleted successfully"
        assert_file_not_exists "$QUADLET_ROOT/${folder}web.container"
        if [[ -n $state ]]; then
            assert_calls "$(takedown_calls web)" "$(call_line podman rm -f web)"
        else
            assert_calls "$(call_line systemctl --user stop web.service)" \
                "$(call_line systemctl --user daemon-reload)" "$(call_line podman rm -f web)"
        fi
    done

    # A unit file that the account may not remove stops before Podman is asked.
    chmod 0755 "$QUADLET_USERS"
    echo old >"$QUADLET_USERS/web.container"
    rm -f "$FAKE_STATE/calls.log"
    run_marvik delete container web
    assert_failure 1
    assert_out <<<"TS [ERROR]: Failed to delete file $QUADLET_USERS/web.container: remove $QUADLET_USERS/web.container: permission denied"
    assert_file_exists "$QUADLET_USERS/web.container"
    assert_calls
}

@test "delete container: a name outside podman's name rule is refused before any is deleted, never an option" {
    users_folder_writable
    # Files that a name leading out of the users folder would reach.
    echo keep >/etc/containers/systemd/x.container
    echo keep >/etc/containers/systemd/users.container
    fake_container a
    fake_container b
    # argument ; the first bad name
    local -a cases=(
        "a,,b;"
        "a,;"
        ".;."
        "..;.."
        "a, ../x ,b;../x"
        "x/y;x/y"
        " , a;"
        ";"
        "a,--all;--all"
        "-f;-f"
        "a b;a b"
    )
    local row arg bad
    for row in "${cases[@]}"; do
        IFS=';' read -r arg bad <<<"$row"
        rm -f "$FAKE_STATE/calls.log"
        run_marvik delete container -- "$arg"
        assert_failure 1
        assert_out <<<"TS [ERROR]: Invalid container name \"$bad\": $NAME_RULE"
        assert_calls
    done
    assert_file_exists /etc/containers/systemd/x.container
    assert_file_exists /etc/containers/systemd/users.container
    assert fake_exists containers a
    assert fake_exists containers b
}

@test "delete pod: the pod folder under the quadlet root goes with a reload, then the pod" {
    pod_folder_prepare mypod
    printf '[Pod]\nPodName=mypod\n' >"$QUADLET_ROOT/mypod/mypod.pod"
    echo other >"$QUADLET_ROOT/other.container"
    install -d "$QUADLET_USERS/mypod"
    fake_pod mypod
    fake_container web mypod
    run_marvik delete pod mypod
    assert_success
    assert_output ""
    assert_not_exists "$QUADLET_ROOT/mypod"
    assert_file_exists "$QUADLET_ROOT/other.container"
    assert_dir_exists "$QUADLET_USERS/mypod"
    assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman pod rm -f mypod)"
    refute fake_exists pods mypod
    refute fake_exists containers web

    # Without a folder only Podman is asked; the flag changes nothing.
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --log-level debug --withoutSystemd delete pod mypod
    assert_success
    assert_out <<<"TS [DEBUG]: Pod folder $QUADLET_ROOT/mypod does not exist"
    assert_calls "$(call_line podman pod rm -f mypod)"

    # At debug, the removal step by step; the name is passed as given.
    install -d -o "$MARVIK_UID" "$QUADLET_ROOT/My.pod_1-x"
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --log-level debug delete pod "My.pod_1-x"
    assert_success
    assert_out <<EOF
TS [DEBUG]: Pod folder $QUADLET_ROOT/My.pod_1-x exists
TS [DEBUG]: Pod Folder $QUADLET_ROOT/My.pod_1-x removed successfully
TS [DEBUG]: Reloaded systemd daemon
TS [DEBUG]: Successfully deleted pod My.pod_1-x
EOF
    assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman pod rm -f "My.pod_1-x")"
}

@test "delete pod: a pod folder that is a link goes alone, what it points to stays" {
    quadlet_root_prepare
    install -d -o "$MARVIK_UID" "$WORK/elsewhere"
    echo precious >"$WORK/elsewhere/mypod.pod"
    ln -s "$WORK/elsewhere" "$QUADLET_ROOT/mypod"
    run_marvik delete pod mypod
    assert_success
    assert_not_exists "$QUADLET_ROOT/mypod"
    assert_file_text "$WORK/elsewhere/mypod.pod" <<<precious
    assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman pod rm -f mypod)"
}

@test "delete pod: a failing podman pod rm or a folder that cannot go ends with exit 1" {
    fake_fail 'podman pod rm -f mypod' 125 'Error: pod mypod is in use'
    run_marvik delete pod mypod
    assert_failure 1
    assert_out <<<"TS [ERROR]: Failed to delete pod mypod: Error: pod mypod is in use"

    # A folder owned by root inside the quadlet root.
    quadlet_root_prepare
    install -d "$QUADLET_ROOT/stuck"
    echo x >"$QUADLET_ROOT/stuck/stuck.pod"
    rm -f "$FAKE_STATE/calls.log"
    run_marvik delete pod stuck
    assert_failure 1
    assert_out <<<"TS [ERROR]: Error removing folder $QUADLET_ROOT/stuck: unlinkat $QUADLET_ROOT/stuck/stuck.pod: permission denied"
    assert_calls
}

@test "delete pod: a name outside podman's name rule is refused, nothing removed" {
    quadlet_root_prepare
    echo keep >"$QUADLET_ROOT/web.container"
    install -d -o "$MARVIK_UID" "$QUADLET_ROOT/a"
    users_folder_writable
    local name
    for name in "" . .. a/.. ../.. "a/" --all -f " a" "a b"; do
        run_marvik delete pod -- "$name"
        assert_failure 1
        assert_out <<<"TS [ERROR]: Invalid pod name \"$name\": $NAME_RULE"
    done
    assert_calls
    assert_file_exists "$QUADLET_ROOT/web.container"
    assert_dir_exists "$QUADLET_ROOT/a"
}
