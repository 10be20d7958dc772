#!/bin/bash
#
# Installs rootless Podman from source for the service account containeruser
# on Ubuntu 24. Must run as root.
#
# The script does not stop at the first failing command: the steps of one piece
# of work are joined with && so that a failure skips the rest of that chain and
# the script goes on. Only the checks that call "exit 1" end it early. Every
# download, clone and build happens in the working folder.

# ---------------------------------------------------------------------------
# Addresses and keys. Every download is checked before it is unpacked or run:
#   Go archive     against the SHA-256 published beside it on the Go download
#                  site (<archive>.sha256)
#   rustup-init    against the SHA-256 published beside it (rustup-init.sha256)
#   crun release   against its detached OpenPGP signature (.asc); only the key
#                  of crun's release manager Giuseppe Scrivano is accepted, pinned
#                  by its full fingerprint (listed in crun.keyring of the crun
#                  repository, which is where the key is fetched from)
# ---------------------------------------------------------------------------
GO_DOWNLOAD_URL="https://dl.google.com/go"
RUSTUP_INIT_URL="https://static.rust-lang.org/rustup/dist/x86_64-unknown-linux-gnu/rustup-init"
NETAVARK_REPOSITORY_URL="https://github.com/containers/netavark.git"
CONMON_REPOSITORY_URL="https://github.com/containers/conmon.git"
PODMAN_REPOSITORY_URL="https://github.com/containers/podman.git"
CRUN_RELEASES_URL="https://github.com/containers/crun/releases/download"
CRUN_KEYRING_URL="https://raw.githubusercontent.com/containers/crun/main/crun.keyring"
CRUN_SIGNING_KEY_FINGERPRINT="AC404C1C0BF735C63FF4D562263D6DF2E163E1EA"
REGISTRIES_CONF_URL="https://raw.githubusercontent.com/containers/image/main/registries.conf"
POLICY_JSON_URL="https://raw.githubusercontent.com/containers/image/main/default-policy.json"
ROOTLESS_TUTORIAL_URL="https://github.com/containers/podman/blob/main/docs/tutorials/rootless_tutorial.md"
CGROUP_V2_DOCS_URL="https://rootlesscontaine.rs/getting-started/common/cgroup2/#checking-whether-cgroup-v2-is-already-enabled"
USERNS_CLONE_WIKI_URL="https://wiki.archlinux.org/title/Podman#Rootless_Podman"
CATATONIT_REPOSITORY_URL="https://github.com/openSUSE/catatonit"
CONMON_DOCS_URL="https://podman.io/docs/installation#conmon"
CRUN_DOCS_URL="https://podman.io/docs/installation#crun--runc"
INSTALL_GUIDE_URL="@installGuideURL@"
PRIVATE_REGISTRY_HOST="@privateRegistryHost@"

LOG_FILE=""
DELETE_PODMAN_STORAGE=false

for arg in "$@"; do
    case $arg in
    --logfile=*)
        LOG_FILE="${arg#*=}"
        ;;
    --deletePodmanStorage)
        DELETE_PODMAN_STORAGE=true
        ;;
    *)
        echo "Unknown argument: $arg"
        echo "Usage: $0 [--logfile=/path/to/your/logfile.log] [--deletePodmanStorage]"
        exit 1
        ;;
    esac
done

PODMAN_VERSION="v5.3.0"
CONMON_VERSION="v2.1.12"
NETAVARK_VERSION="v1.13.0"
CRUN_VERSION="1.18.2"
GO_VERSION="1.23.2"
PODMAN_STORAGE_PATH="/var/home/containeruser/podman_storage"
CONTAINERS_PATH="/home/containeruser/.config/containers"
SYSTEMD_PATH="/home/containeruser/.config/containers/systemd"
LOGS_PATH="/var/log/container"
BUILDTAGS="systemd apparmor seccomp selinux"
SERVICE_FILE="/usr/local/lib/systemd/user/podman.service"

WORKING_FOLDER="$(pwd)"
GO_ARCHIVE="go$GO_VERSION.linux-amd64.tar.gz"
CRUN_FILE="crun-$CRUN_VERSION-linux-amd64"

