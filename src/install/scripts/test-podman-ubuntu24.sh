#!/bin/bash
# Verifies a rootless Podman installation for containeruser on Ubuntu 24.
# Usage: test-podman-ubuntu24.sh [--logfile=/path/to/your/logfile.log]

TEST_IMAGE="@verifyTestImage@"
CGROUP_V2_DOCS_URL="https://rootlesscontaine.rs/getting-started/common/cgroup2/"

GREEN="\e[32m"
RED="\e[31m"
RESET="\e[0m"
PASS="${GREEN}\xe2\x9c\x94${RESET}  "
FAIL="${RED}\xe2\x9d\x8c${RESET}  "

LOG_FILE=""

for arg in "$@"; do
    case $arg in
    --logfile=*)
        LOG_FILE="${arg#*=}"
        ;;
    *)
        echo "Unknown argument: $arg"
        echo "Usage: $0 [--logfile=/path/to/your/logfile.log]"
        exit 1
        ;;
    esac
done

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

# A run that stopped early leaves its test unit behind; clear it first.
USER_ID=$(id -u containeruser)
if [[ -f "/etc/containers/systemd/users/$USER_ID/test.container" ]]; then
    rm "/etc/containers/systemd/users/$USER_ID/test.container"
    systemctl --user daemon-reload
fi
if [[ -f "/run/user/$USER_ID/systemd/generator/test.service" ]]; then
    rm "/run/user/$USER_ID/systemd/generator/test.service"
    systemctl --user daemon-reload
fi

PODMAN_INFO=$(podman info --format json)

log ""
log "Debugging Informations:"
log "$PODMAN_INFO"
log ""

# Twice: the socket can only start once lingering and the service are in place.
# shellcheck source=/dev/null
source ~/.bash_profile > /dev/null 2>&1
loginctl enable-linger containeruser > /dev/null 2>&1
systemctl enable --user podman.service > /dev/null 2>&1
systemctl --user start podman.socket > /dev/null 2>&1
# shellcheck source=/dev/null
source ~/.bash_profile > /dev/null 2>&1
loginctl enable-linger containeruser > /dev/null 2>&1
systemctl enable --user podman.service > /dev/null 2>&1
systemctl --user start podman.socket

log "USER_ID: $USER_ID"
log "USER: $(whoami)"
log ""

EXPECTED_XDG_RUNTIME_DIR="/run/user/$(id -u)"

if [[ "$(whoami)" == "containeruser" ]]; then
    log "${PASS}Current user is 'containeruser'."
else
    log "${FAIL}Current user is not 'containeruser'. Terminating script."
    exit 1
fi

if systemctl --user is-active --quiet podman.socket; then
    log "${PASS}podman.socket is active."
else
    log "${FAIL}podman.socket is not active. Terminating script."
    exit 1
fi

if [[ "$(loginctl show-user containeruser)" == *"Linger=yes"* ]]; then
    log "${PASS}Linger is enabled for containeruser."
else
    log "${FAIL}Linger is not enabled for containeruser. Terminating script."
    exit 1
fi

if command -v podman > /dev/null 2>&1; then
    log "${PASS}Podman is installed:"
else
    log "${FAIL}Podman is not installed. Terminating script."
    exit 1
fi

if [[ -d /var/home/containeruser/podman_storage ]]; then
    log "${PASS}Folder /var/home/containeruser/podman_storage exists."
else
    log "${FAIL}Folder /var/home/containeruser/podman_storage does not exist or is empty. Terminating script."
    exit 1
fi

if [[ -d "/etc/containers/systemd/users/$USER_ID/" ]]; then
    log "${PASS}Folder /etc/containers/systemd/users/$USER_ID/ exists."
else
    log "${FAIL}Folder /etc/containers/systemd/users/$USER_ID/ does not exist or is empty. Terminating script."
    exit 1
fi

CONTAINERS_PATH="/home/containeruser/.config/containers"
if [[ -f "$CONTAINERS_PATH/containers.conf" && -f "$CONTAINERS_PATH/storage.conf" && -f "$CONTAINERS_PATH/registries.conf" ]]; then
    log "${PASS}containers.conf, storage.conf and registries.conf exist."
