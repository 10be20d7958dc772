#!/usr/bin/env bats
#
# `marvik install --verify` for real on a Podman 5 stack: a Debian 13 sandbox
# (tests/lib/sandbox.sh) laid out as `marvik install` leaves Ubuntu 24
# (layout.sh), with the test image imported under the build's verifyTestImage
# name. Every check passes there; then each check is broken on its own and
# must end the run with its own red line. Run by tests/scripts/verify-podman5.sh.

# shellcheck disable=SC2154 # stderr is set by bats' run --separate-stderr

bats_require_minimum_version 1.5.0

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load '../../lib/common'

REPO=$(cd "$BATS_TEST_DIRNAME/../../.." && pwd)
HERE=$BATS_TEST_DIRNAME
SANDBOX=$REPO/tests/lib/sandbox.sh
ACCOUNT=containeruser
CONF=/home/$ACCOUNT/.config/containers
RED=$'\e[31m\xe2\x9d\x8c\e[0m'
GREEN=$'\e[32m\xe2\x9c\x94\e[0m'

setup() {
    [[ $EUID -eq 0 ]] || fail "the Podman 5 verification tests need root (they start a sandbox)"
    [[ -x ${VERIFY_BUILD:-}/marvik ]] || fail "VERIFY_BUILD must name a build folder with marvik (tests/scripts/verify-podman5.sh sets it)"
    [[ -d ${VERIFY_DEBS:-} ]] || fail "VERIFY_DEBS must name the folder of the packages layout.sh installs"
    [[ -n ${VERIFY_IMAGE:-} ]] || fail "VERIFY_IMAGE must be the build's verifyTestImage"
    STATE=$BATS_TEST_TMPDIR/sandbox
}

teardown() {
    [[ ! -d ${STATE:-/nonexistent-state} ]] || "$SANDBOX" stop "$STATE" >/dev/null 2>&1 || true
}

# A fresh sandbox laid out as after the installation, with the test image.
# The account's /var/home is a real folder: rootless overlay storage cannot
# sit on the sandbox's overlay.
host_start() {
    [[ ! -d $STATE ]] || "$SANDBOX" stop "$STATE" >/dev/null 2>&1 || true
    rm -rf "$BATS_TEST_TMPDIR/var-home"
    install -d -o 1990 -g 1990 "$BATS_TEST_TMPDIR/var-home"
    "$SANDBOX" start "$STATE" --bind "$REPO:$REPO:ro" --bind "$VERIFY_BUILD:/opt/verify/build:ro" \
        --bind "$VERIFY_DEBS:/opt/verify/debs:ro" --bind "$BATS_TEST_TMPDIR/var-home:/var/home/$ACCOUNT" 2>/dev/null
    "$SANDBOX" root "$STATE" -- bash "$HERE/layout.sh" \
        /opt/verify/build/generated/install/scripts/install-podman-ubuntu24.sh /opt/verify/debs /opt/verify/build/marvik
    "$SANDBOX" run "$STATE" -- bash "$HERE/image.sh" "$VERIFY_IMAGE"
}

as_root() { "$SANDBOX" root "$STATE" -- bash -ec "$1"; }
as_account() { "$SANDBOX" run "$STATE" -- bash -ec "$1"; }

# The verification as the tool runs it: as the account (user), as root
# (root), or as the account in a mount namespace whose /sys/fs/cgroup is not
# cgroup2 (v1). ENV (K=V or -) is added to the account's environment.
verify() {
    local how=$1 env=$2 extra=()
    [[ $env == - ]] || extra=(-e "$env")
    case $how in
    user) timeout 300 "$SANDBOX" run "$STATE" "${extra[@]}" -- marvik install --verify ;;
    root) timeout 300 "$SANDBOX" root "$STATE" -- marvik install --verify ;;
    v1)
        # Podman joins the namespaces of a running pause process: none may be left.
        # shellcheck disable=SC2016 # expanded in the sandbox
        as_account 'podman system migrate >/dev/null 2>&1; ! pgrep -u containeruser -x catatonit >/dev/null'
        # shellcheck disable=SC2016 # expanded in the sandbox
        timeout 300 "$SANDBOX" root "$STATE" -- unshare --mount --propagation private bash -ec '
            mount -t tmpfs tmpfs /sys/fs/cgroup
            exec setpriv --reuid=1990 --regid=1990 --init-groups env -i -C /home/containeruser \
                HOME=/home/containeruser USER=containeruser LOGNAME=containeruser \
                PATH=/usr/local/bin:/usr/bin:/bin XDG_RUNTIME_DIR=/run/user/1990 LANG=C.UTF-8 \
                marvik install --verify'
        ;;
    esac
}