# The marks that the verification messages begin with; the log file gets the
# text without them.
CHECK_MARK=$'\e[32m\xe2\x9c\x94\e[0m  '
CROSS_MARK=$'\e[31m\xe2\x9d\x8c\e[0m  '

# Prints the message with its backslash escapes interpreted and appends it,
# without mark prefixes, to the log file when there is one.
log() {
    local message=$1 plain
    printf '%b\n' "$message"
    if [ -n "$LOG_FILE" ]; then
        plain="$(printf '%b' "$message"; printf x)"
        plain="${plain%x}"
        plain="${plain//"$CHECK_MARK"/}"
        plain="${plain//"$CROSS_MARK"/}"
        printf '%s\n' "$plain" >>"$LOG_FILE"
    fi
}

# Succeeds when the SHA-256 of the file is the expected hex digest.
sha256_matches() {
    local file=$1 expected=$2
    if [[ ! $expected =~ ^[0-9a-f]{64}$ ]] || [ "$(sha256sum "$file" | cut -d' ' -f1)" != "$expected" ]; then
        echo "Checksum verification failed for $file" >&2
        return 1
    fi
}

# Succeeds when the signature is a valid signature of the file by the pinned
# crun signing key. The published keyring goes into a throw-away GnuPG home;
# gpgv then checks against the pinned key alone.
crun_signature_valid() {
    local file=$1 signature=$2 gnupg_home status=1
    gnupg_home="$(mktemp -d)" || return 1
    if curl -fsSL -o "$gnupg_home/crun.keyring" "$CRUN_KEYRING_URL" &&
        gpg --homedir "$gnupg_home" --batch --quiet --import "$gnupg_home/crun.keyring" &&
        gpg --homedir "$gnupg_home" --batch --export "$CRUN_SIGNING_KEY_FINGERPRINT" >"$gnupg_home/pinned.gpg" &&
        [ -s "$gnupg_home/pinned.gpg" ] &&
        gpgv --homedir "$gnupg_home" --keyring "$gnupg_home/pinned.gpg" "$signature" "$file"; then
        status=0
    else
        echo "Signature verification failed for $file" >&2
    fi
    gpgconf --homedir "$gnupg_home" --kill all >/dev/null 2>&1
    rm -rf "$gnupg_home"
    return $status
}

remove_component_folders() {
    local folder
    for folder in podman netavark conmon catatonit slirp4netns; do
        if [ -d "./$folder" ]; then
            rm -rf "./$folder"
            log "Removing existing $folder folder"
        fi
    done
}

remove_go_files() {
    if [ -e "$GO_ARCHIVE" ]; then
        rm -f "$GO_ARCHIVE"
        log "Removing existing go files"
    fi
}

remove_crun_files() {
    if [ -e "$CRUN_FILE" ] || [ -e "$CRUN_FILE.asc" ]; then
        rm -f "$CRUN_FILE" "$CRUN_FILE.asc"
        log "Removing existing crun files"
    fi
}

# Creates the folder with its parents unless it is there, saying which.
ensure_folder() {
    local folder=$1 created_message=$2 existing_message=$3
    if [ ! -d "$folder" ]; then
        log "$created_message"
        mkdir -p "$folder"
    else
        log "$existing_message"
    fi
}

if [ -n "$LOG_FILE" ]; then
    mkdir -p "$(dirname "$LOG_FILE")"
    if [ ! -e "$LOG_FILE" ] && ! touch "$LOG_FILE"; then
        echo "Error: Unable to create log file at '$LOG_FILE'."
        exit 1
    fi
    if ! echo "" >"$LOG_FILE"; then
        echo "Error: Unable to clear log file at '$LOG_FILE'."
        exit 1
    fi
fi

log "This script installs Podman from source following these instructions: "
log "$ROOTLESS_TUTORIAL_URL"
log "For more details take a look at $INSTALL_GUIDE_URL"
log ""

export DEBIAN_FRONTEND=noninteractive

if [ "$EUID" -ne 0 ]; then
    log "This script must be run as root. Please use sudo."
    exit 1