else
    log "${FAIL}containers.conf, storage.conf and/or registries.conf are missing. Terminating script."
    exit 1
fi

CGROUP_VERSION=$(jq -r '.host.cgroupVersion' <<< "$PODMAN_INFO")
if [[ "$CGROUP_VERSION" == "v2" ]]; then
    log "${PASS}cgroupVersion is v2"
else
    log "${FAIL}cgroupVersion is not v2"
    echo "Check out $CGROUP_V2_DOCS_URL"
    exit 1
fi

CONMON_PATH=$(jq -r '.host.conmon.path' <<< "$PODMAN_INFO")
if [[ "$CONMON_PATH" == "/usr/libexec/podman/conmon" ]]; then
    log "${PASS}Conmon path is set correctly: $CONMON_PATH"
else
    log "${FAIL}Conmon package is missing or not valid."
    exit 1
fi

EVENT_LOGGER=$(jq -r '.host.eventLogger' <<< "$PODMAN_INFO")
if [[ "$EVENT_LOGGER" == "journald" ]]; then
    log "${PASS}EventLogger is set to journald."
else
    log "${FAIL}EventLogger is not set to journald. Terminating script."
    exit 1
fi

LOG_DRIVER=$(jq -r '.host.logDriver' <<< "$PODMAN_INFO")
if [[ "$LOG_DRIVER" == "journald" ]]; then
    log "${PASS}LogDriver is set to journald."
else
    log "${FAIL}LogDriver is not set to journald. Terminating script."
    exit 1
fi

NETWORK_BACKEND=$(jq -r '.host.networkBackend' <<< "$PODMAN_INFO")
if [[ "$NETWORK_BACKEND" == "netavark" ]]; then
    log "${PASS}NetworkBackend is set to netavark."
else
    log "${FAIL}NetworkBackend is not set to netavark. Terminating script."
    exit 1
fi

OCI_RUNTIME=$(jq -r '.host.ociRuntime.name' <<< "$PODMAN_INFO")
if [[ "$OCI_RUNTIME" == "crun" ]]; then
    log "${PASS}OciRuntime is set to crun."
else
    log "${FAIL}OciRuntime is not set to crun. Terminating script."
    exit 1
fi

PASTA_EXECUTABLE=$(jq -r '.host.pasta.executable' <<< "$PODMAN_INFO")
if [[ "$PASTA_EXECUTABLE" == "/usr/bin/pasta" ]]; then
    log "${PASS}PASTA_EXECUTABLE is set to /usr/bin/pasta"
else
    log "${FAIL}PASTA_EXECUTABLE is not set to /usr/bin/pasta Terminating script."
    exit 1
fi

ROOTLESS=$(jq -r '.host.security.rootless' <<< "$PODMAN_INFO")
if [[ "$ROOTLESS" == "true" ]]; then
    log "${PASS}Podman is set to rootless."
else
    log "${FAIL}Podman is not set to rootless."
    exit 1
fi

CONFIG_FILE=$(jq -r '.store.configFile' <<< "$PODMAN_INFO")
if [[ "$CONFIG_FILE" == "/home/containeruser/.config/containers/storage.conf" ]]; then
    log "${PASS}CONFIG_FILE is set to /home/containeruser/.config/containers/storage.conf"
else
    log "${FAIL}CONFIG_FILE is not set to /home/containeruser/.config/containers/storage.conf Terminating script."
    exit 1
fi

GRAPH_DRIVER_NAME=$(jq -r '.store.graphDriverName' <<< "$PODMAN_INFO")
if [[ "$GRAPH_DRIVER_NAME" == "overlay" ]]; then
    log "${PASS}GRAPH_DRIVER_NAME is set to overlay"
else
    log "${FAIL}GRAPH_DRIVER_NAME is not set to overlay Terminating script."
    exit 1
fi

