#!/usr/bin/env bats
#
# The Podman installation scripts, run in a disposable overlay copy of this
# host (lib/sandbox.bash) made to look like Ubuntu 22.04 or 24.04. apt-get,
# curl, git, make, sudo, sysctl and rustc are stubs; the downloads are served
# by the curl stub from fixtures made here: a Go archive holding a stub go, a
# rustup-init, a crun release signed with a throw-away OpenPGP key (pinned in
# the rendered script in place of the real fingerprint), slirp4netns with its
# SHA256SUMS. Accounts, files, owners, tar, sha256sum and gpg are real.

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load '/usr/lib/bats/bats-file/load'
load 'lib/sandbox'
load '../lib/common'

bats_require_minimum_version 1.5.0

SCRIPTS_DIR="$BATS_TEST_DIRNAME/../../src/install/scripts"

script_of() {
    case $1 in
    22) echo "$SCRIPTS_DIR/install-podman-ubuntu20-22.sh" ;;
    24) echo "$SCRIPTS_DIR/install-podman-ubuntu24.sh" ;;
    esac
}

# The value of one of the address variables at the top of a script.
setting() {
    sed -n "s/^$2=\"\(.*\)\"\$/\1/p" "$(script_of "$1")"
}

crun_version() {
    case $1 in
    22) echo 1.17 ;;
    24) echo 1.18.2 ;;
    esac
}

setup_file() {
    [[ $EUID -eq 0 ]] || {
        echo "the script tests need root (overlay mounts and chroot)" >&2
        return 1
    }
    local fixtures=$BATS_FILE_TMPDIR/fixtures variant fpr
    mkdir -p "$fixtures/go/bin"
    export FIXTURES=$fixtures

    # Signing keys: the one the rendered scripts pin, and a stranger whose key
    # is in the served keyring too.
    export GNUPGHOME=$BATS_FILE_TMPDIR/gnupg
    mkdir -m 0700 "$GNUPGHOME"
    gpg --batch --quiet --passphrase '' --quick-gen-key 'Sandbox Release <release@sandbox.test>' ed25519 sign never
    gpg --batch --quiet --passphrase '' --quick-gen-key 'Someone Else <other@sandbox.test>' ed25519 sign never
    fpr=$(gpg --with-colons --list-keys release@sandbox.test | awk -F: '$1 == "fpr" { print $10; exit }')
    OTHER_FPR=$(gpg --with-colons --list-keys other@sandbox.test | awk -F: '$1 == "fpr" { print $10; exit }')
    gpg --batch --armor --export >"$fixtures/crun.keyring"

    sandbox_stub_text crun 'echo "crun version 1.x"' >"$fixtures/crun"
    gpg --batch --quiet --local-user "$fpr" --armor --detach-sign -o "$fixtures/crun.asc" "$fixtures/crun"
    gpg --batch --quiet --local-user "$OTHER_FPR" --armor --detach-sign -o "$fixtures/crun.other.asc" "$fixtures/crun"
    gpgconf --kill all

    sandbox_stub_text go '
case $1 in
env) stub_fault go-goos-empty && echo "" || echo linux ;;
version) echo "go version go1.23.2 linux/amd64" ;;
esac' >"$fixtures/go/bin/go"
    chmod 0755 "$fixtures/go/bin/go"
    tar -C "$fixtures" -czf "$fixtures/go.tar.gz" go
    sha256sum "$fixtures/go.tar.gz" | cut -d' ' -f1 >"$fixtures/go.tar.gz.sha256"

    # rustup-init sets up the toolchain's environment file like the real one.
    # shellcheck disable=SC2016 # expanded when the stub runs
    sandbox_stub_text rustup-init '
mkdir -p "$HOME/.cargo/bin"
echo "export PATH=\"\$HOME/.cargo/bin:\$PATH\"" >"$HOME/.cargo/env"' >"$fixtures/rustup-init"
    echo "$(sha256sum "$fixtures/rustup-init" | cut -d' ' -f1) *target/x86_64-unknown-linux-gnu/release/rustup-init" \
        >"$fixtures/rustup-init.sha256"

    printf 'slirp4netns binary\n' >"$fixtures/slirp4netns"
    {
        echo "0000000000000000000000000000000000000000000000000000000000000000  slirp4netns-aarch64"
        echo "$(sha256sum "$fixtures/slirp4netns" | cut -d' ' -f1)  slirp4netns-x86_64"
    } >"$fixtures/SHA256SUMS"

    # The scripts as the build renders them, with the test key pinned.
    for variant in 22 24; do
        grep -q "^CRUN_SIGNING_KEY_FINGERPRINT=\"[0-9A-F]\{40\}\"$" "$(script_of "$variant")" || {
            echo "no pinned crun key fingerprint in $(script_of "$variant")" >&2
            return 1
        }
        sed "s/^CRUN_SIGNING_KEY_FINGERPRINT=.*/CRUN_SIGNING_KEY_FINGERPRINT=\"$fpr\"/" \
            "$(script_of "$variant")" >"$fixtures/install-$variant.sh"
    done
}

