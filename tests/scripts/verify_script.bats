#!/usr/bin/env bats
#
# The verification scripts, run as containeruser in a disposable copy of the
# host that looks like a finished installation. podman, systemctl and
# loginctl are stand-ins (tests/scripts/stubs-verify) that answer for a
# healthy host unless a test breaks something.

bats_require_minimum_version 1.5.0

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load 'lib/sandbox'

SCRIPTS=$BATS_TEST_DIRNAME/../../src/install/scripts
STUBS=$BATS_TEST_DIRNAME/stubs-verify
# Where the install runner would have written the script.
SCRIPT=/tmp/script-4242.sh
STATE=/.sandbox/verify

GREEN_MARK=$'\e[32m\xe2\x9c\x94\e[0m  '
RED_MARK=$'\e[31m\xe2\x9d\x8c\e[0m  '
CONTAINER_ID=c0ffee0000000000000000000000000000000000000000000000000000000001
POD_ID=b0d0000000000000000000000000000000000000000000000000000000000001
PROFILE_GREETING="Profile of containeruser read"
SOCKET_WARNING="Warning: The unit file, source configuration file or drop-ins of podman.socket changed on disk. Run 'systemctl --user daemon-reload' to reload units."

setup() {
    [[ $EUID -eq 0 ]] || fail "the script tests need root: they mount an overlay of / and chroot into it"
    # The sandbox is this host's /: the scripts find jq there as on Ubuntu,
    # where the installation puts it.
    command -v jq >/dev/null || fail "jq is missing on this host (apt-get install jq)"
}

teardown() {
    sandbox_stop
}

script_for() {
    case $1 in
    22.04) echo "$SCRIPTS/test-podman-ubuntu20-22.sh" ;;
    24.04) echo "$SCRIPTS/test-podman-ubuntu24.sh" ;;
    esac
}

# A host as the installation leaves it: the account with its folders, files
# and subordinate ids, the generator, and stubs that report a healthy Podman.
prepare_host() {
    local release=$1
    sandbox_start "$release"
    # The host may have its own containeruser (other test tiers make one):
    # start from no account and none of its files.
    # shellcheck disable=SC2016 # expanded by the inner bash
    sandbox_run bash -c '
        set -e
        if id containeruser >/dev/null 2>&1; then userdel -f containeruser; fi
        rm -rf /home/containeruser /var/home/containeruser /etc/containers/systemd/users
        useradd -m -s /bin/bash containeruser
        uid=$(id -u containeruser)
        install -d -o containeruser -g containeruser \
            /var/home/containeruser/podman_storage /home/containeruser/.config/containers
        install -d -m 0700 -o containeruser -g containeruser \
            "/etc/containers/systemd/users/$uid" "/run/user/$uid"
        for file in containers.conf storage.conf registries.conf; do
            install -m 0644 -o containeruser -g containeruser /dev/null \
                "/home/containeruser/.config/containers/$file"
        done
        install -D -m 0755 /dev/null /usr/local/lib/systemd/system-generators/podman-system-generator
        install -d -m 1777 "$1" "$1/containers" "$1/pods" "$1/active" "$1/enabled"
    ' prepare "$STATE"
    USER_ID=$(sandbox_run id -u containeruser)
    # The greeting makes it visible whether the profile's output is shown.
    write_profile "echo \"$PROFILE_GREETING\"" "export XDG_RUNTIME_DIR=/run/user/$USER_ID"

    sandbox_stub podman "$(cat "$STUBS/podman")"
    sandbox_stub systemctl "$(cat "$STUBS/systemctl")"
    sandbox_stub loginctl "$(cat "$STUBS/loginctl")"
    sandbox_write "$STATE/info.json" <"$STUBS/podman-info.json"
    sandbox_write "$STATE/info.txt" <"$STUBS/podman-info.txt"
    sandbox_render "$(script_for "$release")" "$SCRIPT"
}

