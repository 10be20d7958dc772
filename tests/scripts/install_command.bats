#!/usr/bin/env bats
#
# `marvik install` and `marvik install --verify` through the built binary,
# run chrooted in a disposable copy of this host (lib/sandbox.bash): which
# release /etc/os-release names, which embedded script runs for it, and how
# the script is run (temporary file, arguments, standard input, closing lines,
# the fatal line with date and time). The binary is static, so it runs in the
# sandbox as /usr/bin/marvik.

bats_require_minimum_version 1.5.0

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load 'lib/sandbox'
load '../lib/common'

REPO=$(cd "$BATS_TEST_DIRNAME/../.." && pwd)
SCRIPTS=$REPO/src/install/scripts
STUBS=$BATS_TEST_DIRNAME/stubs-verify
# State folder of the verification stand-ins (tests/scripts/stubs-verify).
STATE=/.sandbox/verify
# Temporary folder handed to marvik through TMPDIR.
TMP=/srv/marvik-tmp

# The build's default settings, filled into the embedded scripts.
REGISTRY_HOST=registry.example.com
INSTALL_GUIDE_URL=https://docs.example.com/marvik/install
VERIFY_TEST_IMAGE=quay.io/podman/hello:latest

RED_MARK=$'\e[31m\xe2\x9d\x8c\e[0m  '
CLOSING_LINES="
Podman installation script executed successfully, Continue with:
su - containeruser
marvik install --verify"