teardown() {
    sandbox_stop
}

# A fresh Ubuntu host of the variant with cgroup v2, stubs and served files;
# the rendered script at /opt/install.sh, the working folder /root/work.
start_host() {
    local variant=$1 crun
    crun=$(crun_version "$variant")
    sandbox_start "$variant.04"
    sandbox_hide /usr/bin/crun /usr/bin/catatonit /usr/bin/fuse-overlayfs /usr/bin/slirp4netns /usr/bin/podman \
        /usr/libexec/podman /usr/lib/podman /usr/local/go /usr/local/lib/systemd /etc/containers /var/home
    # A minimal host lacks GnuPG: only the script's package step brings it
    # (the apt-get stub puts these copies back).
    sandbox_run -- bash -c 'mkdir -p /.sandbox/gnupg && mv /usr/bin/gpg /usr/bin/gpgv /usr/bin/gpgconf /.sandbox/gnupg/'
    sandbox_cgroup2 on
    sandbox_render "$FIXTURES/install-$variant.sh" /opt/install.sh
    sandbox_run -- mkdir -p /root/work
    # Other test tiers may have made the account on this machine.
    sandbox_run -- bash -c 'if id containeruser >/dev/null 2>&1; then userdel -r containeruser; fi' >/dev/null 2>&1

    sandbox_stub_curl
    sandbox_stub sudo 'exec env "$@"'
    sandbox_stub rustc 'echo "rustc 1.82.0 (f6e511eec 2024-10-15)"'
    sandbox_stub sysctl '
if [[ -f /.sandbox/userns_clone ]]; then cat /.sandbox/userns_clone; exit 0; fi
echo "sysctl: cannot stat /proc/sys/kernel/unprivileged_userns_clone: No such file or directory" >&2
exit 255'
    # Installing a package that the script tests for leaves its program.
    sandbox_stub apt-get '
if [[ $1 == install ]]; then
    stub_fault apt-install && exit 100
    for package in "${@:2}"; do
        case $package in
        fuse-overlayfs | catatonit)
            stub_fault "no-$package" || printf "#!/bin/sh\nexit 0\n" | install -m 0755 /dev/stdin "/usr/bin/$package" ;;
        gnupg) stub_fault no-gnupg || cp -p /.sandbox/gnupg/* /usr/bin/ ;;
        esac
    done
fi
[[ $1 == autoremove ]] && stub_fault apt-autoremove && exit 100
exit 0'
    sandbox_stub git '
if [[ $1 == clone ]]; then
    stub_fault "clone-$3" && { echo "fatal: unable to access $2" >&2; exit 128; }
    mkdir -p "$3"
    [[ $3 == podman ]] && printf "GO ?= go\nGOPATH ?= x\nGO ?= go GO ?= go\n" >podman/Makefile
fi
exit 0'
    sandbox_stub make '
folder=${PWD##*/}
stub_fault "make-$folder" && { echo "make: *** [Makefile] Error 2" >&2; exit 2; }
case "$folder:$1" in
netavark:) mkdir -p bin && echo netavark >bin/netavark ;;
conmon:) mkdir -p bin && echo conmon >bin/conmon ;;
podman:BUILDTAGS=*) cp Makefile /.sandbox/podman-Makefile ;;
podman:install) mkdir -p /usr/local/lib/systemd/user && echo "[Unit]" >/usr/local/lib/systemd/user/podman.service ;;
esac
exit 0'

    sandbox_web "$(setting "$variant" GO_DOWNLOAD_URL)/go1.23.2.linux-amd64.tar.gz" "$FIXTURES/go.tar.gz"
    sandbox_web "$(setting "$variant" GO_DOWNLOAD_URL)/go1.23.2.linux-amd64.tar.gz.sha256" "$FIXTURES/go.tar.gz.sha256"
    sandbox_web "$(setting "$variant" RUSTUP_INIT_URL)" "$FIXTURES/rustup-init"
    sandbox_web "$(setting "$variant" RUSTUP_INIT_URL).sha256" "$FIXTURES/rustup-init.sha256"
    sandbox_web "$(setting "$variant" CRUN_RELEASES_URL)/$crun/crun-$crun-linux-amd64" "$FIXTURES/crun"
    sandbox_web "$(setting "$variant" CRUN_RELEASES_URL)/$crun/crun-$crun-linux-amd64.asc" "$FIXTURES/crun.asc"
    sandbox_web "$(setting "$variant" CRUN_KEYRING_URL)" "$FIXTURES/crun.keyring"
    echo "# registries from upstream" | sandbox_web "$(setting "$variant" REGISTRIES_CONF_URL)"
    echo '{"default":[{"type":"insecureAcceptAnything"}]}' | sandbox_web "$(setting "$variant" POLICY_JSON_URL)"
    if [[ $variant == 22 ]]; then
        sandbox_web "$(setting 22 SLIRP4NETNS_RELEASES_URL)/v1.3.1/slirp4netns-x86_64" "$FIXTURES/slirp4netns"
        sandbox_web "$(setting 22 SLIRP4NETNS_RELEASES_URL)/v1.3.1/SHA256SUMS" "$FIXTURES/SHA256SUMS"
    fi
}