write_profile() {
    printf '%s\n' "$@" | sandbox_write /home/containeruser/.bash_profile
    sandbox_run chown containeruser:containeruser /home/containeruser/.bash_profile
}

# Changes the JSON that `podman info --format json` prints (a jq filter).
podman_info_json() {
    jq "$1" "$STUBS/podman-info.json" | sandbox_write "$STATE/info.json"
}

# Runs the script as containeruser the way `install --verify` does: no
# standard input, standard output and error together.
run_verify() {
    run sandbox_run --user containeruser --cwd /home/containeruser -- /bin/bash "$SCRIPT" "$@" </dev/null
}

# Tagged lines to what the terminal shows: "G " green result, "R " red
# result, "X " red cross with a single blank, "P " / "P" a line printed
# without log.
render_console() {
    sed -e "s/^G /$GREEN_MARK/" -e "s/^R /$RED_MARK/" -e $'s/^X /\e[31m\xe2\x9d\x8c\e[0m /' \
        -e 's/^P$//' -e 's/^P //'
}

# The same lines as log writes them to its file: without the "P" lines and
# without the marks.
render_logfile() {
    grep -v -e '^P$' -e '^P ' | sed -e 's/^[GR] //'
}

debug_section() {
    echo
    echo "Debugging Informations:"
    cat "$STUBS/podman-info.json"
    echo
}

# Everything a passing run prints, tagged as for render_console; the tags of
# lines that only one variant logs follow Ubuntu 24.
passing_run() {
    local release=$1
    if [[ $release == 24.04 ]]; then
        debug_section
    else
        echo "P $PROFILE_GREETING"
    fi
    echo "P $SOCKET_WARNING"
    if [[ $release == 22.04 ]]; then
        debug_section
    fi
    cat <<EOF
USER_ID: $USER_ID
USER: containeruser

G Current user is 'containeruser'.
G podman.socket is active.
G Linger is enabled for containeruser.
G Podman is installed:
G Folder /var/home/containeruser/podman_storage exists.
EOF
    if [[ $release == 22.04 ]]; then
        echo "G Folder /etc/containers/systemd/users/ exists."
    else
        echo "G Folder /etc/containers/systemd/users/$USER_ID/ exists."
    fi
    cat <<EOF
G containers.conf, storage.conf and registries.conf exist.
G cgroupVersion is v2
G Conmon path is set correctly: /usr/libexec/podman/conmon
G EventLogger is set to journald.
G LogDriver is set to journald.
G NetworkBackend is set to netavark.
G OciRuntime is set to crun.
EOF
    if [[ $release == 22.04 ]]; then
        echo "G slirp4netns is set to /usr/bin/slirp4netns"
    else
        echo "G PASTA_EXECUTABLE is set to /usr/bin/pasta"
    fi
    cat <<EOF
G Podman is set to rootless.
G CONFIG_FILE is set to /home/containeruser/.config/containers/storage.conf
G GRAPH_DRIVER_NAME is set to overlay
G GRAPH_ROOT is set to /var/home/containeruser/podman_storage
G Entries for containeruser found in /etc/subuid and /etc/subgid.
G XDG_RUNTIME_DIR is set correctly: /run/user/$USER_ID
P
P Testing Container Startup
P $CONTAINER_ID
G Podman container with the name 'test' exists.
P
P Testing Pod Creation
No existing podman pod with the name 'test-pod'.
P Creating 'test-pod'
P $POD_ID
P $POD_ID
P test
G File /usr/local/lib/systemd/system-generators/podman-system-generator exists.
G File test.service exists in /run/user/$USER_ID/systemd/generator/
G test.service is enabled and returns 'generated'.
G test.service is 'active'.
P
G Podman is installed and configured correctly.
EOF
}

