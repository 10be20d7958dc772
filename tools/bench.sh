#!/bin/bash
# Cost of reading and carrying out a document, per container: runs
# `marvik --withoutSystemd create` on generated documents of N containers with
# podman, systemctl and lsof replaced by /bin/true (instant), and prints
# marvik's own instructions per container (callgrind; child programs are not
# traced) and its peak resident set size (GNU time, a separate native run).
#
# Usage, as root:  tools/bench.sh [-b BINARY] [-t SECONDS] [N...]
#   BINARY   default build/release/marvik
#   SECONDS  give up on a size whose callgrind run takes longer (default 900)
#   N        container counts (default 10 100 1000 10000)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bin=build/release/marvik
limit=900
while getopts b:t: opt; do
    case $opt in
        b) bin=$OPTARG ;;
        t) limit=$OPTARG ;;
        *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
sizes=("$@")
((${#sizes[@]})) || sizes=(10 100 1000 10000)

[[ $EUID -eq 0 ]] || { echo "bench: run as root (it runs marvik as an unprivileged account)" >&2; exit 1; }
[[ -x $bin ]] || { echo "bench: no executable at $bin (tools/bootstrap.sh builds it)" >&2; exit 1; }
# shellcheck source=tests/lib/apt.sh
source tests/lib/apt.sh
apt_ensure valgrind time passwd util-linux || exit 1
require_programs valgrind:valgrind setpriv:util-linux useradd:passwd || exit 1
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

account=marvikbench
id "$account" >/dev/null 2>&1 || useradd -M -r -s /usr/sbin/nologin "$account"
uid=$(id -u "$account")
gid=$(id -g "$account")

work=$(mktemp -d /tmp/marvik-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
chown "$uid:$gid" "$work"
install -d -m 0755 "$work/fakes"
for p in podman systemctl lsof; do ln -s /bin/true "$work/fakes/$p"; done
install -m 0755 "$bin" "$work/marvik"

# N containers, each with the keys a real document uses.
document() {
    local n=$1 i
    echo "containers:"
    for ((i = 0; i < n; i++)); do
        cat <<EOF
  app$i:
    image: localhost/app:$i
    serviceArgs: httpd -f -p 8080 -h /www
    podmanArgs: --userns=keep-id --network=host
    ports:
      - "$((20000 + i % 40000)):8080"
    volumes:
      - /srv/app$i:/data
    env:
      ROLE: worker
      INDEX: "$i"
      GREETING: hello from app $i
EOF
    done
}

as_account() {
    (cd "$work" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        env -i PATH="$work/fakes:/usr/bin:/bin" HOME="$work" "$@")
}

printf '%8s %16s %14s %12s\n' containers instructions per-container peak-RSS-KiB
for n in "${sizes[@]}"; do
    document "$n" >"$work/doc-$n.yaml"
    chmod 0644 "$work/doc-$n.yaml"
    if ! as_account /usr/bin/time -f %M -o "rss-$n" ./marvik --withoutSystemd create \
        --config "doc-$n.yaml" >/dev/null 2>"$work/err-$n"; then
        echo "bench: marvik failed on $n containers:" >&2
        tail -n 5 "$work/err-$n" >&2
        exit 1
    fi
    rss=$(tail -n 1 "$work/rss-$n")
    out="$work/callgrind-$n.out"
    if as_account timeout "$limit" valgrind --tool=callgrind --callgrind-out-file="$out" \
        ./marvik --withoutSystemd create --config "doc-$n.yaml" >/dev/null 2>&1; then
        total=$(sed -n 's/^summary: //p' "$out")
        printf '%8d %16d %14d %12d\n' "$n" "$total" $((total / n)) "$rss"
    else
        printf '%8d %16s %14s %12d\n' "$n" "over ${limit}s" - "$rss"
    fi
done