# Runs the installation as the tool does: /bin/bash <file> [--logfile=...].
install_podman() {
    sandbox_run --cwd /root/work "$@" -- /bin/bash /opt/install.sh
}

run_install() {
    run install_podman "$@"
}

run_install_with() {
    run sandbox_run --cwd /root/work -- /bin/bash /opt/install.sh "$@"
}

# stat inside the sandbox: owner:group mode
owner_mode() {
    sandbox_run -- stat -c '%U:%G %a' "$1"
}

# The banner's lines followed by the given ones.
banner_then() {
    printf '%s\n' \
        "This script installs Podman from source following these instructions: " \
        "$(setting 22 ROOTLESS_TUTORIAL_URL)" \
        "For more details take a look at $SANDBOX_INSTALL_GUIDE_URL" \
        "" "$@"
}

# The stub calls of a complete run, in order.
expected_calls() {
    local variant=$1 crun packages purge
    crun=$(crun_version "$variant")
    packages="btrfs-progs git curl gcc go-md2man iptables libassuan-dev libbtrfs-dev libc6-dev libdevmapper-dev"
    packages+=" libglib2.0-dev libgpgme-dev libgpg-error-dev libprotobuf-dev libprotobuf-c-dev libseccomp-dev"
    packages+=" libselinux1-dev libsystemd-dev libapparmor-dev make build-essential fuse-overlayfs uidmap"
    packages+=" containernetworking-plugins protobuf-compiler jq dh-autoreconf"
    [[ $variant == 24 ]] && packages+=" passt catatonit"
    packages+=" gnupg"
    purge="gcc make build-essential libassuan-dev libbtrfs-dev libc6-dev libdevmapper-dev libglib2.0-dev"
    purge+=" libgpgme-dev libgpg-error-dev libprotobuf-dev libprotobuf-c-dev libseccomp-dev libselinux1-dev"
    purge+=" libsystemd-dev libapparmor-dev protobuf-compiler go-md2man dh-autoreconf"
    local go=$(setting "$variant" GO_DOWNLOAD_URL)/go1.23.2.linux-amd64.tar.gz
    local rustup=$(setting "$variant" RUSTUP_INIT_URL)
    local crun_url=$(setting "$variant" CRUN_RELEASES_URL)/$crun/crun-$crun-linux-amd64
    local path=/usr/local/bin:/usr/local/sbin:/usr/sbin:/usr/bin:/sbin:/bin:/usr/local/go/bin
    printf '%s\n' \
        "sysctl -n kernel.unprivileged_userns_clone" \
        "apt-get update" \
        "apt-get upgrade -y" \
        "apt-get install -y $packages" \
        "apt-get clean" \
        "curl -fsSL -o go1.23.2.linux-amd64.tar.gz $go" \
        "curl -fsSL $go.sha256" \
        "curl -fsSL -o /etc/containers/registries.conf $(setting "$variant" REGISTRIES_CONF_URL)" \
        "curl -fsSL -o /etc/containers/policy.json $(setting "$variant" POLICY_JSON_URL)" \
        "apt-get update" \
        "apt-get install -y catatonit" \
        "curl --proto =https --tlsv1.3 -sSf -o rustup-init $rustup" \
        "curl --proto =https --tlsv1.3 -sSf $rustup.sha256" \
        "rustup-init -y" \
        "rustc --version" \
        "git clone $(setting "$variant" NETAVARK_REPOSITORY_URL) netavark" \
        "git fetch --all --tags" \
        "git checkout v1.13.0" \
        "sudo env PATH=/root/.cargo/bin:/root/.cargo/bin:$path make" \
        "make" \
        "git clone $(setting "$variant" CONMON_REPOSITORY_URL) conmon" \
        "git fetch --all --tags" \
        "git checkout v2.1.12" \
        "make" \
        "sudo make podman" \
        "make podman" \
        "curl -fsSL -o crun-$crun-linux-amd64 $crun_url" \
        "curl -fsSL -o crun-$crun-linux-amd64.asc $crun_url.asc" \
        "curl -fsSL -o $(sandbox_tmp_keyring) $(setting "$variant" CRUN_KEYRING_URL)" \
        "crun --version" \
        "curl -fsSL -o slirp4netns $(setting 22 SLIRP4NETNS_RELEASES_URL)/v1.3.1/slirp4netns-x86_64" \
        "curl -fsSL $(setting 22 SLIRP4NETNS_RELEASES_URL)/v1.3.1/SHA256SUMS" \
        "sudo mv slirp4netns /usr/bin/" \
        "git clone $(setting "$variant" PODMAN_REPOSITORY_URL) podman" \
        "git fetch --all --tags" \
        "git checkout v5.3.0" \
        "go env GOOS" \
        "go version" \
        "make BUILDTAGS=systemd apparmor seccomp selinux NATIVE_GOOS=linux" \
        "sudo make install" \
        "make install" \
        "apt-get purge -y $purge" \
        "apt-get autoremove -y" \
        "apt-get clean" |
        if [[ $variant == 24 ]]; then
            grep -v -e '^sysctl ' -e '^apt-get install -y catatonit$' -e 'slirp4netns' |
                awk '$0 == "apt-get update" && ++n == 2 { next } { print }'
        else
            cat
        fi
}