# The calls of a passing run to the stand-ins, in order.
passing_calls() {
    local release=$1
    cat <<EOF
podman info --format json
loginctl enable-linger containeruser
systemctl enable --user podman.service
systemctl --user start podman.socket
loginctl enable-linger containeruser
systemctl enable --user podman.service
systemctl --user start podman.socket
systemctl --user is-active --quiet podman.socket
loginctl show-user containeruser
EOF
    if [[ $release == 22.04 ]]; then
        echo "podman info"
    fi
    cat <<EOF
podman run -d --replace -it --name test $SANDBOX_VERIFY_TEST_IMAGE
podman ps -a --format {{.Names}}
podman pod exists test-pod
podman pod create --name test-pod -p 4000:4000 -p 5000:5000 -p 6000:6000
podman pod rm -f test-pod
podman rm -f test
systemctl --user daemon-reload
systemctl --user is-enabled test.service
systemctl --user start test
systemctl --user is-active test.service
systemctl --user stop test
systemctl --user daemon-reload
EOF
}

# Asserts that the run's output ends with these tagged lines (nothing after).
assert_output_ends_with() {
    local expected actual count
    expected=$(render_console <<<"$1")
    count=$(wc -l <<<"$expected")
    actual=$(tail -n "$count" <<<"$output")
    assert_equal "$actual" "$expected"
}

assert_no_test_objects_left() {
    run sandbox_host find "$SANDBOX_MERGED$STATE/containers" "$SANDBOX_MERGED$STATE/pods" -type f
    assert_output ''
    run sandbox_host test -e "$SANDBOX_MERGED$STATE/active/test.service"
    assert_failure
    run sandbox_host test -e "$SANDBOX_MERGED/etc/containers/systemd/users/$USER_ID/test.container"
    assert_failure
    run sandbox_host test -e "$SANDBOX_MERGED/run/user/$USER_ID/systemd/generator/test.service"
    assert_failure
}

@test "an argument other than --logfile= prints the usage and ends with status 1 before any check" {
    local release arg
    for release in 22.04 24.04; do
        for arg in --verbose --deletePodmanStorage --logfile; do
            prepare_host "$release"
            run_verify "$arg"
            assert_failure 1
            assert_output "Unknown argument: $arg
Usage: $SCRIPT [--logfile=/path/to/your/logfile.log]"
            run sandbox_calls
            assert_output ''
            sandbox_stop
        done
    done
}

@test "a log file that cannot be created ends the run with status 1" {
    local release
    for release in 22.04 24.04; do
        prepare_host "$release"
        run_verify --logfile=/etc/marvik/verify.log
        assert_failure 1
        assert_line "Error: Unable to create log file at '/etc/marvik/verify.log'."
        run sandbox_calls
        assert_output ''
        sandbox_stop
    done
}

@test "Ubuntu 24 stops when the log file cannot be emptied; Ubuntu 22 goes on on the console" {
    prepare_host 24.04
    sandbox_write /var/log/verify.log <<<"kept"
    run_verify --logfile=/var/log/verify.log
    assert_failure 1
    assert_line "Error: Unable to clear log file at '/var/log/verify.log'."
    refute_line --partial "Debugging"
    sandbox_stop

    prepare_host 22.04
    sandbox_write /var/log/verify.log <<<"kept"
    run_verify --logfile=/var/log/verify.log
    assert_success
    assert_output_ends_with "G Podman is installed and configured correctly."
}

@test "Ubuntu 24: a healthy host passes with the exact output, the log file gets the logged lines without marks" {
    prepare_host 24.04
    run_verify
    assert_success
    assert_output "$(passing_run 24.04 | render_console)"

    run sandbox_calls
    assert_output "$(passing_calls 24.04)"
    assert_no_test_objects_left

    run_verify --logfile=/home/containeruser/logs/verify.log
    assert_success
    assert_output "$(passing_run 24.04 | render_console)"
    run sandbox_file /home/containeruser/logs/verify.log
    assert_output "$(echo; passing_run 24.04 | render_logfile)"
}

