#!/bin/bash
# Inside a Podman 5 sandbox, as root: lays the host out as `marvik install`
# leaves an Ubuntu 24 machine, on top of the tree's own Podman.
#   layout.sh INSTALL_SCRIPT DEBS_DIR MARVIK_BIN
# INSTALL_SCRIPT is the installation script as the binary carries it (its
# settings filled in).
# The account's configuration files are the installation script's own text:
# its block that writes them runs here with the script's paths.
set -euo pipefail
install_script=$1 debs=$2 marvik=$3
user=containeruser
uid=$(id -u "$user")
home=/home/$user

# jq and fuse-overlayfs are what the installation adds with apt-get.
dpkg -i "$debs"/*.deb >/var/log/layout-dpkg.log 2>&1 || {
    cat /var/log/layout-dpkg.log >&2
    exit 1
}

cat >/etc/os-release <<'EOF'
PRETTY_NAME="Ubuntu 24.04.1 LTS"
NAME="Ubuntu"
VERSION_ID="24.04"
VERSION="24.04.1 LTS (Noble Numbat)"
VERSION_CODENAME=noble
ID=ubuntu
ID_LIKE=debian
EOF

PODMAN_STORAGE_PATH=/var/home/$user/podman_storage
CONTAINERS_PATH=$home/.config/containers
# shellcheck disable=SC2034 # read by the block below
PRIVATE_REGISTRY_HOST=$(sed -n 's/^PRIVATE_REGISTRY_HOST="\(.*\)"$/\1/p' "$install_script")
install -d -o "$user" -g "$user" "$PODMAN_STORAGE_PATH" "$CONTAINERS_PATH" "$CONTAINERS_PATH/systemd"
chown "$user:$user" "/var/home/$user"
install -d -m 0700 -o "$user" -g "$user" "/etc/containers/systemd/users/$uid"
block=$(sed -n '/^# Written in place/,/registries\.conf"$/p' "$install_script")
[[ $block == *storage.conf* && $block == *containers.conf* && $block == *registries.conf* ]] ||
    { echo "layout: no configuration block in $install_script" >&2; exit 1; }
eval "$block"
chown "$user:$user" "$CONTAINERS_PATH"/*.conf
echo "export XDG_RUNTIME_DIR=/run/user/$uid" >"$home/.bash_profile"
chown "$user:$user" "$home/.bash_profile"

# Where the source build puts conmon and Quadlet: copies of the tree's own.
install -D -m 0755 /usr/bin/conmon /usr/libexec/podman/conmon
install -D -m 0755 /usr/libexec/podman/quadlet /usr/local/libexec/podman/quadlet
for kind in system user; do
    mkdir -p "/usr/local/lib/systemd/$kind-generators"
    ln -sf /usr/local/libexec/podman/quadlet "/usr/local/lib/systemd/$kind-generators/podman-$kind-generator"
done

# No logind here: loginctl answers from the file that logind keeps, which root
# writes as `loginctl enable-linger` would.
install -d /var/lib/systemd/linger
: >"/var/lib/systemd/linger/$user"
cat >/usr/local/bin/loginctl <<'EOF'
#!/bin/bash
# Stands in for logind's loginctl: lingering is the file under /var/lib/systemd/linger.
case $1 in
enable-linger) [[ -e /var/lib/systemd/linger/$2 ]] || { echo "Could not enable linger: Access denied" >&2; exit 1; } ;;
show-user) if [[ -e /var/lib/systemd/linger/$2 ]]; then echo "Name=$2"; echo Linger=yes; else echo "Name=$2"; echo Linger=no; fi ;;
*) echo "loginctl: $1 is not supported here" >&2; exit 1 ;;
esac
EOF
chmod 0755 /usr/local/bin/loginctl

install -m 0755 "$marvik" /usr/local/bin/marvik