# The keyring goes into a throw-away folder; its name is random.
sandbox_tmp_keyring() {
    echo "<tmp>/crun.keyring"
}

calls_masked() {
    sandbox_calls | sed -E 's#-o /tmp/tmp\.[A-Za-z0-9]+/crun\.keyring#-o <tmp>/crun.keyring#'
}

@test "an unknown argument prints the usage and ends with status 1 before anything else" {
    local variant arg
    for variant in 22 24; do
        start_host "$variant"
        for arg in --bogus --logfile --deletePodmanStorage=yes; do
            run_install_with --logfile=/var/log/marvik/install.log "$arg"
            assert_failure 1
            assert_output "Unknown argument: $arg
Usage: /opt/install.sh [--logfile=/path/to/your/logfile.log] [--deletePodmanStorage]"
        done
        run sandbox_run -- test -e /var/log/marvik
        assert_failure
        run sandbox_calls
        assert_output ""
        sandbox_stop
    done
}

@test "a user other than root gets the log file and the banner, then the root message and status 1" {
    local variant
    for variant in 22 24; do
        start_host "$variant"
        sandbox_run -- bash -c 'mkdir -p /tmp/nr && chown nobody /tmp/nr && echo stale >/tmp/nr/install.log && chown nobody /tmp/nr/install.log'
        run sandbox_run --user nobody --cwd /tmp -- /bin/bash /opt/install.sh --logfile=/tmp/nr/sub/install.log
        assert_failure 1
        assert_output "$(banner_then "This script must be run as root. Please use sudo.")"
        run sandbox_file /tmp/nr/sub/install.log
        assert_output "
$(banner_then "This script must be run as root. Please use sudo.")"
        run sandbox_calls
        assert_output ""
        sandbox_stop
    done
}

@test "without cgroup v2 the script ends with the documentation line and status 1" {
    local variant
    for variant in 22 24; do
        start_host "$variant"
        sandbox_cgroup2 off
        run_install
        assert_failure 1
        assert_output "$(banner_then "cgroup v2 must be enabled." "Check out $(setting "$variant" CGROUP_V2_DOCS_URL)")"
        run sandbox_calls
        assert_output ""
        sandbox_stop
    done
}

