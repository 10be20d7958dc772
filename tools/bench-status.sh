#!/bin/bash
# Cost of `marvik status` per container: for documents of N containers, the
# units that create would write are laid into a private quadlet root (a
# tmpfs over /etc/containers in a mount namespace of its own), and podman and
# systemctl are instant fakes that print ready answers for a host in sync.
# Prints, per size, the child processes status started (they must not grow
# with N), marvik's own instructions in all and per container (callgrind;
# children are not traced), its peak resident set size and its exit status
# (0: the answers describe a host in sync).
#
# Usage, as root:  tools/bench-status.sh [-b BINARY] [-t SECONDS] [-d] [N...]
#   BINARY   default build/release/marvik
#   SECONDS  give up on a size whose callgrind run takes longer (default 900)
#   -d       direct mode (--withoutSystemd) instead of units
#   N        container counts (default 10 100 1000)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bin=build/release/marvik
limit=900
mode=()
while getopts b:t:d opt; do
    case $opt in
        b) bin=$OPTARG ;;
        t) limit=$OPTARG ;;
        d) mode=(--withoutSystemd) ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
sizes=("$@")
((${#sizes[@]})) || sizes=(10 100 1000)

[[ $EUID -eq 0 ]] || { echo "bench-status: run as root (it runs marvik as an unprivileged account)" >&2; exit 1; }
[[ -x $bin ]] || { echo "bench-status: no executable at $bin (tools/bootstrap.sh builds it)" >&2; exit 1; }
# shellcheck source=tests/lib/apt.sh
source tests/lib/apt.sh
apt_ensure valgrind time passwd util-linux || exit 1
require_programs valgrind:valgrind setpriv:util-linux useradd:passwd unshare:util-linux || exit 1
[[ -x /usr/bin/time ]] || { echo "bench-status: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

account=marvikbench
id "$account" >/dev/null 2>&1 || useradd -M -r -s /usr/sbin/nologin "$account"
uid=$(id -u "$account")
gid=$(id -g "$account")
root=/etc/containers/systemd/users/$uid

work=$(mktemp -d /tmp/marvik-bench-status.XXXXXX)
trap '[[ -n ${BENCH_KEEP:-} ]] || rm -rf "$work"' EXIT
chmod 0755 "$work"
install -d -m 0755 -o "$uid" -g "$gid" "$work/run" "$work/answers"
install -d -m 0755 "$work/fakes"
install -m 0755 "$bin" "$work/marvik"

# The fakes print the answer file of their call, and note the call.
for p in podman systemctl; do
    cat >"$work/fakes/$p" <<'EOF'
#!/bin/sh
echo "${0##*/} $1 $2" >>"$BENCH_CALLS"
case "${0##*/} $*" in
    "systemctl --user show"*) exec cat "$BENCH_ANSWERS/show" ;;
    "podman container inspect"*) exec cat "$BENCH_ANSWERS/containers" ;;
    "podman image inspect"*) exec cat "$BENCH_ANSWERS/images" ;;
    "podman image exists"* | "podman container exists"* | "podman pod exists"*) exit 0 ;;
    "systemctl --user is-active"*) echo active ;;
esac
EOF
    chmod 0755 "$work/fakes/$p"
done

# N containers, each with the keys a real document uses; no ports, as the
# instant fakes have no lsof.
document() {
    local n=$1 i
    echo "containers:"
    for ((i = 0; i < n; i++)); do
        cat <<EOF
  app$i:
    image: localhost/app:$((i % 10))
    serviceArgs: httpd -f -p 8080 -h /www
    podmanArgs: --userns=keep-id --network=host
    volumes:
      - /srv/app$i:/data
    env:
      ROLE: worker
      INDEX: "$i"
      GREETING: hello from app $i
EOF
    done
}