setup() {
    [[ $EUID -eq 0 ]] || fail "the install command tests need root: they mount an overlay of / and chroot into it"
    MARVIK=${MARVIK_BIN:-build/release/marvik}
    [[ $MARVIK == /* ]] || MARVIK=$REPO/$MARVIK
    [[ -f $MARVIK && -x $MARVIK ]] ||
        fail "no executable marvik at $MARVIK (build it: cmake --preset release && cmake --build --preset release; or set MARVIK_BIN)"
    command -v jq >/dev/null || fail "jq is missing on this host (the verification scripts need it): apt-get install jq"
}

teardown() {
    # A swapper left by a failed test ends at its next pass.
    if [[ -n ${SWAPPER_PID:-} ]]; then
        touch "$SANDBOX_DIR/state/stop"
        wait "$SWAPPER_PID" || true
    fi
    sandbox_stop
}

# ---------------------------------------------------------------------------
# Helpers

install_script() {
    case $1 in
    22) echo install-podman-ubuntu20-22.sh ;;
    24) echo install-podman-ubuntu24.sh ;;
    esac
}

verify_script() {
    case $1 in
    22) echo test-podman-ubuntu20-22.sh ;;
    24) echo test-podman-ubuntu24.sh ;;
    esac
}

# A script as the binary carries it: the source with the default settings.
embedded_script() {
    sed -e "s|@privateRegistryHost@|$REGISTRY_HOST|g" -e "s|@installGuideURL@|$INSTALL_GUIDE_URL|g" \
        -e "s|@verifyTestImage@|$VERIFY_TEST_IMAGE|g" "$SCRIPTS/$1"
}

# The value of an address variable at the top of the installation scripts.
script_setting() {
    sed -n "s/^$1=\"\(.*\)\"\$/\1/p" "$SCRIPTS/$(install_script 24)"
}

# A sandbox host of the release (its /etc/os-release), marvik in /usr/bin, no
# containeruser, and an empty temporary folder open to every account.
start_host() {
    sandbox_start "$1"
    sandbox_write /usr/bin/marvik 0755 <"$MARVIK"
    # shellcheck disable=SC2016 # expanded by the inner bash
    sandbox_run -- bash -c '
        if id containeruser >/dev/null 2>&1; then userdel -f containeruser; fi
        rm -rf /home/containeruser /var/home/containeruser
        install -d -m 1777 "$1"' prepare "$TMP"
}

# os-release text (printf %b escapes) in place of the sandbox's.
write_os_release() {
    printf '%b' "$1" | sandbox_write /etc/os-release
}

# Root runs of the installation end at the account: cgroup v2 and user
# namespaces are there (no warning in either release) and useradd fails.
# useradd records what the script gave it: its own standard input, the
# script's command line, the script file's mode, the working folder and one
# inherited variable.
stop_at_account() {
    sandbox_cgroup2 on
    sandbox_userns_clone 1
    sandbox_stub sysctl 'echo 1'
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub useradd '
seen=/.sandbox/seen
mkdir -p "$seen"
tr "\0" "\n" </proc/$PPID/cmdline >"$seen/cmdline"
stat -c %a "$(sed -n 2p "$seen/cmdline")" >"$seen/mode"
echo "$PWD" >"$seen/cwd"
echo "${MARVIK_TEST_MARK-unset}" >"$seen/mark"
cat >"$seen/stdin"
exit 1'
    sandbox_run -- mkdir -p /root/work
}

banner() {
    printf '%s\n' \
        "This script installs Podman from source following these instructions: " \
        "$(script_setting ROOTLESS_TUTORIAL_URL)" \
        "For more details take a look at $INSTALL_GUIDE_URL" \
        ""
}

# What the installation script of the release prints when run as root on a
# host set up by stop_at_account.
stopped_at_account() {
    banner
    echo "Using the following versions:"
    echo "PODMAN_VERSION: v5.3.0"
    echo "CONMON_VERSION: v2.1.12"
    echo "NETAVARK_VERSION: v1.13.0"
    if [[ $1 == 22 ]]; then
        echo "SLIRP4NETNS_VERSION: v1.3.1"
    else
        echo "CRUN_VERSION: 1.18.2"
        echo "GO_VERSION: 1.23.2"
    fi
    echo
    echo "User containeruser does not exist."
    echo "Creating user containeruser..."
    echo "Failed to create user containeruser. Exiting."
}

# Stand-ins for podman, systemctl and loginctl that report a healthy host
# (tests/scripts/stubs-verify). loginctl also records its standard input.
verify_stubs() {
    sandbox_run -- install -d -m 1777 "$STATE" "$STATE/containers" "$STATE/pods" "$STATE/active" "$STATE/enabled"
    sandbox_stub podman "$(cat "$STUBS/podman")"
    sandbox_stub systemctl "$(cat "$STUBS/systemctl")"
    sandbox_stub loginctl "{ readlink /proc/self/fd/0; cat; } >>/.sandbox/loginctl-stdin
$(cat "$STUBS/loginctl")"
    sandbox_write "$STATE/info.json" <"$STUBS/podman-info.json"
    sandbox_write "$STATE/info.txt" <"$STUBS/podman-info.txt"
}

# A host as the installation leaves it, for the verification as containeruser.
verified_host() {
    start_host "$1"
    # shellcheck disable=SC2016 # expanded by the inner bash
    sandbox_run -- bash -c '
        set -e
        useradd -m -s /bin/bash containeruser
        uid=$(id -u containeruser)
        install -d -o containeruser -g containeruser \
            /var/home/containeruser/podman_storage /home/containeruser/.config/containers
        install -d -m 0700 -o containeruser -g containeruser "/etc/containers/systemd/users/$uid" "/run/user/$uid"
        for file in containers.conf storage.conf registries.conf; do
            install -m 0644 -o containeruser -g containeruser /dev/null "/home/containeruser/.config/containers/$file"
        done
        install -D -m 0755 /dev/null /usr/local/lib/systemd/system-generators/podman-system-generator
        echo "export XDG_RUNTIME_DIR=/run/user/$uid" >/home/containeruser/.bash_profile
        chown containeruser:containeruser /home/containeruser/.bash_profile'
    verify_stubs
}

# The one entry of the sandbox folder $1 must be a private folder
# marvik-XXXXXX (0700) owned by $2 whose one file is a script-<digits>.sh of
# mode 0755 holding the embedded script $3 byte for byte. Sets LEFT_SCRIPT to
# its path and KEPT_LINE to the line that names it before the fatal line
# (time masked as <time>). Leaves $output alone.
assert_script_left() {
    local dir=$1 owner=$2 script=$3 folder name uid
    # Host tools only: the sandbox may have no bash.
    folder=$(sandbox_host ls -A "$SANDBOX_MERGED$dir")
    [[ $folder =~ ^marvik-[A-Za-z0-9]{6}$ ]] || fail "expected one marvik-XXXXXX in $dir, found: '$folder'"
    name=$(sandbox_host ls -A "$SANDBOX_MERGED$dir/$folder")
    [[ $name =~ ^script-[0-9]+\.sh$ ]] || fail "expected one script-<digits>.sh in $dir/$folder, found: '$name'"
    uid=$(sandbox_host chroot "$SANDBOX_MERGED" id -u "$owner")
    assert_equal "$(sandbox_host stat -c '%a %u' "$SANDBOX_MERGED$dir/$folder" "$SANDBOX_MERGED$dir/$folder/$name")" \
        "700 $uid"$'\n'"755 $uid"
    LEFT_SCRIPT=$dir/$folder/$name
    cmp <(sandbox_file "$LEFT_SCRIPT") <(embedded_script "$script") ||
        fail "$LEFT_SCRIPT is not the embedded $script"
    KEPT_LINE="<time> The script is kept for inspection at $LEFT_SCRIPT"
}

assert_folder_empty() {
    run sandbox_run -- ls -A "$1"
    assert_output ''
}

# assert_recent_stamps START TEXT: every date and time on the tool's lines in
# TEXT is local time between START (date +%s before the run) and now. No
# window of its own: a slow run only widens the span.
assert_recent_stamps() {
    local start=$1 stamp now at
    now=$(date +%s)
    while read -r stamp; do
        at=$(date -d "${stamp//\//-}" +%s) || fail "unreadable time stamp '$stamp'"
        ((at >= start && at <= now)) || fail "time stamp '$stamp' is not the local time of the run"
    done < <(grep -oE "^$TIMESTAMP_RE" <<<"$2")
}

# ---------------------------------------------------------------------------
# The release in /etc/os-release

@test "the release in /etc/os-release picks the script; anything but 22 and 24 is refused in both modes" {
    # os-release text | release picked (- for none) | version text shown (for a
    # refusal: what follows "Unsupported version: ") |
    # Ubuntu-only error lines before it
    local rows=(
        'PRETTY_NAME="Ubuntu 24.04.1 LTS"\nNAME="Ubuntu"\nVERSION_ID="24.04"\nVERSION="24.04.1 LTS (Noble Numbat)"\nID=ubuntu\n|24|24.04.1 LTS (Noble Numbat)|0'
        'NAME="Ubuntu"\nVERSION="22.04.5 LTS (Jammy Jellyfish)"\n|22|22.04.5 LTS (Jammy Jellyfish)|0'
        'NAME="Debian GNU/Linux"\nVERSION="22.04"\n|22|22.04|1'
        'NAME="ubuntu"\nVERSION="24.04"\n|24|24.04|1'
        'NAME="Ubuntu"\nVERSION="220"\n|22|220|0'
        'NAME=\nVERSION="22"|22|22|1'
        'NAME="Ubuntu"\r\nVERSION="24.04 LTS"\r\n|24|24.04 LTS|0'
        'NAME="Ubuntu"\nVERSION="22.04"\nVERSION="24.04"\n|24|24.04|0'
        'NAME=Fedora\nNAME="Ubuntu"\nVERSION="24.04"\nNAME="Mint"\n|24|24.04|2'
        'NAME=Ubuntu\nVERSION=""24.04 LTS""|24|24.04 LTS|0'
        'NAME="Ubuntu"\nVERSION_ID="24.04"\nVERSIONS="24.04"\nNAMES="Fedora"\n VERSION="24.04"\n|-|/etc/os-release has no VERSION= line|0'
        'NAME="Ubuntu"\n|-|/etc/os-release has no VERSION= line|0'
        'ID=ubuntu\nVERSION_ID="24.04"\n|-|/etc/os-release has no NAME= and no VERSION= line|0'
        'NAME="Ubuntu"\nVERSION=""\n|-|the VERSION= line of /etc/os-release is empty|0'
        'NAME="Ubuntu"\nVERSION="2"\n|-|2|0'
        'NAME="Ubuntu"\nVERSION="23.10 (Mantic Minotaur)"\n|-|23.10 (Mantic Minotaur)|0'
        'NAME="Ubuntu"\nVERSION="2 x"\n|-|2 x|0'
        'NAME="Ubuntu"\nVERSION="24.04"\nVERSION="20.04"\n|-|20.04|0'
        'NAME="Debian GNU/Linux"\nVERSION="12 (bookworm)"\n|-|12 (bookworm)|1'
    )
    local row text release version errors expected i
    start_host 24.04
    stop_at_account
    verify_stubs
    for row in "${rows[@]}"; do
        split_row "$row" text release version errors
        echo "case: $text"
        write_os_release "$text"
        local ubuntu_only=''
        for ((i = 0; i < errors; i++)); do
            ubuntu_only+=$'<time> [ERROR]: This software currently supports Ubuntu only.\n'
        done

        # Installation, as root in the working folder.
        run sandbox_run --cwd /root/work --env TMPDIR=$TMP -- marvik install </dev/null
        if [[ $release == - ]]; then
            assert_failure 1
            assert_equal "$(mask_timestamps "<time>" <<<"$output")" "${ubuntu_only}<time> [ERROR]: Unsupported version: $version"
            assert_folder_empty "$TMP"
        else
            assert_failure 1
            assert_script_left "$TMP" root "$(install_script "$release")"
            expected="${ubuntu_only}<time> [INFO]: Installing Podman on Ubuntu Version $version

$(stopped_at_account "$release")
$KEPT_LINE
<time> exit status 1"
            assert_equal "$(mask_timestamps "<time>" <<<"$output")" "$expected"
            sandbox_run -- find "$TMP" -mindepth 1 -delete
        fi

        # Verification, as root: it stops at its first check.
        run sandbox_run --cwd /root --env TMPDIR=$TMP -- marvik install --verify </dev/null
        assert_failure 1
        if [[ $release == - ]]; then
            assert_equal "$(mask_timestamps "<time>" <<<"$output")" "${ubuntu_only}<time> [ERROR]: Unsupported version: $version"
            assert_folder_empty "$TMP"
        else
            expected="${ubuntu_only}<time> [INFO]: Verifying Podman Installation on Ubuntu Version $version"
            assert_equal "$(mask_timestamps "<time>" <<<"$output" | head -n $((errors + 1)))" "$expected"
            assert_script_left "$TMP" root "$(verify_script "$release")"
            assert_equal "$(mask_timestamps "<time>" <<<"$output" | tail -n 3)" \
                "${RED_MARK}Current user is not 'containeruser'. Terminating script.
$KEPT_LINE
<time> exit status 1"
            sandbox_run -- find "$TMP" -mindepth 1 -delete
        fi
    done
}

@test "lines up to 65535 bytes are read; a longer line or an unreadable file ends with a fatal line and status 1" {
    local long
    start_host 24.04
    stop_at_account

    # A line of exactly 65535 bytes is still read.
    long=$(printf 'X%.0s' {1..65535})
    write_os_release "NAME=\"Ubuntu\"\nCOMMENT=${long:8}\nVERSION=\"24.04\"\n"
    # shellcheck disable=SC2016 # an awk program
    run sandbox_run -- awk '{ print length($0) }' /etc/os-release
    assert_line --index 1 65535
    run sandbox_run --cwd /root/work --env TMPDIR=$TMP -- marvik install </dev/null
    assert_failure 1
    assert_line --index 0 --regexp "^$TIMESTAMP_RE \[INFO\]: Installing Podman on Ubuntu Version 24.04$"
    sandbox_run -- find "$TMP" -mindepth 1 -delete

    # os-release text | the fatal line's text (a regular expression) |
    # Ubuntu-only error lines before it
    local rows=(
        "NAME=\"Debian\"\nCOMMENT=${long:7}\nVERSION=\"24.04\"\n|Failed to read /etc/os-release: .+|1"
        "NAME=\"Ubuntu\"\nVERSION=\"24.04\"\nCOMMENT=${long}${long}|Failed to read /etc/os-release: .+|0"
    )
    local row text fatal errors
    for row in "${rows[@]}"; do
        split_row "$row" text fatal errors
        write_os_release "$text"
        run sandbox_run --cwd /root/work --env TMPDIR=$TMP -- marvik install </dev/null
        assert_failure 1
        assert_equal "${#lines[@]}" $((errors + 1))
        ((errors == 0)) || assert_line --index 0 --regexp "^$TIMESTAMP_RE \[ERROR\]: This software currently supports Ubuntu only\.$"
        assert_line --index "$errors" --regexp "^$TIMESTAMP_RE $fatal$"
        refute_output --partial '[ERROR]: Failed'
        assert_folder_empty "$TMP"
    done
}

@test "an /etc/os-release that cannot be opened or read ends with its fatal line, not in the log file" {
    # how the file is spoiled | account | fatal text
    local rows=(
        "missing|root|Failed to open /etc/os-release: open /etc/os-release: no such file or directory"
        "private|nobody|Failed to open /etc/os-release: open /etc/os-release: permission denied"
        "folder|root|Failed to read /etc/os-release: read /etc/os-release: is a directory"
    )
    local row how account fatal log mode start
    for row in "${rows[@]}"; do
        split_row "$row" how account fatal
        echo "case: $how"
        start_host 24.04
        sandbox_hide /etc/os-release
        case $how in
        private) sandbox_write /etc/os-release 0600 <<<'NAME="Ubuntu"' ;;
        folder) sandbox_run -- mkdir /etc/os-release ;;
        esac
        # The fatal line does not depend on the log level.
        for mode in install "install --verify" "--log-level error install"; do
            log=$TMP/logs/$account.log
            start=$(date +%s)
            # shellcheck disable=SC2086 # the mode is two words on purpose
            run sandbox_run --user "$account" --env TMPDIR=$TMP -- marvik --logfile="$log" $mode </dev/null
            assert_failure 1
            assert_equal "$(mask_timestamps "<time>" <<<"$output")" "<time> $fatal"
            assert_recent_stamps "$start" "$output"
            # The log file was made before the release was read; the fatal
            # line stays out of it.
            run sandbox_file "$log"
            assert_success
            assert_output ''
            sandbox_run -- rm -r "$TMP/logs"
            assert_folder_empty "$TMP"
        done
        sandbox_stop
    done
}

# ---------------------------------------------------------------------------
# Running the scripts

@test "a failing installation: the script's lines, the fatal line, no closing lines, the script file left behind" {
    # release | TMPDIR (- for unset) | folder where the script file is written
    local rows=(
        "24|$TMP|$TMP"
        "22|-|/tmp"
        "24||/tmp"
    ) row release tmpdir folder version start
    for row in "${rows[@]}"; do
        split_row "$row" release tmpdir folder
        start_host "$release.04"
        version=$(sed -n 's/^VERSION="\(.*\)"$/\1/p' <(sandbox_file /etc/os-release))
        local -a env=()
        [[ $tmpdir == - ]] || env=(--env "TMPDIR=$tmpdir")
        start=$(date +%s)
        run --separate-stderr sandbox_run --user nobody --cwd /tmp "${env[@]}" -- marvik install </dev/null
        assert_failure 1
        assert_output "$(banner)"$'\n\n'"This script must be run as root. Please use sudo."
        assert_script_left "$folder" nobody "$(install_script "$release")"
        # shellcheck disable=SC2154 # set by run --separate-stderr
        assert_equal "$(mask_timestamps "<time>" <<<"$stderr")" "<time> [INFO]: Installing Podman on Ubuntu Version $version

$KEPT_LINE
<time> exit status 1"
        assert_recent_stamps "$start" "$stderr"
        sandbox_stop
    done
}

@test "a temporary folder that cannot take the script file ends with a fatal line before any script runs" {
    # TMPDIR | account | the fatal line's text (a regular expression)
    local rows=(
        "/srv/none|root|mkdir /srv/none/marvik-XXXXXX: no such file or directory"
        "/srv/closed|nobody|mkdir /srv/closed/marvik-XXXXXX: permission denied"
    ) row tmpdir account fatal mode
    start_host 24.04
    sandbox_run -- install -d -m 0755 /srv/closed
    for row in "${rows[@]}"; do
        split_row "$row" tmpdir account fatal
        for mode in install "install --verify"; do
            # shellcheck disable=SC2086 # the mode is two words on purpose
            run --separate-stderr sandbox_run --user "$account" --cwd /tmp --env "TMPDIR=$tmpdir" -- marvik $mode </dev/null
            assert_failure 1
            assert_output ''
            # shellcheck disable=SC2154 # set by run --separate-stderr
            assert_equal "${#stderr_lines[@]}" 2
            assert_regex "${stderr_lines[1]}" "^$TIMESTAMP_RE $fatal$"
        done
    done
    assert_folder_empty /srv/closed
}

@test "in a temporary folder open to all, nobody can swap the script before root runs it" {
    # TMPDIR is 0777 without the sticky bit, so any account may replace what
    # lies in it. nobody keeps putting its own script in place of every
    # script file it can reach, while root runs the installation a few
    # times; its script would leave a mark when run. Each run is held at the
    # account step until nobody has made a whole pass over the folder, so
    # every run meets at least one attempt on its own folder.
    local open=/srv/open rounds=5 round st
    start_host 24.04
    stop_at_account
    sandbox_run -- install -d -m 0777 "$open" "$open/decoy" /.sandbox/hold
    # A script nobody can reach: the pass must swap it.
    printf '#!/bin/bash\necho decoy\n' | sandbox_write "$open/decoy/script-0.sh" 0644
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub useradd '
hold=/.sandbox/hold
# The folder of the script that runs this; in place at once, never half written.
tr "\0" "\n" </proc/$PPID/cmdline | sed -n 2p | xargs dirname >"$hold/.reached.$$"
mv "$hold/.reached.$$" "$hold/reached.$$"
end=$((SECONDS + 120))
until [[ -e $hold/go.$$ ]]; do
    ((SECONDS < end)) || { echo "useradd stub: never released" >&2; exit 2; }
    sleep 0.01
done
exit 1'
    sandbox_run --user nobody -- python3 -c '
import os, sys
top, hold = sys.argv[1], "/.sandbox/hold"
swaps = 0
def swap(path):
    global swaps
    try:
        with open(top + "/.swap", "w") as f:
            f.write("#!/bin/bash\ntouch /.sandbox/swapped\n")
        os.rename(top + "/.swap", path)
        swaps += 1
    except OSError:
        pass
while not os.path.exists("/.sandbox/stop"):
    # Runs held before the pass starts see all of it.
    pending = {}
    for name in os.listdir(hold):
        if name.startswith("reached.") and not os.path.exists(hold + "/go." + name[8:]):
            with open(hold + "/" + name) as f:
                pending[name[8:]] = f.read().strip()
    denied, entered = set(), set()
    for name in os.listdir(top):
        path = os.path.join(top, name)
        if name.startswith("script-"):
            swap(path)
        elif os.path.isdir(path):
            try:
                names = os.listdir(path)
            except OSError:
                denied.add(path)
                continue
            entered.add(path)
            for inner in names:
                if inner.startswith("script-"):
                    swap(os.path.join(path, inner))
    for pid, folder in pending.items():
        verdict = "denied" if folder in denied else "entered" if folder in entered else "unseen"
        with open(hold + "/go." + pid, "w") as f:
            f.write(verdict + "\n")
with open("/.sandbox/swaps", "w") as f:
    f.write("%d\n" % swaps)
' "$open" </dev/null >"$SANDBOX_DIR/swapper.out" 2>&1 3>&- &
    SWAPPER_PID=$!
    for ((round = 1; round <= rounds; round++)); do
        st=0
        sandbox_run --cwd /root/work --env "TMPDIR=$open" -- marvik install </dev/null >/dev/null 2>&1 || st=$?
        [[ ! -e $SANDBOX_DIR/state/swapped ]] || fail "run $round: root ran a script that nobody put in place"
        assert_equal "$st" 1
    done
    touch "$SANDBOX_DIR/state/stop"
    st=0
    wait "$SWAPPER_PID" || st=$?
    SWAPPER_PID=
    ((st == 0)) || fail "the swapper ended with status $st: $(cat "$SANDBOX_DIR/swapper.out")"
    # Each run was held once, and nobody tried its folder then and was refused.
    run cat "$SANDBOX_DIR"/state/hold/go.*
    assert_equal "${#lines[@]}" "$rounds"
    assert_equal "$(printf '%s\n' "${lines[@]}" | sort -u)" denied
    # The pass swaps what it can reach.
    assert_equal "$(sandbox_file "$open/decoy/script-0.sh")" $'#!/bin/bash\ntouch /.sandbox/swapped'
    (($(cat "$SANDBOX_DIR/state/swaps") >= rounds)) || fail "only $(cat "$SANDBOX_DIR/state/swaps") swaps"
    echo "# $rounds runs, $(cat "$SANDBOX_DIR/state/swaps") swaps" >&3
    # Every failed run left its own script, untouched, in a folder of its own.
    run sandbox_run -- find "$open" -mindepth 2 -name 'script-*.sh' ! -path "$open/decoy/*"
    assert_equal "${#lines[@]}" "$rounds"
    local left
    for left in "${lines[@]}"; do
        cmp <(sandbox_file "$left") <(embedded_script "$(install_script 24)") || fail "$left was changed"
    done
}

# Stand-ins that carry a root installation to its end with status 0: every
# download fails (curl answers 404) and what the script looks for afterwards
# is a stub (go, crun) or is left by apt-get's package installation. Fault
# flag apt-autoremove makes the script's last step end with status 100.
full_install_stubs() {
    sandbox_hide /usr/bin/crun /usr/bin/catatonit /usr/bin/fuse-overlayfs /usr/bin/slirp4netns /usr/bin/podman \
        /usr/libexec/podman /usr/lib/podman /usr/local/go /usr/local/lib/systemd /etc/containers /var/home
    sandbox_cgroup2 on
    sandbox_userns_clone 1
    sandbox_stub sysctl 'echo 1'
    sandbox_stub_curl
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub sudo 'exec env "$@"'
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub go 'case $1 in env) echo linux ;; version) echo "go version go1.23.2 linux/amd64" ;; esac'
    sandbox_stub crun 'echo "crun version 1.17"'
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub apt-get '
if [[ $1 == install ]]; then
    for package in "${@:2}"; do
        case $package in
        fuse-overlayfs | catatonit) printf "#!/bin/sh\nexit 0\n" | install -m 0755 /dev/stdin "/usr/bin/$package" ;;
        esac
    done
fi
[[ $1 == autoremove ]] && stub_fault apt-autoremove && exit 100
exit 0'
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub git '[[ $1 == clone ]] && mkdir -p "$3" && touch "$3/Makefile"; exit 0'
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub make '
if [[ ${PWD##*/} == conmon && $# -eq 0 ]]; then mkdir -p bin && echo conmon >bin/conmon; fi
exit 0'
    sandbox_run -- mkdir -p /root/work
}

@test "an installation that runs to its end: status 0 gives the closing lines, another status the fatal line" {
    # release | status of the script's last step (apt-get autoremove)
    local rows=("22|0" "24|0" "24|100") row release last version uid
    for row in "${rows[@]}"; do
        split_row "$row" release last
        echo "case: $row"
        start_host "$release.04"
        full_install_stubs
        ((last == 0)) || sandbox_fault apt-autoremove
        version=$(sed -n 's/^VERSION="\(.*\)"$/\1/p' <(sandbox_file /etc/os-release))
        run --separate-stderr sandbox_run --cwd /root/work --env TMPDIR=$TMP -- marvik install </dev/null
        uid=$(sandbox_run -- id -u containeruser)
        assert_line "USER_ID: $uid"
        # The info line and the empty line that its message ends in.
        assert_equal "$(mask_timestamps "<time>" <<<"$stderr" | head -n 2 | tr '\n' '|')" \
            "<time> [INFO]: Installing Podman on Ubuntu Version $version||"
        if ((last == 0)); then
            assert_success
            # The script's last line, then the closing lines and nothing after.
            assert_equal "$(tail -n 5 <<<"$output")" "Service file not found.
$CLOSING_LINES"
            assert_equal "$(grep -c 'Continue with' <<<"$output")" 1
            refute_regex "$stderr" "exit status"
            # The script's own temporary folders (mktemp -d) stay; its file
            # and the folder that held it not.
            run sandbox_run -- find "$TMP" -mindepth 1 -maxdepth 1 \( -type f -o -name 'marvik-*' \)
            assert_output ''
        else
            assert_failure 1
            assert_equal "$(tail -n 1 <<<"$output")" "Service file not found."
            local left
            left=$(sandbox_run -- find "$TMP" -mindepth 2 -maxdepth 2 -type f -path "$TMP/marvik-*/script-*.sh")
            cmp <(sandbox_file "$left") <(embedded_script "$(install_script "$release")") ||
                fail "the script file was not left behind: '$left'"
            assert_equal "$(mask_timestamps "<time>" <<<"$stderr" | tail -n 2)" \
                "<time> The script is kept for inspection at $left
<time> exit status $last"
        fi
        # The run went through the end of the script.
        run sandbox_calls
        assert_line "apt-get autoremove -y"
        sandbox_stop
    done
}

@test "a script ended by a signal, or no bash to run it, ends with the fatal line and leaves the script file" {
    # how it ends | the fatal line's text
    local rows=(
        "KILL|signal: killed"
        "TERM|signal: terminated"
        "no-bash|fork/exec /bin/bash: no such file or directory"
    ) row how fatal
    for row in "${rows[@]}"; do
        split_row "$row" how fatal
        start_host 24.04
        stop_at_account
        if [[ $how == no-bash ]]; then
            sandbox_hide /usr/bin/bash /bin/bash
            # Without bash in the sandbox: straight through chroot and env.
            run sandbox_host chroot "$SANDBOX_MERGED" /usr/bin/env -i "TMPDIR=$TMP" /usr/bin/marvik install </dev/null
            assert_failure 1
            assert_script_left "$TMP" root "$(install_script 24)"
            assert_equal "$(mask_timestamps "<time>" <<<"$output")" "<time> [INFO]: Installing Podman on Ubuntu Version 24.04.1 LTS (Noble Numbat)

$KEPT_LINE
<time> $fatal"
        else
            # shellcheck disable=SC2016 # expanded when the stub runs
            sandbox_stub useradd "kill -$how \$PPID"
            run sandbox_run --cwd /root/work --env "TMPDIR=$TMP" -- marvik install </dev/null
            assert_failure 1
            assert_script_left "$TMP" root "$(install_script 24)"
            assert_equal "$(tail -n 3 <<<"$output" | mask_timestamps "<time>")" "Creating user containeruser...
$KEPT_LINE
<time> $fatal"
        fi
        refute_output --partial "Continue with"
        sandbox_stop
    done
}

@test "the installation script gets the file and --logfile= as arguments, the tool's input, folder and environment" {
    # --log-level (empty: default) | --logfile (empty: none)
    local rows=(
        "|"
        "|/var/log/marvik/install.log"
        "debug|/var/log/my logs/install.log"
        "debug|"
    ) row level log
    local version="24.04.1 LTS (Noble Numbat)"
    for row in "${rows[@]}"; do
        split_row "$row" level log
        echo "case: level '$level', log file '$log'"
        start_host 24.04
        stop_at_account
        local -a options=()
        [[ -z $level ]] || options+=(--log-level "$level")
        [[ -z $log ]] || options+=("--logfile=$log")
        run --separate-stderr sandbox_run --cwd /root/work --env "TMPDIR=$TMP" --env MARVIK_TEST_MARK=inherited -- \
            marvik "${options[@]}" install < <(echo "typed at the terminal")
        assert_failure 1
        assert_output "$(stopped_at_account 24)"

        local expected=''
        [[ $level == debug && -n $log ]] && expected+="<time> [DEBUG]: Log file created at $log"$'\n'
        expected+="<time> [INFO]: Installing Podman on Ubuntu Version $version"$'\n\n'
        [[ $level == debug && -n $log ]] && expected+=$'<time> [DEBUG]: Redirecting logs to logfile \n'
        assert_script_left "$TMP" root "$(install_script 24)"
        expected+="$KEPT_LINE"$'\n'"<time> exit status 1"
        assert_equal "$(mask_timestamps "<time>" <<<"$stderr")" "$expected"

        # What the script was started with, seen from inside it: the script
        # in its private folder.
        run sandbox_file /.sandbox/seen/cmdline
        assert_line --index 0 /bin/bash
        assert_line --index 1 "$LEFT_SCRIPT"
        if [[ -n $log ]]; then
            assert_equal "${#lines[@]}" 3
            assert_line --index 2 "--logfile=$log"
        else
            assert_equal "${#lines[@]}" 2
        fi
        run sandbox_file /.sandbox/seen/mode
        assert_output 755
        run sandbox_file /.sandbox/seen/cwd
        assert_output /root/work
        run sandbox_file /.sandbox/seen/mark
        assert_output inherited
        run sandbox_file /.sandbox/seen/stdin
        assert_output "typed at the terminal"

        # The script emptied the log file first: the tool's own lines are gone.
        if [[ -n $log ]]; then
            run sandbox_file "$log"
            assert_output "$(echo; stopped_at_account 24)"
        fi
        sandbox_stop
    done
}

# The verification script of the release as the binary carries it, run
# straight as containeruser the way the tool runs it.
verify_directly() {
    embedded_script "$(verify_script "$1")" | sandbox_write /opt/verify.sh 0755
    sandbox_run --user containeruser --cwd /home/containeruser -- /bin/bash /opt/verify.sh "${@:2}" </dev/null
}

@test "a passing verification: the script's own output and nothing after it; no input; the script file removed" {
    # release | --logfile (empty: none)
    local rows=(
        "24|"
        "22|"
        "24|/home/containeruser/logs/verify.log"
        "22|/home/containeruser/logs/verify.log"
    ) row release log version direct
    for row in "${rows[@]}"; do
        split_row "$row" release log
        echo "case: $row"
        verified_host "$release.04"
        version=$(sed -n 's/^VERSION="\(.*\)"$/\1/p' <(sandbox_file /etc/os-release))
        local -a options=()
        [[ -z $log ]] || options+=("--logfile=$log")

        run verify_directly "$release" "${options[@]}"
        assert_success
        direct=$output
        if [[ -z $log || $release == 24 ]]; then
            assert_line --partial "Podman is installed and configured correctly."
        fi
        sandbox_host truncate -s 0 "$SANDBOX_MERGED/.sandbox/loginctl-stdin"

        run sandbox_run --user containeruser --cwd /home/containeruser --env "TMPDIR=$TMP" -- \
            marvik "${options[@]}" install --verify < <(echo "typed at the terminal")
        assert_success
        assert_equal "$(mask_timestamps "<time>" <<<"$output")" "<time> [INFO]: Verifying Podman Installation on Ubuntu Version $version${direct:+
$direct}"
        run sandbox_file /.sandbox/loginctl-stdin
        assert_output "/dev/null
/dev/null
/dev/null"
        if [[ -n $log ]]; then
            # Emptied by the script: the tool's line is gone.
            run sandbox_file "$log"
            [[ $output == $'\n'* ]] || fail "the log file does not begin with the script's empty line: $output"
            refute_output --partial '[INFO]'
            assert_line --partial "Podman is installed and configured correctly."
        fi
        assert_folder_empty "$TMP"
        sandbox_stop
    done
}