@test "the user-namespace warning follows each release's own test and never stops the script" {
    # variant | host setting (sysctl value on 22, proc file on 24) | warning lines
    local wiki cases=(
        "22|0|2"
        "22|1|0"
        "22|absent|0"
        "24|absent|3"
        "24|1|0"
        "24|0|0"
    ) entry variant value warning expected
    for entry in "${cases[@]}"; do
        split_row "$entry" variant value warning
        wiki=$(setting "$variant" USERNS_CLONE_WIKI_URL)
        start_host "$variant"
        if [[ $variant == 22 && $value != absent ]]; then
            echo "$value" | sandbox_write /.sandbox/userns_clone
        elif [[ $variant == 24 ]]; then
            sandbox_userns_clone "$value"
        fi
        # Stop right after the warning's place, at the account check.
        sandbox_stub useradd 'exit 1'
        run_install
        assert_failure 1
        case $warning in
        0) expected="" ;;
        2) expected=$'Unprivileged user namespaces are not enabled.\n'"For more informations see $wiki"$'\n' ;;
        3) expected=$'Unprivileged user namespaces are not enabled.\nFile /proc/sys/kernel/unprivileged_userns_clone does not exist.\n'"For more informations see $wiki"$'\n' ;;
        esac
        [[ $output == "$(banner_then "${expected}Using the following versions:")"* ]] ||
            fail "case $entry: expected to begin with:
$(banner_then "${expected}Using the following versions:")
actual: $output"
        assert_output --partial "Failed to create user containeruser. Exiting."
        sandbox_stop
    done
}

@test "a complete run installs everything, writes the account's files and makes the expected calls in order" {
    local variant uid
    for variant in 22 24; do
        start_host "$variant"
        sandbox_run -- bash -c 'mkdir -p /etc/containers && echo "{\"kept\":true}" >/etc/containers/policy.json'
        sandbox_run -- bash -c 'echo notes >/root/work/go-notes.txt && echo x >/root/work/crunchy && echo y >/root/work/crun-1.0-linux-amd64.txt'
        run_install
        assert_success
        local install_output=$output

        uid=$(sandbox_run -- id -u containeruser)
        run sandbox_run -- getent passwd containeruser
        assert_output "containeruser:x:$uid:$uid::/home/containeruser:/bin/bash"

        # policy.json was there already: not fetched.
        run calls_masked
        assert_output "$(expected_calls "$variant" | grep -v /etc/containers/policy.json)"

        # Configuration files of the account.
        run sandbox_file /home/containeruser/.config/containers/storage.conf
        assert_output '[storage]
    # Default Storage Driver, Must be set for proper operation.
    driver = "overlay"
    # Storage path for rootless users
    rootless_storage_path = "/var/home/containeruser/podman_storage/"
    [storage.options]
        mount_program = "/usr/bin/fuse-overlayfs"'
        local network=slirp4netns
        [[ $variant == 24 ]] && network=pasta
        run sandbox_file /home/containeruser/.config/containers/containers.conf
        assert_output "[containers]
    log_driver=\"journald\"

[network]
    default_rootless_network_cmd=\"$network\"

[engine]
    database_backend=\"sqlite\""
        run sandbox_file /home/containeruser/.config/containers/registries.conf
        assert_output "# list of registries that are contacted in the specified order when pulling a short name image. 
# If the image cannot be found on the first registry, Podman will attempt to pull from the second registry and so on
unqualified-search-registries = ['$SANDBOX_PRIVATE_REGISTRY_HOST']"
        run sandbox_file /home/containeruser/.bash_profile
        assert_output "export XDG_RUNTIME_DIR=/run/user/$uid"

        # Folders, owners and modes.
        local path expected
        while IFS='|' read -r path expected; do
            run owner_mode "$path"
            assert_output "$expected"
        done <<EOF
/etc/containers/systemd/users/$uid|containeruser:containeruser 700
/run/user/$uid|containeruser:containeruser 755
/run/user/$uid/systemd/generator|containeruser:containeruser 755
/var/home/containeruser/podman_storage|containeruser:containeruser 755
/home/containeruser/.config/containers|containeruser:containeruser 755
/home/containeruser/.config/containers/systemd|containeruser:containeruser 755
/home/containeruser/.config/containers/storage.conf|containeruser:containeruser 644
/home/containeruser/.config/containers/containers.conf|containeruser:containeruser 644
/home/containeruser/.config/containers/registries.conf|containeruser:containeruser 644
/var/log/container|containeruser:containeruser 700
EOF

        # Programs and the shared configuration.
        run sandbox_file /usr/bin/crun
        assert_output "$(cat "$FIXTURES/crun")"
        run sandbox_file /usr/local/go/bin/go
        assert_output "$(cat "$FIXTURES/go/bin/go")"
        run sandbox_file /usr/lib/podman/netavark
        assert_output netavark
        run sandbox_file /usr/libexec/podman/conmon
        assert_output conmon
        run sandbox_file /etc/containers/policy.json
        assert_output '{"kept":true}'
        run sandbox_file /etc/containers/registries.conf
        assert_output "# registries from upstream"
        run sandbox_file /usr/bin/slirp4netns
        if [[ $variant == 22 ]]; then
            assert_output "slirp4netns binary"
            run owner_mode /usr/bin/slirp4netns
            assert_output "root:root 755"
        else
            assert_failure
        fi
        run sandbox_file /.sandbox/podman-Makefile
        assert_output "GO := /usr/local/go/bin/go
GOPATH ?= x
GO := /usr/local/go/bin/go GO ?= go"

        # The working folder keeps only what is not the script's.
        run sandbox_run -- ls -A /root/work
        assert_output "crun-1.0-linux-amd64.txt
crunchy
go-notes.txt
rustup-init"

        # The lines of the run, from the account on.
        run printf '%s\n' "$install_output"
        assert_line "USER_ID: $uid"
        # SERVICES_PATH was made with its parents just before.
        assert_line "/run/user/$uid folder already exists"
        assert_line "Service file already exists at /usr/local/lib/systemd/user/podman.service."
        run grep -e '^Created' -e '^Removing' <<<"$install_output"
        assert_output "Created QUADLETS_PATH directory: /etc/containers/systemd/users/$uid
Created SERVICES_PATH directory: /run/user/$uid/systemd/generator
Created podman_storage directory: /var/home/containeruser/podman_storage
Created podman containers directory: /home/containeruser/.config/containers
Created SYSTEMD_PATH directory: /home/containeruser/.config/containers/systemd
Created LOGS_PATH directory: /var/log/container
Removing existing go files
Removing existing crun files
Removing existing podman folder
Removing existing netavark folder
Removing existing conmon folder"

        # Nothing reached the real host.
        assert_file_not_exists /home/containeruser
        assert_file_not_exists /var/home/containeruser
        sandbox_stop
    done
}