# The lines of $1 that carry a mark ($2), without it and the blanks after it.
marked_lines() {
    local line
    while IFS= read -r line; do
        [[ $line == "$2"* ]] || continue
        line=${line#"$2"}
        printf '%s\n' "${line#"${line%%[! ]*}"}"
    done <<<"$1"
}

# The lines of $1 from its first red line on.
lines_from_red() {
    local line seen=0
    while IFS= read -r line; do
        [[ $line != "$RED"* ]] || seen=1
        ((seen == 0)) || printf '%s\n' "$line"
    done <<<"$1"
}

@test "on Podman 5 every check of the verification passes, also where the host's default log driver is another" {
    # what the host has beyond the installation (- for nothing)
    local rows=(
        "-"
        # The installer's containers.conf must be what sets journald.
        "printf '[containers]\nlog_driver = \"k8s-file\"\n' >/etc/containers/containers.conf.d/90-host.conf"
    ) row
    for row in "${rows[@]}"; do
        echo "case: $row"
        host_start
        [[ $row == - ]] || as_root "$row"
        run --separate-stderr verify user -
        assert_success
        # Podman's own warnings may follow (the test container asks for a terminal).
        assert_equal "$(mask_timestamps "<time>" <<<"$stderr" | head -n 1)" \
            "<time> [INFO]: Verifying Podman Installation on Ubuntu Version 24.04.1 LTS (Noble Numbat)"
        refute_regex "$stderr" "exit status"
        assert_equal "$(marked_lines "$output" "$RED")" ""
        assert_equal "$(marked_lines "$output" "$GREEN")" "Current user is 'containeruser'.
podman.socket is active.
Linger is enabled for containeruser.
Podman is installed:
Folder /var/home/containeruser/podman_storage exists.
Folder /etc/containers/systemd/users/1990/ exists.
containers.conf, storage.conf and registries.conf exist.
cgroupVersion is v2
Conmon path is set correctly: /usr/libexec/podman/conmon
EventLogger is set to journald.
LogDriver is set to journald.
NetworkBackend is set to netavark.
OciRuntime is set to crun.
PASTA_EXECUTABLE is set to /usr/bin/pasta
Podman is set to rootless.
CONFIG_FILE is set to /home/containeruser/.config/containers/storage.conf
GRAPH_DRIVER_NAME is set to overlay
GRAPH_ROOT is set to /var/home/containeruser/podman_storage
Entries for containeruser found in /etc/subuid and /etc/subgid.
XDG_RUNTIME_DIR is set correctly: /run/user/1990
Podman container with the name 'test' exists.
File /usr/local/lib/systemd/system-generators/podman-system-generator exists.
File test.service exists in /run/user/1990/systemd/generator/
test.service is enabled and returns 'generated'.
test.service is 'active'.
Podman is installed and configured correctly."
        # The script cleans up after itself.
        run as_account 'podman ps -a --format "{{.Names}}"; podman pod ps -q; ls /etc/containers/systemd/users/1990'
        assert_output ''
    done
}

@test "each check of the verification, broken on its own, ends the run with its own red line" {
    # who breaks it (root, user) | how | the run (user, root, v1) | an env of
    # the run (- for none) | the red lines (% between lines)
    # Three checks cannot fail alone here: Podman 5 has no network backend but
    # netavark (network_backend = "cni" makes `podman info` fail); only root
    # runs Podman rootful, where the user check stops first; and a container
    # that `podman run -d` made is always in `podman ps -a`. The stub tier
    # (verify_script.bats) fails the first two.
    local rows=(
        "root|:|root|-|Current user is not 'containeruser'. Terminating script."
        "user|systemctl --user mask podman.socket|user|-|podman.socket is not active. Terminating script."
        "root|rm /var/lib/systemd/linger/containeruser|user|-|Linger is not enabled for containeruser. Terminating script."
        "root|mv /usr/bin/podman /usr/bin/podman.away|user|-|Podman is not installed. Terminating script."
        "root|rm -rf /var/home/containeruser/podman_storage; chown root:root /var/home/containeruser|user|-|Folder /var/home/containeruser/podman_storage does not exist or is empty. Terminating script."
        "root|rm -r /etc/containers/systemd/users/1990|user|-|Folder /etc/containers/systemd/users/1990/ does not exist or is empty. Terminating script."
        "root|rm $CONF/containers.conf|user|-|containers.conf, storage.conf and/or registries.conf are missing. Terminating script."
        "root|rm $CONF/storage.conf|user|-|containers.conf, storage.conf and/or registries.conf are missing. Terminating script."
        "root|rm $CONF/registries.conf|user|-|containers.conf, storage.conf and/or registries.conf are missing. Terminating script."
        "root|:|v1|-|cgroupVersion is not v2"
        "root|rm /usr/libexec/podman/conmon|user|-|Conmon package is missing or not valid."
        "user|mkdir -p $CONF/containers.conf.d; printf '[engine]\nevents_logger = \"file\"\n' >$CONF/containers.conf.d/90-break.conf|user|-|EventLogger is not set to journald. Terminating script."
        "user|mkdir -p $CONF/containers.conf.d; printf '[containers]\nlog_driver = \"k8s-file\"\n' >$CONF/containers.conf.d/90-break.conf|user|-|LogDriver is not set to journald. Terminating script."
        "user|mkdir -p $CONF/containers.conf.d; printf '[engine]\nruntime = \"runc\"\n[engine.runtimes]\nrunc = [\"/usr/bin/crun\"]\n' >$CONF/containers.conf.d/90-break.conf|user|-|OciRuntime is not set to crun. Terminating script."
        "root|install -D /usr/bin/pasta /usr/local/libexec/podman/pasta|user|-|PASTA_EXECUTABLE is not set to /usr/bin/pasta Terminating script."
        "user|cp $CONF/storage.conf $CONF/storage-other.conf|user|CONTAINERS_STORAGE_CONF=$CONF/storage-other.conf|CONFIG_FILE is not set to /home/containeruser/.config/containers/storage.conf Terminating script."
        "user|podman system reset -f >/dev/null 2>&1; install -d /var/home/containeruser/podman_storage; sed -i -e 's/driver = \"overlay\"/driver = \"vfs\"/' -e '/mount_program/d' $CONF/storage.conf|user|-|GRAPH_DRIVER_NAME is not set to overlay Terminating script."
        "user|sed -i 's#podman_storage/#other_storage/#' $CONF/storage.conf|user|-|GRAPH_ROOT is not set to /var/home/containeruser/podman_storage Terminating script."
        "root|sed -i 's/^containeruser:/someone:/' /etc/subuid /etc/subgid|user|-|Entries for containeruser not found in /etc/subuid and/or /etc/subgid. Terminating script."
        "user|echo 'export XDG_RUNTIME_DIR=/run/user/1990/' >~/.bash_profile|user|-|XDG_RUNTIME_DIR is not set correctly. Current value: /run/user/1990/%Expected value: /run/user/1990"
        "user|podman rmi -f $VERIFY_IMAGE >/dev/null|user|-|Error creating the test container."
        "root|mv /usr/bin/catatonit /usr/bin/catatonit.away; rm -f /usr/libexec/podman/catatonit|user|-|Failed to create pod 'test-pod'. Terminating script."
        "root|rm /usr/local/lib/systemd/system-generators/podman-system-generator|user|-|File /usr/local/lib/systemd/system-generators/podman-system-generator does not exist. Terminating script."
        "root|rm /usr/local/lib/systemd/user-generators/podman-user-generator /usr/lib/systemd/user-generators/podman-user-generator|user|-|File test.service does not exist in /run/user/1990/systemd/generator/. Terminating script."
        "user|mkdir -p ~/.config/systemd/user; printf '[Service]\nExecStart=/bin/true\n' >~/.config/systemd/user/test.service|user|-|test.service is not enabled or does not return 'generated'. Terminating script."
        "user|mkdir -p ~/.config/systemd/user/test.service.d; printf '[Service]\nExecStartPre=/bin/false\n' >~/.config/systemd/user/test.service.d/90-break.conf|user|-|test.service is not 'active'. Terminating script."
    )
    local row who how run env red
    for row in "${rows[@]}"; do
        split_row "$row" who how run env red
        echo "case: $red"
        host_start
        if [[ $who == root ]]; then as_root "$how"; else as_account "$how"; fi
        run --separate-stderr verify "$run" "$env"
        assert_failure 1
        assert_equal "$(marked_lines "$output" "$RED")" "$(tr '%' '\n' <<<"$red")"
        # Nothing is checked after the red line.
        [[ $(lines_from_red "$output") != *"$GREEN"* ]] || fail "a check passed after the red line"
        assert_equal "$(mask_timestamps "<time>" <<<"$stderr" | tail -n 1)" "<time> exit status 1"
    done
}
