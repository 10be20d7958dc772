#!/bin/bash
# Provides the Podman Quadlet generator for the test tiers and checks unit files with it.
#
# Debian 12's Podman ships no generator; Debian 13's does and needs only libc.
# Where Podman has its own (Podman 5), that one is used.
# It is taken from the Debian 13 podman package, fetched with a private apt
# configuration so that the system's own sources never see the newer suite,
# and unpacked into a cache folder that later runs reuse.
#
# Executed:
#   quadlet.sh [path]          print the path of the quadlet binary (fetch it first if needed)
#   quadlet.sh validate DIR    dry-run the generator over DIR (subfolders included);
#                              fail with its message on a non-zero exit, an
#                              "unsupported key", or a unit file that yields no service
# Sourced: the same as the functions quadlet_bin and quadlet_validate DIR.
#
# Environment: MARVIK_QUADLET_CACHE (default /var/cache/marvik-tests/quadlet).
# Fetching needs root; validating only needs the cache to be filled.

QUADLET_CACHE="${MARVIK_QUADLET_CACHE:-/var/cache/marvik-tests/quadlet}"

_quadlet_path() {
    # A Podman that ships its own generator (5.x, as in the end-to-end
    # sandbox) needs no fetched copy.
    if [[ -x /usr/libexec/podman/quadlet && -z "${MARVIK_QUADLET_CACHE:-}" ]]; then
        printf '%s\n' /usr/libexec/podman/quadlet
        return
    fi
    printf '%s\n' "$QUADLET_CACHE/root/usr/libexec/podman/quadlet"
}

# Fills the cache. Runs in a subshell so that its traps and options stay local.
_quadlet_fetch() (
    set -euo pipefail
    local bin apt_dir deb
    bin="$(_quadlet_path)"
    if [[ $EUID -ne 0 ]]; then
        echo "quadlet: fetching the generator needs root" >&2
        exit 1
    fi
    mkdir -p "$QUADLET_CACHE"
    # Another tier may fetch at the same moment.
    exec 9>"$QUADLET_CACHE/.lock"
    flock 9
    [[ -x "$bin" ]] && exit 0

    apt_dir="$QUADLET_CACHE/apt"
    rm -rf "$apt_dir" "$QUADLET_CACHE/root" "$QUADLET_CACHE/download"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" \
        "$apt_dir/cache/archives/partial" "$QUADLET_CACHE/download"
    # Same mirrors and keys as the host, only the suites differ.
    sed -E -e '/^Suites:/{/security/s/^Suites:.*/Suites: trixie-security/;t;s/^Suites:.*/Suites: trixie/}' \
        /etc/apt/sources.list.d/debian.sources >"$apt_dir/sources.list.d/debian.sources"
    cat >"$apt_dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$apt_dir/sources.list";
Dir::Etc::sourceparts "$apt_dir/sources.list.d";
Dir::State::Lists "$apt_dir/lists";
Dir::Cache "$apt_dir/cache";
EOF
    : >"$apt_dir/sources.list"
    export APT_CONFIG="$apt_dir/apt.conf"
    if ! apt-get -qq update >"$apt_dir/update.log" 2>&1; then
        echo "quadlet: apt-get update of the Debian 13 suites failed:" >&2
        cat "$apt_dir/update.log" >&2
        exit 1
    fi
    # The _apt sandbox user cannot write into a root-owned folder.
    chown _apt "$QUADLET_CACHE/download" 2>/dev/null || true
    if ! (cd "$QUADLET_CACHE/download" && apt-get -qq download podman) >"$apt_dir/download.log" 2>&1; then
        echo "quadlet: apt-get download podman failed:" >&2
        cat "$apt_dir/download.log" >&2
        exit 1
    fi
    deb="$(find "$QUADLET_CACHE/download" -maxdepth 1 -name 'podman_*.deb' -print -quit)"
    if [[ -z "$deb" ]]; then
        echo "quadlet: no podman package was downloaded" >&2
        exit 1
    fi
    mkdir -p "$QUADLET_CACHE/root.new"
    dpkg-deb -x "$deb" "$QUADLET_CACHE/root.new"
    if [[ ! -x "$QUADLET_CACHE/root.new/usr/libexec/podman/quadlet" ]]; then
        echo "quadlet: $deb holds no usr/libexec/podman/quadlet" >&2
        rm -rf "$QUADLET_CACHE/root.new"
        exit 1
    fi
    # Only the generator is kept; the rest of the package is dead weight.
    mkdir -p "$QUADLET_CACHE/root/usr/libexec/podman"
    mv "$QUADLET_CACHE/root.new/usr/libexec/podman/quadlet" "$bin"
    rm -rf "$QUADLET_CACHE/root.new" "$QUADLET_CACHE/download" "$apt_dir"
    # The account runs it as its manager's generator.
    chmod 0755 "$QUADLET_CACHE" "$QUADLET_CACHE/root" "$QUADLET_CACHE/root/usr" \
        "$QUADLET_CACHE/root/usr/libexec" "$QUADLET_CACHE/root/usr/libexec/podman" "$bin"
)

# Prints the path of the quadlet binary, fetching it on first use.
quadlet_bin() {
    local bin
    bin="$(_quadlet_path)"
    if [[ ! -x "$bin" ]]; then
        _quadlet_fetch || return 1
    fi
    printf '%s\n' "$bin"
}

# Dry-runs the generator in user mode over DIR and fails on anything it
# rejects. Every .container and .pod file must also yield its service: a
# malformed line makes the generator emit nothing while still exiting 0.
quadlet_validate() {
    local dir="${1:-}" bin out status=0 unit base name svc missing=()
    if [[ -z "$dir" || ! -d "$dir" ]]; then
        echo "quadlet validate: no such folder: '$dir'" >&2
        return 2
    fi
    # The generator takes absolute folders only.
    dir="$(realpath -- "$dir")"
    bin="$(quadlet_bin)" || return 1
    out="$(QUADLET_UNIT_DIRS="$dir" "$bin" -dryrun -user 2>&1)" || status=$?
    if [[ $status -ne 0 ]]; then
        printf 'quadlet validate: generator exit status %d for %s:\n%s\n' "$status" "$dir" "$out" >&2
        return 1
    fi
    if grep -qi 'unsupported key' <<<"$out"; then
        printf 'quadlet validate: unsupported key in %s:\n%s\n' "$dir" "$out" >&2
        return 1
    fi
    while IFS= read -r -d '' unit; do
        base="${unit##*/}"
        name="${base%.*}"
        case "$base" in
            *.pod) svc="$name-pod.service" ;;
            *) svc="$name.service" ;;
        esac
        grep -qxF -- "---$svc---" <<<"$out" || missing+=("$unit -> $svc")
    done < <(find "$dir" \( -name '*.container' -o -name '*.pod' \) -type f -print0)
    if [[ ${#missing[@]} -gt 0 ]]; then
        printf 'quadlet validate: no service generated for: %s\n%s\n' "${missing[*]}" "$out" >&2
        return 1
    fi
    return 0
}

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
    set -euo pipefail
    case "${1:-path}" in
        path) quadlet_bin ;;
        validate)
            [[ $# -eq 2 ]] || { echo "usage: $0 validate DIR" >&2; exit 2; }
            quadlet_validate "$2"
            ;;
        *) echo "usage: $0 [path | validate DIR]" >&2; exit 2 ;;
    esac
fi