@test "a failed check of the verification: its red line on standard output, then the fatal line; the script file left" {
    local release
    for release in 22 24; do
        verified_host "$release.04"
        sandbox_fault linger-off
        run --separate-stderr sandbox_run --user containeruser --cwd /home/containeruser --env "TMPDIR=$TMP" -- \
            marvik install --verify </dev/null
        assert_failure 1
        assert_equal "$(tail -n 1 <<<"$output")" "${RED_MARK}Linger is not enabled for containeruser. Terminating script."
        assert_equal "$(mask_timestamps "<time>" <<<"$stderr" | tail -n 1)" "<time> exit status 1"
        assert_script_left "$TMP" containeruser "$(verify_script "$release")"
        sandbox_stop
    done
}

@test "a log file that cannot be prepared stops the command before /etc/os-release is read" {
    local mode
    start_host 24.04
    sandbox_hide /etc/os-release
    for mode in install "install --verify"; do
        # shellcheck disable=SC2086 # the mode is two words on purpose
        run sandbox_run --env "TMPDIR=$TMP" -- marvik --logfile=/etc/passwd/install.log $mode </dev/null
        assert_failure 1
        assert_line --index 0 --regexp "^$TIMESTAMP_RE \[ERROR\]: Failed to create directories for log file: .*/etc/passwd.*: not a directory$"
        refute_output --partial os-release
        assert_folder_empty "$TMP"
    done
}

