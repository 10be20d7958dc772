# shellcheck shell=bash
# apt_ensure PACKAGE...: installs the packages that are not installed yet,
# quietly and without recommends. Refreshes the package lists when an install
# fails (a fresh machine has none) and waits while another process holds the
# package lock. Returns non-zero when they cannot be installed.
apt_ensure() {
    local p missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    ((${#missing[@]})) || return 0
    local apt=(apt-get -qq -o DPkg::Lock::Timeout=600)
    export DEBIAN_FRONTEND=noninteractive
    "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null 2>&1 && return 0
    "${apt[@]}" update >/dev/null 2>&1 || true
    if ! "${apt[@]}" install -y --no-install-recommends "${missing[@]}" >/dev/null; then
        echo "apt_ensure: could not install ${missing[*]}" >&2
        return 1
    fi
}

# require_programs PROGRAM:PACKAGE...: one line per program that is not on
# PATH after installation, naming the package that brings it; non-zero then.
require_programs() {
    local pair status=0
    for pair in "$@"; do
        command -v "${pair%%:*}" >/dev/null 2>&1 && continue
        echo "missing program '${pair%%:*}' (Debian package ${pair#*:})" >&2
        status=1
    done
    return "$status"
}

# require_bats_libraries DIE: calls the tier's DIE function with a line when a
# bats helper library is missing after installation.
require_bats_libraries() {
    local d
    for d in bats-support bats-assert bats-file; do
        [[ -f /usr/lib/bats/$d/load.bash ]] || "$1" "/usr/lib/bats/$d is missing after installation"
    done
}