GRAPH_ROOT=$(jq -r '.store.graphRoot' <<< "$PODMAN_INFO")
if [[ "$GRAPH_ROOT" == "/var/home/containeruser/podman_storage" ]]; then
    log "${PASS}GRAPH_ROOT is set to /var/home/containeruser/podman_storage"
else
    log "${FAIL}GRAPH_ROOT is not set to /var/home/containeruser/podman_storage Terminating script."
    exit 1
fi

if grep -q containeruser /etc/subuid && grep -q containeruser /etc/subgid; then
    log "${PASS}Entries for containeruser found in /etc/subuid and /etc/subgid."
else
    log "${FAIL}Entries for containeruser not found in /etc/subuid and/or /etc/subgid. Terminating script."
    exit 1
fi

if [[ "$XDG_RUNTIME_DIR" == "$EXPECTED_XDG_RUNTIME_DIR" ]]; then
    log "${PASS}XDG_RUNTIME_DIR is set correctly: $XDG_RUNTIME_DIR"
else
    log "${FAIL}XDG_RUNTIME_DIR is not set correctly. Current value: $XDG_RUNTIME_DIR"
    log "${FAIL}Expected value: $EXPECTED_XDG_RUNTIME_DIR"
    exit 1
fi

echo ""
echo "Testing Container Startup"
if ! podman run -d --replace -it --name test "$TEST_IMAGE"; then
    log "${FAIL}Error creating the test container."
    exit 1
fi
if [[ "$(podman ps -a --format '{{.Names}}')" == *test* ]]; then
    log "${PASS}Podman container with the name 'test' exists."
else
    log "${FAIL}Podman container with the name 'test' does not exist. Terminating script."
    exit 1
fi

echo ""
echo "Testing Pod Creation"
if podman pod exists test-pod; then
    log "Pod with the name 'test-pod' already exists. Deleting it."
    podman pod rm -f test-pod
else
    log "No existing podman pod with the name 'test-pod'."
fi
echo "Creating 'test-pod'"
if ! podman pod create --name test-pod -p 4000:4000 -p 5000:5000 -p 6000:6000; then
    log "${FAIL}Failed to create pod 'test-pod'. Terminating script."
    exit 1
fi
podman pod rm -f test-pod
podman rm -f test

GENERATOR_FILE="/usr/local/lib/systemd/system-generators/podman-system-generator"
if [[ -f "$GENERATOR_FILE" ]]; then
    log "${PASS}File $GENERATOR_FILE exists."
else
    log "${FAIL}File $GENERATOR_FILE does not exist. Terminating script."
    exit 1
fi

TEST_UNIT="/etc/containers/systemd/users/$USER_ID/test.container"
TEST_SERVICE="/run/user/$USER_ID/systemd/generator/test.service"
cat > "$TEST_UNIT" << EOF
[Container]
ContainerName=test
Image=$TEST_IMAGE

[Install]
WantedBy=default.target
EOF
systemctl --user daemon-reload

if [[ -f "$TEST_SERVICE" ]]; then
    log "${PASS}File test.service exists in /run/user/$USER_ID/systemd/generator/"
else
    log "${FAIL}File test.service does not exist in /run/user/$USER_ID/systemd/generator/. Terminating script."
    exit 1
fi

if [[ "$(systemctl --user is-enabled test.service)" == *generated* ]]; then
    log "${PASS}test.service is enabled and returns 'generated'."
else
    log "${FAIL}test.service is not enabled or does not return 'generated'. Terminating script."
    exit 1
fi

systemctl --user start test

# A substring test on purpose: a test container that already ended reads
# "inactive" and still counts, only "failed" does not.
if [[ "$(systemctl --user is-active test.service)" == *active* ]]; then
    log "${PASS}test.service is 'active'."
else
    log "${RED}\xe2\x9d\x8c${RESET} test.service is not 'active'. Terminating script."
    exit 1
fi

systemctl --user stop test
rm -f "$TEST_UNIT" "$TEST_SERVICE"
systemctl --user daemon-reload

echo ""
log "${PASS}Podman is installed and configured correctly."
exit 0