@test "the log file is made afresh with the logged lines only; a rerun reports what exists and appends the profile line again" {
    local variant uid log=/var/log/marvik/install.log plain
    for variant in 22 24; do
        start_host "$variant"
        sandbox_run -- bash -c "mkdir -p ${log%/*} && echo 'line of an earlier run' >$log"
        run --separate-stderr sandbox_run --cwd /root/work -- /bin/bash /opt/install.sh --logfile=$log
        assert_success
        uid=$(sandbox_run -- id -u containeruser)

        # Lines printed with plain echo or by the tools stay out of the log;
        # the profile line goes to the profile and the log but not the screen.
        plain=(-e '^rustc ' -e '^-rwx' -e '^crun version' -e '^usermod: ')
        [[ $variant == 22 ]] && plain+=(-e '^git checkout: checking out branch v1.13.0$' -e '^git checkout: checking out branch v2.1.12$')
        local expected
        expected=$(grep -v "${plain[@]}" <<<"$output" |
            awk -v line="export XDG_RUNTIME_DIR=/run/user/$uid" '/^Service file already exists/ { print line } { print }')
        run sandbox_file "$log"
        assert_output "
$expected"
        if [[ $variant == 24 ]]; then
            assert_line "git checkout: checking out branch v1.13.0"
        else
            refute_line "git checkout: checking out branch v1.13.0"
        fi

        # Second run, asked to delete the storage folder.
        sandbox_run -- touch /var/home/containeruser/podman_storage/marker
        run sandbox_run --cwd /root/work -- /bin/bash /opt/install.sh --logfile=$log --deletePodmanStorage
        assert_success
        run sandbox_run -- test -e /var/home/containeruser/podman_storage/marker
        assert_failure
        run sandbox_file "$log"
        refute_line "User containeruser does not exist."
        assert_line "User containeruser already exists."
        run bash -c 'grep -A1 "^Deleted" <<<"$1"; grep -e "already exists" -e "^Created" <<<"$1"' _ "$(sandbox_file "$log")"
        assert_output "Deleted existing Podman storage directory: /var/home/containeruser/podman_storage

User containeruser already exists.
QUADLETS_PATH directory already exists: /etc/containers/systemd/users/$uid
SERVICES_PATH directory already exists: /run/user/$uid/systemd/generator
Created podman_storage directory: /var/home/containeruser/podman_storage
podman containers directory already exists: /home/containeruser/.config/containers
SYSTEMD_PATH directory already exists: /home/containeruser/.config/containers/systemd
/run/user/$uid folder already exists
LOGS_PATH directory already exists: /var/log/container
/home/containeruser/.config/containers/storage.conf already exists.
/home/containeruser/.config/containers/containers.conf already exists.
/home/containeruser/.config/containers/registries.conf already exists.
Service file already exists at /usr/local/lib/systemd/user/podman.service."
        run sandbox_file /home/containeruser/.bash_profile
        assert_output "export XDG_RUNTIME_DIR=/run/user/$uid
export XDG_RUNTIME_DIR=/run/user/$uid"
        run owner_mode /var/home/containeruser/podman_storage
        assert_output "containeruser:containeruser 755"
        sandbox_stop
    done
}