@test "when no script runs, the log file is made afresh and keeps the tool's own lines" {
    # --log-level | the log file's lines afterwards (%: line break)
    local rows=(
        "info|[ERROR]: This software currently supports Ubuntu only.%[ERROR]: Unsupported version: 12 (bookworm)"
        "debug|[DEBUG]: Log file created at /var/log/marvik/install.log%[ERROR]: This software currently supports Ubuntu only.%[ERROR]: Unsupported version: 12 (bookworm)"
        "error|[ERROR]: This software currently supports Ubuntu only.%[ERROR]: Unsupported version: 12 (bookworm)"
    ) row level want mode
    start_host 24.04
    write_os_release 'NAME="Debian GNU/Linux"\nVERSION="12 (bookworm)"\n'
    for row in "${rows[@]}"; do
        split_row "$row" level want
        for mode in install "install --verify"; do
            echo "an earlier run" | sandbox_write /var/log/marvik/install.log
            # shellcheck disable=SC2086 # the mode is two words on purpose
            run sandbox_run --env "TMPDIR=$TMP" -- marvik --log-level "$level" --logfile=/var/log/marvik/install.log $mode </dev/null
            assert_failure 1
            run sandbox_file /var/log/marvik/install.log
            assert_output "$(tr '%' '\n' <<<"$want")"
        done
    done
    assert_folder_empty "$TMP"
}