# The answers of a host in sync with the document of n containers.
answers() {
    local n=$1 i sep=""
    : >"$work/answers/show"
    {
        printf '['
        for ((i = 0; i < n; i++)); do
            printf '%s{"Name": "app%d", "Image": "id%d", "ImageName": "localhost/app:%d", ' "$sep" "$i" $((i % 10)) $((i % 10))
            printf '"State": {"Status": "running", "ExitCode": 0, "StartedAt": "2024-01-01T10:00:00Z"}, '
            printf '"Config": {"Env": ["CONTAINER_NAME=app%d", "ROLE=worker", "INDEX=%d", "GREETING=hello from app %d"], ' "$i" "$i" "$i"
            printf '"Labels": {"ROLE": "worker", "INDEX": "%d", "GREETING": "hello from app %d"}}, ' "$i" "$i"
            printf '"HostConfig": {"PortBindings": {}}, '
            printf '"Mounts": [{"Type": "bind", "Source": "/srv/app%d", "Destination": "/data"}]}' "$i"
            sep=", "
        done
        printf ']\n'
    } >"$work/answers/containers"
    {
        printf '['
        sep=""
        for ((i = 0; i < n && i < 10; i++)); do
            printf '%s{"Id": "id%d", "RepoTags": ["localhost/app:%d"]}' "$sep" "$i" "$i"
            sep=", "
        done
        printf ']\n'
    } >"$work/answers/images"
    for ((i = 0; i < n; i++)); do
        ((i == 0)) || echo
        printf 'Id=app%d.service\nLoadState=loaded\nActiveState=active\nSubState=running\nResult=success\nNRestarts=0\nNeedDaemonReload=no\n' "$i"
    done >"$work/answers/show"
}

as_account() {
    (cd "$work/run" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        env -i PATH="$work/fakes:/usr/bin:/bin" HOME="$work/run" \
        BENCH_CALLS="$work/run/calls" BENCH_ANSWERS="$work/answers" "$@")
}

# The units that create would write, from the diffs of its dry run.
lay_units() {
    as_account ./../marvik create --dry-run --config "doc-$1.yaml" 2>&1 | awk -v root="$root" '
        /^Unit .*: new$/ { path = substr($2, 1, length($2) - 1); next }
        /^\+\+\+ / || /^@@/ || /^--- / { next }
        /^\+/ && path != "" { print substr($0, 2) >path; next }
        { if (path != "") close(path); path = "" }'
}

measure() {
    # A private quadlet root: nothing of the host's /etc/containers is touched.
    mount -t tmpfs -o mode=0755 bench-status /etc/containers
    install -d -m 0755 -o "$uid" -g "$gid" /etc/containers/systemd /etc/containers/systemd/users "$root"
    printf '%10s %9s %16s %14s %12s %6s\n' containers children instructions per-container peak-RSS-KiB exit
    local n status rss total out children
    for n in "${sizes[@]}"; do
        find "$root" -mindepth 1 -delete
        document "$n" >"$work/run/doc-$n.yaml"
        answers "$n"
        ((${#mode[@]})) || lay_units "$n"
        rm -f "$work/run/calls"
        status=0
        as_account /usr/bin/time -f %M -o "rss-$n" ./../marvik "${mode[@]}" status \
            --config "doc-$n.yaml" >"$work/out-$n" 2>&1 || status=$?
        if ((status > 2)); then
            echo "bench-status: marvik failed on $n containers:" >&2
            tail -n 5 "$work/out-$n" >&2
            exit 1
        fi
        rss=$(tail -n 1 "$work/run/rss-$n")
        children=$(wc -l <"$work/run/calls")
        rm -f "$work/run/calls"
        out="$work/run/callgrind-$n.out"
        if as_account timeout "$limit" valgrind --tool=callgrind --callgrind-out-file="$out" \
            ./../marvik "${mode[@]}" status --config "doc-$n.yaml" >/dev/null 2>&1 || [[ $? -le 2 ]]; then
            total=$(sed -n 's/^summary: //p' "$out")
            printf '%10d %9d %16d %14d %12d %6d\n' "$n" "$children" "$total" $((total / n)) "$rss" "$status"
        else
            printf '%10d %9d %16s %14s %12d %6d\n' "$n" "$children" "over ${limit}s" - "$rss" "$status"
        fi
    done
    echo
    echo "children of the last run:"
    sort "$work/run/calls" | uniq -c
}

export -f document answers as_account lay_units measure
export work uid gid root limit
export BENCH_SIZES="${sizes[*]}" BENCH_MODE="${mode[*]}"
# shellcheck disable=SC2016 # expanded by the bash inside the namespace
unshare --mount --propagation private bash -c '
    set -euo pipefail
    read -r -a sizes <<<"$BENCH_SIZES"
    read -r -a mode <<<"$BENCH_MODE"
    measure'