@test "each missing piece ends the script with its own lines and status 1" {
    # variant | how the piece goes missing | the last lines (the code paths
    # are the same in both variants except for catatonit)
    local entry variant fault want crun
    local -a cases=(
        "22|no-fuse-overlayfs|/usr/bin/fuse-overlayfs does not exist.%fuse-overlayfs is not installed."
        "24|no-go-archive|Go is not installed. Terminating script."
        "22|no-catatonit|catatonit is not installed.%Check $(setting 22 CATATONIT_REPOSITORY_URL). For some reason, the steps have to be done manually."
        "24|no-catatonit|catatonit is not installed.%Check $(setting 24 CATATONIT_REPOSITORY_URL). For some reason, the steps have to be done manually."
        "22|make-conmon|/usr/libexec/podman/conmon does not exist.%Conmon is not installed.%Check $(setting 22 CONMON_DOCS_URL)"
        "24|clone-conmon|/usr/libexec/podman/conmon does not exist.%Conmon is not installed.%Check $(setting 24 CONMON_DOCS_URL)"
        "24|no-crun-release|crun is not installed.%Check $(setting 24 CRUN_DOCS_URL)"
        "22|no-gnupg|crun is not installed.%Check $(setting 22 CRUN_DOCS_URL)"
        "22|go-goos-empty|NATIVE_GOOS is not set. Exiting."
        "24|useradd|Failed to create user containeruser. Exiting."
    )
    for entry in "${cases[@]}"; do
        split_row "$entry" variant fault want
        start_host "$variant"
        crun=$(crun_version "$variant")
        case $fault in
        no-go-archive) sandbox_web_remove "$(setting "$variant" GO_DOWNLOAD_URL)/go1.23.2.linux-amd64.tar.gz" ;;
        no-crun-release) sandbox_web_remove "$(setting "$variant" CRUN_RELEASES_URL)/$crun/crun-$crun-linux-amd64" ;;
        useradd) sandbox_stub useradd 'exit 1' ;;
        *) sandbox_fault "$fault" ;;
        esac
        run_install
        [[ $status -eq 1 ]] || fail "case $entry: status $status, output: $output"
        local count
        count=$(tr '%' '\n' <<<"$want" | wc -l)
        run bash -c 'tail -n "$2" <<<"$1"' _ "$output" "$count"
        assert_output "$(tr '%' '\n' <<<"$want")"
        if [[ $fault == *conmon ]]; then
            # Nothing after the conmon chain ran.
            run sandbox_calls
            refute_output --partial crun
        fi
        sandbox_stop
    done
}