@test "Ubuntu 22: a healthy host passes; with a log file the console stays silent and the log file gets everything" {
    prepare_host 22.04
    run_verify
    assert_success
    assert_output "$(passing_run 22.04 | render_console)"

    run sandbox_calls
    assert_output "$(passing_calls 22.04)"
    assert_no_test_objects_left

    run --separate-stderr sandbox_run --user containeruser --cwd /home/containeruser -- \
        /bin/bash "$SCRIPT" --logfile=/home/containeruser/logs/verify.log </dev/null
    assert_success
    assert_output ''
    # shellcheck disable=SC2154 # set by run --separate-stderr
    assert_equal "$stderr" ''
    run sandbox_file /home/containeruser/logs/verify.log
    assert_output "$(echo; passing_run 22.04 | render_console)"
}

# Breaks one thing of a prepared host.
break_host() {
    case $1 in
    as-root) ;;
    socket-broken | linger-off | podman-run | pod-create | generator-broken | test-failed)
        sandbox_fault "$1" ;;
    no-podman-storage) sandbox_hide /var/home/containeruser/podman_storage ;;
    no-registries-conf) sandbox_hide /home/containeruser/.config/containers/registries.conf ;;
    conmon-elsewhere) podman_info_json '.host.conmon.path = "/usr/bin/conmon"' ;;
    no-event-logger) podman_info_json 'del(.host.eventLogger)' ;;
    log-driver-k8s-file) podman_info_json '.host.logDriver = "k8s-file"' ;;
    network-cni) podman_info_json '.host.networkBackend = "cni"' ;;
    runtime-runc) podman_info_json '.host.ociRuntime.name = "runc"' ;;
    no-pasta) podman_info_json 'del(.host.pasta)' ;;
    slirp-elsewhere)
        sed 's|executable: /usr/bin/slirp4netns|executable: /usr/local/bin/slirp4netns|' \
            "$STUBS/podman-info.txt" | sandbox_write "$STATE/info.txt" ;;
    rootful) podman_info_json '.host.security.rootless = false' ;;
    other-config-file) podman_info_json '.store.configFile = "/etc/containers/storage.conf"' ;;
    driver-vfs) podman_info_json '.store.graphDriverName = "vfs"' ;;
    other-graph-root) podman_info_json '.store.graphRoot = "/home/containeruser/.local/share/containers/storage"' ;;
    no-subgid) sandbox_run sed -i '/^containeruser:/d' /etc/subgid ;;
    xdg-wrong) write_profile "export XDG_RUNTIME_DIR=/tmp/runtime-containeruser" ;;
    xdg-unset) write_profile "# nothing" ;;
    no-generator) sandbox_hide /usr/local/lib/systemd/system-generators/podman-system-generator ;;
    *) fail "unknown breakage $1" ;;
    esac
}

