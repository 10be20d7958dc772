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
            assert_calls "$(takedown_calls web)" "$(call_line podman rm -f web)" \
                "$(call_line systemctl --user reset-failed web.service)"
        else
            assert_calls "$(call_line systemctl --user stop web.service)" \
                "$(call_line systemctl --user daemon-reload)" "$(call_line podman rm -f web)" \
                "$(call_line systemctl --user reset-failed web.service)"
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
    assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman pod rm -f mypod)" \
        "$(call_line systemctl --user stop mypod-pod.service)" \
        "$(call_line systemctl --user reset-failed mypod-pod.service)"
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

@test "delete container|pod in systemd mode: the manager forgets each service whose unit went, also a failed one" {
    # The state of each service before; "-" when the manager has not loaded it.
    local state
    for state in failed active inactive -; do
        rm -rf "$FAKE_STATE/services" "$FAKE_STATE/calls.log" "${QUADLET_ROOT:?}"
        pod_folder_prepare shop
        printf '[Pod]\nPodName=shop\n' >"$QUADLET_ROOT/shop/shop.pod"
        printf '[Container]\nPod=shop.pod\n' >"$QUADLET_ROOT/shop/web.container"
        printf '[Container]\n' >"$QUADLET_ROOT/db.container"
        # Not a name of ours: systemctl would read it as a pattern.
        printf '[Container]\n' >"$QUADLET_ROOT/shop/*.container"
        fake_pod shop
        fake_container web shop
        fake_container db
        if [[ $state != - ]]; then
            for s in shop-pod.service web.service db.service; do fake_unit_state "$s" "$state"; done
        fi

        run_marvik --log-level debug delete container db
        assert_success
        # The stop of a failed service leaves it failed, until it is reset.
        # One that stopped cleanly was forgotten at the reload already.
        if [[ $state == failed ]]; then
            assert_line "TS [DEBUG]: Reset service db.service"
        else
            assert_line "TS [DEBUG]: Service db.service is not loaded: nothing to reset"
        fi
        assert_equal "$(calls systemctl | tail -n 1)" "$(call_line systemctl --user reset-failed db.service)"

        rm -f "$FAKE_STATE/calls.log"
        run_marvik delete pod shop
        assert_success
        assert_output ""
        # Once the pod is gone, each service is stopped (which waits for one
        # still stopping) and reset: members first, then the pod's.
        assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman pod rm -f shop)" \
            "$(call_line systemctl --user stop web.service)" "$(call_line systemctl --user reset-failed web.service)" \
            "$(call_line systemctl --user stop shop-pod.service)" "$(call_line systemctl --user reset-failed shop-pod.service)"
        for s in shop-pod.service web.service db.service; do
            assert_equal "$s: $(fake_service_state "$s")" "$s: not-loaded"
        done
    done

    # Direct mode takes no service down, nor resets one.
    pod_folder_prepare shop
    printf '[Pod]\nPodName=shop\n' >"$QUADLET_ROOT/shop/shop.pod"
    fake_unit_state shop-pod.service failed
    rm -f "$FAKE_STATE/calls.log"
    run_marvik --withoutSystemd delete pod shop
    assert_success
    assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman pod rm -f shop)"
    assert_equal "$(fake_service_state shop-pod.service)" failed
}

@test "delete: a reset that fails for another reason than a service not loaded fails the run, naming the service" {
    local hint
    hint=$(bus_hint | paste -sd '~')
    # fault key | what systemctl says | the output ("~" for a line break)
    local -a cases=(
        "systemctl --user reset-failed|Failed to reset failed state of unit web.service: Access denied|TS [ERROR]: Failed to reset service web.service: exit status 1~TS [ERROR]: Failed to reset failed state of unit web.service: Access denied"
        "systemctl --user|$BUS_UNREACHABLE_254|TS [ERROR]: Failed to stop service web.service: exit status 1~TS [ERROR]: $BUS_UNREACHABLE_254~$hint"
    )
    local row key said expected
    for row in "${cases[@]}"; do
        split_row "$row" key said expected
        rm -rf "$FAKE_STATE/fail" "$FAKE_STATE/calls.log"
        pod_folder_prepare shop
        printf '[Container]\n' >"$QUADLET_ROOT/shop/web.container"
        fake_pod shop
        fake_fail "$key" 1 "$said"
        run_marvik delete pod shop
        assert_failure 1
        assert_output "${expected//\~/$'\n'}"
        refute fake_exists pods shop
    done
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
    assert_calls "$(call_line systemctl --user daemon-reload)" "$(call_line podman pod rm -f mypod)" \
        "$(call_line systemctl --user stop mypod-pod.service)" \
        "$(call_line systemctl --user reset-failed mypod-pod.service)"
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