@test "a download that fails its verification is neither unpacked nor run and ends only its own chain" {
    # variant | what is served wrongly | status | path that must not exist
    local entry variant fault status_wanted missing crun go rustup crun_url
    local -a cases=(
        "22|go-checksum|1|/usr/local/go"
        "24|go-checksum|1|/usr/local/go"
        "22|crun-other-signer|1|/usr/bin/crun"
        "24|crun-tampered|1|/usr/bin/crun"
        "22|crun-keyring-missing|1|/usr/bin/crun"
        "24|rustup-checksum|0|/usr/lib/podman/netavark"
        "22|rustup-checksum|0|/usr/lib/podman/netavark"
        "22|slirp4netns-checksum|0|/usr/bin/slirp4netns"
    )
    for entry in "${cases[@]}"; do
        split_row "$entry" variant fault status_wanted missing
        start_host "$variant"
        crun=$(crun_version "$variant")
        go=$(setting "$variant" GO_DOWNLOAD_URL)/go1.23.2.linux-amd64.tar.gz
        rustup=$(setting "$variant" RUSTUP_INIT_URL)
        crun_url=$(setting "$variant" CRUN_RELEASES_URL)/$crun/crun-$crun-linux-amd64
        case $fault in
        go-checksum) sha256sum <<<"other" | cut -c1-64 | sandbox_web "$go.sha256" ;;
        rustup-checksum) echo "$(sha256sum <<<"other" | cut -c1-64) *rustup-init" | sandbox_web "$rustup.sha256" ;;
        crun-other-signer) sandbox_web "$crun_url.asc" "$FIXTURES/crun.other.asc" ;;
        crun-tampered) { cat "$FIXTURES/crun"; echo "echo extra"; } | sandbox_web "$crun_url" ;;
        crun-keyring-missing) sandbox_web_remove "$(setting "$variant" CRUN_KEYRING_URL)" ;;
        slirp4netns-checksum) sed 's/^[0-9a-f]*  slirp4netns-x86_64$/'"$(sha256sum <<<other | cut -c1-64)"'  slirp4netns-x86_64/' \
            "$FIXTURES/SHA256SUMS" | sandbox_web "$(setting 22 SLIRP4NETNS_RELEASES_URL)/v1.3.1/SHA256SUMS" ;;
        esac
        run_install
        [[ $status -eq $status_wanted ]] || fail "case $entry: status $status, output: $output"
        run sandbox_run -- test -e "$missing"
        [[ $status -ne 0 ]] || fail "case $entry: $missing was installed"
        run sandbox_calls
        case $fault in
        go-checksum) assert_line "curl -fsSL $go.sha256" ;;
        crun*) refute_line "crun --version" ;;
        rustup-checksum)
            assert_line "curl --proto =https --tlsv1.3 -sSf $rustup.sha256"
            refute_line "rustup-init -y"
            refute_line --partial "netavark"
            # The script went on to the end.
            assert_line "apt-get autoremove -y"
            ;;
        slirp4netns-checksum)
            refute_line "sudo mv slirp4netns /usr/bin/"
            assert_line "apt-get autoremove -y"
            ;;
        esac
        sandbox_stop
    done
}

@test "a failing chain does not stop the script, which ends with the status of its last step" {
    # variant | faults | status | working folder and last call
    local entry variant faults status_wanted last fault uid
    local -a cases=(
        "22|make-podman|0|/root/work/podman	apt-get clean"
        "24|make-podman apt-autoremove|100|/root/work/podman	apt-get autoremove -y"
        "24|clone-netavark|0|/root/work	apt-get clean"
        "22|make-netavark|0|/root/work	apt-get clean"
    )
    for entry in "${cases[@]}"; do
        split_row "$entry" variant faults status_wanted last
        start_host "$variant"
        for fault in $faults; do
            sandbox_fault "$fault"
        done
        run_install
        [[ $status -eq $status_wanted ]] || fail "case $entry: status $status, output: $output"
        uid=$(sandbox_run -- id -u containeruser)
        assert_line "Created QUADLETS_PATH directory: /etc/containers/systemd/users/$uid"
        run owner_mode /home/containeruser/.config/containers/storage.conf
        assert_output "containeruser:containeruser 644"
        run sandbox_file /home/containeruser/.bash_profile
        assert_output "export XDG_RUNTIME_DIR=/run/user/$uid"
        # A chain that failed inside a component's folder did not return.
        run bash -c 'tail -n1 <<<"$1"' _ "$(sandbox_calls_cwd)"
        assert_output "$last"
        if [[ $faults == make-netavark ]]; then
            # The next chain started inside netavark and returned from there.
            run sandbox_calls_cwd
            assert_line "/root/work/netavark	git clone $(setting 22 CONMON_REPOSITORY_URL) conmon"
        fi
        if [[ $faults == make-podman* ]]; then
            run sandbox_run -- readlink /home/containeruser/.config/systemd/user/default.target.wants/podman.service
            assert_output /usr/local/lib/systemd/user/podman.service
            run sandbox_run -- test -d /usr/local/lib/systemd/user
            assert_success
        fi
        sandbox_stop
    done
}