fi

if [ "$DELETE_PODMAN_STORAGE" = true ] && [ -d "$PODMAN_STORAGE_PATH" ]; then
    rm -rf "$PODMAN_STORAGE_PATH" &&
        log "Deleted existing Podman storage directory: $PODMAN_STORAGE_PATH" &&
        log ""
fi

if [ ! -f /sys/fs/cgroup/cgroup.controllers ]; then
    log "cgroup v2 must be enabled."
    log "Check out $CGROUP_V2_DOCS_URL"
    exit 1
fi

if [ ! -f /proc/sys/kernel/unprivileged_userns_clone ]; then
    log "Unprivileged user namespaces are not enabled."
    log "File /proc/sys/kernel/unprivileged_userns_clone does not exist."
    log "For more informations see $USERNS_CLONE_WIKI_URL"
fi

log "Using the following versions:"
log "PODMAN_VERSION: $PODMAN_VERSION"
log "CONMON_VERSION: $CONMON_VERSION"
log "NETAVARK_VERSION: $NETAVARK_VERSION"
log "CRUN_VERSION: $CRUN_VERSION"
log "GO_VERSION: $GO_VERSION"
log ""

remove_component_folders
remove_go_files
remove_crun_files

if id containeruser >/dev/null 2>&1; then
    log "User containeruser already exists."
else
    log "User containeruser does not exist."
    log "Creating user containeruser..."
    if ! useradd -m -d /home/containeruser -s /bin/bash containeruser; then
        log "Failed to create user containeruser. Exiting."
        exit 1
    fi
fi

USER_ID="$(id -u containeruser)"
QUADLETS_PATH="/etc/containers/systemd/users/$USER_ID"
SERVICES_PATH="/run/user/$USER_ID/systemd/generator"
log "USER_ID: $USER_ID"
usermod -s /bin/bash containeruser

log ""
log "Installing dependencies..."

apt-get update &&
    apt-get upgrade -y &&
    apt-get install -y btrfs-progs git curl gcc go-md2man iptables libassuan-dev libbtrfs-dev libc6-dev \
        libdevmapper-dev libglib2.0-dev libgpgme-dev libgpg-error-dev libprotobuf-dev libprotobuf-c-dev \
        libseccomp-dev libselinux1-dev libsystemd-dev libapparmor-dev make build-essential fuse-overlayfs \
        uidmap containernetworking-plugins protobuf-compiler jq dh-autoreconf passt catatonit gnupg