@test "a failed check shows its red lines last and ends the run with status 1" {
    local release breakage expected
    # release ("both" for either) | breakage | last lines (\n between lines).
    # The podman info fields are read by the same lines in both variants, so
    # each of those cases runs on one of them.
    while IFS='|' read -r release breakage expected; do
        local -a releases=("$release")
        [[ $release == both ]] && releases=(22.04 24.04)
        for release in "${releases[@]}"; do
            echo "case: $breakage on $release"
            prepare_host "$release"
            break_host "$breakage"
            if [[ $breakage == as-root ]]; then
                run sandbox_run --cwd /root -- /bin/bash "$SCRIPT" </dev/null
            else
                run_verify
            fi
            assert_failure 1
            expected=${expected//'{uid}'/$USER_ID}
            assert_output_ends_with "$(printf '%b' "$expected")"
            sandbox_stop
        done
    done <<'EOF'
both|as-root|USER: root\n\nR Current user is not 'containeruser'. Terminating script.
both|socket-broken|G Current user is 'containeruser'.\nR podman.socket is not active. Terminating script.
both|linger-off|G podman.socket is active.\nR Linger is not enabled for containeruser. Terminating script.
both|no-podman-storage|R Folder /var/home/containeruser/podman_storage does not exist or is empty. Terminating script.
both|no-registries-conf|R containers.conf, storage.conf and/or registries.conf are missing. Terminating script.
22.04|conmon-elsewhere|R Conmon package is missing or not valid.
24.04|no-event-logger|R EventLogger is not set to journald. Terminating script.
22.04|log-driver-k8s-file|R LogDriver is not set to journald. Terminating script.
24.04|network-cni|R NetworkBackend is not set to netavark. Terminating script.
both|runtime-runc|G NetworkBackend is set to netavark.\nR OciRuntime is not set to crun. Terminating script.
24.04|no-pasta|R PASTA_EXECUTABLE is not set to /usr/bin/pasta Terminating script.
22.04|slirp-elsewhere|R slirp4netns is not set to /usr/bin/slirp4netns Terminating script.
22.04|rootful|R Podman is not set to rootless.
24.04|other-config-file|R CONFIG_FILE is not set to /home/containeruser/.config/containers/storage.conf Terminating script.
22.04|driver-vfs|R GRAPH_DRIVER_NAME is not set to overlay Terminating script.
24.04|other-graph-root|R GRAPH_ROOT is not set to /var/home/containeruser/podman_storage Terminating script.
both|no-subgid|R Entries for containeruser not found in /etc/subuid and/or /etc/subgid. Terminating script.
both|xdg-wrong|R XDG_RUNTIME_DIR is not set correctly. Current value: /tmp/runtime-containeruser\nR Expected value: /run/user/{uid}
both|xdg-unset|R XDG_RUNTIME_DIR is not set correctly. Current value: \nR Expected value: /run/user/{uid}
both|podman-run|Error: localhost/sandbox-hello:latest: image not known\nR Error creating the test container.
both|pod-create|P Creating 'test-pod'\nError: rootlessport listen tcp 0.0.0.0:4000: bind: address already in use\nR Failed to create pod 'test-pod'. Terminating script.
both|no-generator|P test\nR File /usr/local/lib/systemd/system-generators/podman-system-generator does not exist. Terminating script.
both|generator-broken|R File test.service does not exist in /run/user/{uid}/systemd/generator/. Terminating script.
both|test-failed|G test.service is enabled and returns 'generated'.\nX test.service is not 'active'. Terminating script.
EOF
}

@test "cgroup v1: the docs line is logged on Ubuntu 22 and only printed on Ubuntu 24" {
    local release url
    for release in 22.04 24.04; do
        url=$(sed -n 's/^CGROUP_V2_DOCS_URL="\(.*\)"$/\1/p' "$(script_for "$release")")
        assert [ -n "$url" ]
        prepare_host "$release"
        podman_info_json '.host.cgroupVersion = "v1"'
        run_verify --logfile=/tmp/verify.log
        assert_failure 1
        run sandbox_file /tmp/verify.log
        if [[ $release == 22.04 ]]; then
            assert_output_ends_with "R cgroupVersion is not v2
Check out $url"
        else
            assert_output_ends_with "cgroupVersion is not v2"
            run_verify
            assert_output_ends_with "R cgroupVersion is not v2
P Check out $url"
        fi
        sandbox_stop
    done
}

@test "the quadlet folder check: Ubuntu 24 wants the account's folder, Ubuntu 22 only the users folder" {
    prepare_host 24.04
    sandbox_hide "/etc/containers/systemd/users/$USER_ID"
    run_verify
    assert_failure 1
    assert_output_ends_with "R Folder /etc/containers/systemd/users/$USER_ID/ does not exist or is empty. Terminating script."
    sandbox_stop

    prepare_host 22.04
    sandbox_hide "/etc/containers/systemd/users/$USER_ID"
    run_verify
    assert_failure 1
    assert_line "${GREEN_MARK}Folder /etc/containers/systemd/users/ exists."
    # Without the folder the test unit cannot be written, so no service comes of it.
    assert_output_ends_with "R File test.service does not exist in /run/user/$USER_ID/systemd/generator/. Terminating script."
}

@test "a run that stops after writing the test unit leaves it; the next run clears it before anything else" {
    local release
    for release in 22.04 24.04; do
        prepare_host "$release"
        sandbox_fault generator-broken
        run_verify
        assert_failure 1
        run sandbox_file "/etc/containers/systemd/users/$USER_ID/test.container"
        assert_output "[Container]
ContainerName=test
Image=$SANDBOX_VERIFY_TEST_IMAGE

[Install]
WantedBy=default.target"

        # A service generated from that unit by a working generator, too.
        sandbox_write "/run/user/$USER_ID/systemd/generator/test.service" <<<"[Service]"
        sandbox_host chown -R "$USER_ID:$USER_ID" "$SANDBOX_MERGED/run/user/$USER_ID/systemd"
        sandbox_fault generator-broken off
        sandbox_fault linger-off
        sandbox_host truncate -s 0 "$SANDBOX_MERGED/.sandbox/calls.log"
        run_verify
        assert_failure 1
        assert_output_ends_with "R Linger is not enabled for containeruser. Terminating script."
        run sandbox_calls
        assert_line --index 0 "systemctl --user daemon-reload"
        assert_line --index 1 "systemctl --user daemon-reload"
        assert_line --index 2 "podman info --format json"
        assert_no_test_objects_left

        # Only the service left: one reload.
        sandbox_write "/run/user/$USER_ID/systemd/generator/test.service" <<<"[Service]"
        sandbox_host truncate -s 0 "$SANDBOX_MERGED/.sandbox/calls.log"
        run_verify
        run sandbox_calls
        assert_line --index 0 "systemctl --user daemon-reload"
        assert_line --index 1 "podman info --format json"
        assert_no_test_objects_left
        sandbox_stop
    done
}

@test "an existing test pod is removed first; an existing test container is replaced" {
    local release
    for release in 22.04 24.04; do
        prepare_host "$release"
        sandbox_run --user containeruser touch "$STATE/pods/test-pod" "$STATE/containers/test"
        run_verify
        assert_success
        assert_line "Pod with the name 'test-pod' already exists. Deleting it."
        refute_line --partial "No existing podman pod"
        run sandbox_calls
        assert_output --partial "podman pod exists test-pod
podman pod rm -f test-pod
podman pod create --name test-pod"
        assert_no_test_objects_left
        sandbox_stop
    done
}

@test "a test service that already ended reads inactive and still passes" {
    prepare_host 24.04
    sandbox_fault test-exited
    run_verify
    assert_success
    assert_line "${GREEN_MARK}test.service is 'active'."
}

@test "the marks are the same bytes without a UTF-8 locale (as under cron), and stay out of the log file" {
    local release
    for release in 22.04 24.04; do
        prepare_host "$release"
        run sandbox_run --user containeruser --cwd /home/containeruser --env LANG=C -- \
            /bin/bash "$SCRIPT" </dev/null
        assert_success
        assert_output "$(passing_run "$release" | render_console)"
        refute_output --partial '\u'
        sandbox_stop
    done

    prepare_host 24.04
    run sandbox_run --user containeruser --cwd /home/containeruser --env LANG=C -- \
        /bin/bash "$SCRIPT" --logfile=/home/containeruser/logs/verify.log </dev/null
    assert_success
    run sandbox_file /home/containeruser/logs/verify.log
    assert_output "$(echo; passing_run 24.04 | render_logfile)"

    break_host test-failed
    run sandbox_run --user containeruser --cwd /home/containeruser --env LANG=C -- \
        /bin/bash "$SCRIPT" </dev/null
    assert_failure
    assert_output --partial $'\e[31m\xe2\x9d\x8c\e[0m test.service is not \'active\'. Terminating script.'
}