apt-get clean && rm -rf /var/lib/apt/lists/*

curl -fsSL -o "$GO_ARCHIVE" "$GO_DOWNLOAD_URL/$GO_ARCHIVE" &&
    sha256_matches "$GO_ARCHIVE" "$(curl -fsSL "$GO_DOWNLOAD_URL/$GO_ARCHIVE.sha256" | cut -c1-64)" &&
    tar -C /usr/local -xzf "$GO_ARCHIVE" &&
    export PATH="$PATH:/usr/local/go/bin"

if [ ! -f /usr/bin/fuse-overlayfs ]; then
    log "/usr/bin/fuse-overlayfs does not exist."
    log "fuse-overlayfs is not installed."
    exit 1
fi
if ! command -v go >/dev/null 2>&1; then
    log "Go is not installed. Terminating script."
    exit 1
fi

log "Downloading Configuration files"
mkdir -p /etc/containers &&
    if [ ! -e /etc/containers/registries.conf ]; then
        curl -fsSL -o /etc/containers/registries.conf "$REGISTRIES_CONF_URL"
    fi
if [ ! -e /etc/containers/policy.json ]; then
    curl -fsSL -o /etc/containers/policy.json "$POLICY_JSON_URL"
fi

if ! command -v catatonit >/dev/null 2>&1; then
    log "catatonit is not installed."
    log "Check $CATATONIT_REPOSITORY_URL. For some reason, the steps have to be done manually."
    exit 1
fi

# $HOME/.cargo/env is written by rustup-init. A failed return to the working
# folder only ends the chain, like any other step.
# shellcheck source=/dev/null disable=SC2164
curl --proto '=https' --tlsv1.3 -sSf -o rustup-init "$RUSTUP_INIT_URL" &&
    sha256_matches rustup-init "$(curl --proto '=https' --tlsv1.3 -sSf "$RUSTUP_INIT_URL.sha256" | cut -c1-64)" &&
    chmod +x rustup-init &&
    ./rustup-init -y &&
    source "$HOME/.cargo/env" &&
    rustc --version &&
    git clone "$NETAVARK_REPOSITORY_URL" netavark &&
    cd netavark &&
    git fetch --all --tags &&
    log "git checkout: checking out branch $NETAVARK_VERSION" &&
    git checkout "$NETAVARK_VERSION" &&
    export PATH="$HOME/.cargo/bin:$PATH" &&
    sudo env PATH="$PATH" make &&
    mkdir -p /usr/lib/podman/ &&
    cp bin/netavark /usr/lib/podman/netavark &&
    cd "$WORKING_FOLDER"

# shellcheck disable=SC2164
git clone "$CONMON_REPOSITORY_URL" conmon &&
    cd conmon &&
    GOCACHE="$(mktemp -d)" &&
    export GOCACHE &&
    git fetch --all --tags &&
    log "git checkout: checking out branch $CONMON_VERSION" &&
    git checkout "$CONMON_VERSION" &&
    make &&
    sudo make podman &&
    mkdir -p /usr/libexec/podman &&
    cp bin/conmon /usr/libexec/podman/conmon &&
    cd "$WORKING_FOLDER"

if [ ! -f /usr/libexec/podman/conmon ]; then
    log "/usr/libexec/podman/conmon does not exist."
    log "Conmon is not installed."
    log "Check $CONMON_DOCS_URL"
    exit 1
fi

curl -fsSL -o "$CRUN_FILE" "$CRUN_RELEASES_URL/$CRUN_VERSION/$CRUN_FILE" &&
    curl -fsSL -o "$CRUN_FILE.asc" "$CRUN_RELEASES_URL/$CRUN_VERSION/$CRUN_FILE.asc" &&
    crun_signature_valid "$CRUN_FILE" "$CRUN_FILE.asc" &&
    chmod +x "$CRUN_FILE" &&
    mv "$CRUN_FILE" /usr/bin/crun &&
    ls -l /usr/bin/crun &&
    crun --version

if ! command -v crun >/dev/null 2>&1; then
    log "crun is not installed."
    log "Check $CRUN_DOCS_URL"
    exit 1
fi

log "Get Source Code" &&
    git clone "$PODMAN_REPOSITORY_URL" podman &&
    cd podman &&
    log "git fetch: retrieve updates from all remote branches and fetches all tags from the remote repositories" &&
    git fetch --all --tags &&
    log "git checkout: checking out branch $PODMAN_VERSION" &&
    git checkout "$PODMAN_VERSION"

NATIVE_GOOS="$(go env GOOS)"
export NATIVE_GOOS
if [ -z "$NATIVE_GOOS" ]; then
    log "NATIVE_GOOS is not set. Exiting."
    exit 1
fi

log "which go: $(which go)"
log "Current PATH: $PATH"
log "Go version: $(go version)"
log "NATIVE_GOOS: $NATIVE_GOOS"
log "BUILDTAGS=$BUILDTAGS"
log "pkg-config version: $(pkg-config --version)"
log ""

sed -i 's|GO ?= go|GO := /usr/local/go/bin/go|' Makefile

log "make install: installing podman"
# shellcheck disable=SC2164
make BUILDTAGS="$BUILDTAGS" NATIVE_GOOS="$NATIVE_GOOS" &&
    sudo make install &&
    cd "$WORKING_FOLDER"

ensure_folder "$QUADLETS_PATH" \
    "Created QUADLETS_PATH directory: $QUADLETS_PATH" \
    "QUADLETS_PATH directory already exists: $QUADLETS_PATH"
ensure_folder "$SERVICES_PATH" \
    "Created SERVICES_PATH directory: $SERVICES_PATH" \
    "SERVICES_PATH directory already exists: $SERVICES_PATH"
ensure_folder "$PODMAN_STORAGE_PATH" \
    "Created podman_storage directory: $PODMAN_STORAGE_PATH" \
    "podman_storage directory already exists: $PODMAN_STORAGE_PATH"
ensure_folder "$CONTAINERS_PATH" \
    "Created podman containers directory: $CONTAINERS_PATH" \
    "podman containers directory already exists: $CONTAINERS_PATH"
ensure_folder "$SYSTEMD_PATH" \
    "Created SYSTEMD_PATH directory: $SYSTEMD_PATH" \
    "SYSTEMD_PATH directory already exists: $SYSTEMD_PATH"
if [ ! -d "/run/user/$USER_ID" ]; then
    mkdir -p "/run/user/$USER_ID"
    log "Created /run/user/$USER_ID folder"
else
    log "/run/user/$USER_ID folder already exists"
fi
ensure_folder "$LOGS_PATH" \
    "Created LOGS_PATH directory: $LOGS_PATH" \
    "LOGS_PATH directory already exists: $LOGS_PATH"

for config_file in storage.conf containers.conf registries.conf; do
    if [ ! -e "$CONTAINERS_PATH/$config_file" ]; then
        touch "$CONTAINERS_PATH/$config_file"
    else
        log "$CONTAINERS_PATH/$config_file already exists."
    fi
done

chown -R containeruser:containeruser "$LOGS_PATH"
chmod 0700 "$LOGS_PATH"
chmod 0700 "$QUADLETS_PATH"
chown -R containeruser:containeruser /var/home/containeruser/
chown -R containeruser:containeruser "$QUADLETS_PATH"
chown -R containeruser:containeruser /home/containeruser/
chown -R containeruser:containeruser /home/containeruser/.config
chown -R containeruser:containeruser "/run/user/$USER_ID"

# Written in place, so the files keep the owner given above.
printf '%s\n' \
    "[storage]" \
    "    # Default Storage Driver, Must be set for proper operation." \
    "    driver = \"overlay\"" \
    "    # Storage path for rootless users" \
    "    rootless_storage_path = \"$PODMAN_STORAGE_PATH/\"" \
    "    [storage.options]" \
    "        mount_program = \"/usr/bin/fuse-overlayfs\"" >"$CONTAINERS_PATH/storage.conf"
# log_driver belongs to [containers]: Podman ignores it anywhere else.
printf '%s\n' \
    "[containers]" \
    "    log_driver=\"journald\"" \
    "" \
    "[network]" \
    "    default_rootless_network_cmd=\"pasta\"" \
    "" \
    "[engine]" \
    "    database_backend=\"sqlite\"" >"$CONTAINERS_PATH/containers.conf"
printf '%s\n' \
    "# list of registries that are contacted in the specified order when pulling a short name image. " \
    "# If the image cannot be found on the first registry, Podman will attempt to pull from the second registry and so on" \
    "unqualified-search-registries = ['$PRIVATE_REGISTRY_HOST']" >"$CONTAINERS_PATH/registries.conf"

remove_go_files
remove_crun_files
remove_component_folders

log "export XDG_RUNTIME_DIR=/run/user/$USER_ID" >>/home/containeruser/.bash_profile

if [ -f "$SERVICE_FILE" ]; then
    log "Service file already exists at $SERVICE_FILE."
else
    log "Service file not found."
    sudo mkdir -p /usr/local/lib/systemd/user
    mkdir -p /home/containeruser/.config/systemd/user/default.target.wants
    ln -sf /usr/local/lib/systemd/user/podman.service \
        /home/containeruser/.config/systemd/user/default.target.wants/podman.service
fi

apt-get purge -y gcc make build-essential libassuan-dev libbtrfs-dev libc6-dev libdevmapper-dev libglib2.0-dev \
    libgpgme-dev libgpg-error-dev libprotobuf-dev libprotobuf-c-dev libseccomp-dev libselinux1-dev libsystemd-dev \
    libapparmor-dev protobuf-compiler go-md2man dh-autoreconf
apt-get autoremove -y && apt-get clean
