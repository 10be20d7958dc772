#!/bin/bash
# Cost of reading and carrying out a document, per container: runs
# `marvik --withoutSystemd create` on generated documents of N containers with
# podman, systemctl and lsof replaced by /bin/true (instant), and prints
# marvik's own instructions per container (callgrind; child programs are not
# traced) and its peak resident set size (GNU time, a separate native run).
# Then `marvik validate` on hostile documents, up to the 16 MiB limit: its
# time (the least of three runs) and peak memory (goal: under 0.5 s and
# 50 MB each). A row named "(sarif)" asks for SARIF; its findings column
# counts output lines.
#
# Usage, as root:  tools/bench.sh [-b BINARY] [-t SECONDS] [-v] [N...]
#   BINARY   default build/release/marvik
#   SECONDS  give up on a size whose callgrind run takes longer (default 900)
#   -v       only the validate rows
#   N        container counts (default 10 100 1000 10000)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

bin=build/release/marvik
limit=900
only_validate=0
while getopts b:t:v opt; do
    case $opt in
        b) bin=$OPTARG ;;
        t) limit=$OPTARG ;;
        v) only_validate=1 ;;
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
apt_ensure valgrind time passwd util-linux python3 bc || exit 1
require_programs valgrind:valgrind setpriv:util-linux useradd:passwd || exit 1
[[ -x /usr/bin/time ]] || { echo "bench: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }

account=marvikbench
id "$account" >/dev/null 2>&1 || useradd -M -r -s /usr/sbin/nologin "$account"
uid=$(id -u "$account")
gid=$(id -g "$account")

work=$(mktemp -d /tmp/marvik-bench.XXXXXX)
# create takes its run lock in the account's runtime folder, as on a host
# whose user manager runs.
runtime=/run/user/$uid
made_runtime=
if [[ ! -d $runtime ]]; then
    install -d -m 0700 -o "$uid" -g "$gid" "$runtime"
    made_runtime=$runtime
fi
cleanup() {
    rm -rf "$work"
    [[ -z $made_runtime ]] || rm -rf "$made_runtime"
}
trap cleanup EXIT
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

# Hostile documents for validate: name | generator (python3, to standard output).
hostile=(
    "nesting [{a: x300000 (1.5 MB)|print('[{a: ' * 300000, end='')"
    "nesting [{a: x1000000 (5 MB)|print('[{a: ' * 1000000, end='')"
    "nesting, block lists x200000|print('a: ' + '- ' * 200000 + 'x')"
    "30000 init.vars, unused|print('init:\\n  vars:'); [print(f'    v{i}: x{i}') for i in range(30000)]; print('containers:\\n  web:\\n    image: img:1')"
    "30000 init.vars, unused (sarif)|print('init:\\n  vars:'); [print(f'    v{i}: x{i}') for i in range(30000)]; print('containers:\\n  web:\\n    image: img:1')"
    "30000 init.vars, used|print('init:\\n  vars:'); [print(f'    v{i}: x{i}') for i in range(30000)]; print('containers:\\n  web:\\n    image: img:1\\n    env:'); [print(f'      E{i}: \"{{v{i}}}\"') for i in range(30000)]"
    "30000 init.vars, a chain of values|print('init:\\n  vars:'); [print(f'    v{i}: \"{{v{i+1}}}\"') for i in range(30000)]; print('containers:\\n  web:\\n    image: \"{v0}\"')"
    "{x} x1000000 undeclared (3 MB)|print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: \"' + '{x}' * 1000000 + '\"')"
    "{x} x1000000 declared (3 MB)|print('init:\\n  vars:\\n    x: y\\ncontainers:\\n  web:\\n    image: img:1\\n    serviceArgs: \"' + '{x}' * 1000000 + '\"')"
    "env keys x30000|print('containers:\\n  web:\\n    image: img:1\\n    env:'); [print(f'      K{i}: v{i}') for i in range(30000)]"
    "env keys x30000, flow style|print('containers:\\n  web:\\n    image: img:1\\n    env: {' + ', '.join(f'K{i}: v{i}' for i in range(30000)) + '}')"
    # Each of these fills the 16 MiB a document may have.
    "16 MiB: env keys x700000|print('containers:\\n  web:\\n    image: img:1\\n    env:'); [print(f'      K{i}: v{i}') for i in range(700000)]"
    "16 MiB: init.vars x500000, used|print('init:\\n  vars:'); [print(f'    v{i}: x{i}') for i in range(500000)]; print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: \"' + ''.join(f'{{v{i}}}' for i in range(500000)) + '\"')"
    "16 MiB: {x} x5500000 declared|print('init:\\n  vars:\\n    x: y\\ncontainers:\\n  web:\\n    image: img:1\\n    serviceArgs: \"' + '{x}' * 5500000 + '\"')"
    "16 MiB: {x} x5500000 undeclared|print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: \"' + '{x}' * 5500000 + '\"')"
    "16 MiB: one plain scalar|print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: ' + 'x' * (16 * 2**20 - 64))"
    "16 MiB: one double-quoted scalar|print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: \"' + 'x' * (16 * 2**20 - 64) + '\"')"
    "16 MiB: one literal block scalar|print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: |'); [print('      ' + 'x' * 70) for i in range(16 * 2**20 // 78)]"
    "16 MiB: a literal block holding {x}|print('init:\\n  vars:\\n    x: y\\ncontainers:\\n  web:\\n    image: img:1\\n    serviceArgs: |'); [print('      ' + 'x' * 67 + '{x}') for i in range(16 * 2**20 // 78)]"
    "16 MiB: serviceArgs of 8 M words|print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: ' + 'x ' * (8 * 2**20 - 64))"
    "16 MiB: podmanArgs of 8 M words|print('containers:\\n  web:\\n    image: img:1\\n    podmanArgs: ' + 'x ' * (8 * 2**20 - 64))"
    "16 MiB: a flow list of 8 M items|print('a: [' + 'x,' * (8 * 2**20 - 8) + 'x]')"
    "16 MiB: DEL characters in a quoted value|print('containers:\\n  web:\\n    image: img:1\\n    serviceArgs: \"' + '\\x7f' * (16 * 2**20 - 64) + '\"')"
    "16 MiB: env x99000, 150-byte values|print('containers:\\n  web:\\n    image: img:1\\n    env:'); [print(f'      K{i}: ' + 'v' * 150) for i in range(99000)]"
    "16 MiB: env x99000, values holding {x}|print('init:\\n  vars:\\n    x: y\\ncontainers:\\n  web:\\n    image: img:1\\n    env:'); [print(f'      K{i}: ' + 'v' * 140 + '{x}') for i in range(99000)]"
    "16 MiB: env x99000 holding {x} (sarif)|print('init:\\n  vars:\\n    x: y\\ncontainers:\\n  web:\\n    image: img:1\\n    env:'); [print(f'      K{i}: ' + 'v' * 140 + '{x}') for i in range(99000)]"
    "16 MiB: 49000 containers, 300-byte images|print('containers:'); [print(f'  c{i}:\\n    image: img' + 'i' * 300) for i in range(49000)]"
    "150000 init commands, a note each|print('init:\\n  commands:'); [print(f'    - echo {i}') for i in range(150000)]; print('containers:\\n  web:\\n    image: img:1')"
    "150000 repeats of one host port|print('containers:\\n  web:\\n    image: img:1\\n    ports:'); [print('      - 8080:80') for i in range(150000)]"
    "16 MiB: comments|print('containers:\\n  web:\\n    image: img:1'); [print('# ' + 'c' * 76) for i in range((16 * 2**20 - 64) // 79)]"
)

least() { printf '%s\n' "$@" | sort -g | head -n 1; }

validate_rows() {
    command -v python3 >/dev/null || { echo "bench: python3 is missing" >&2; exit 1; }
    printf '%-40s %9s %8s %8s %12s %8s\n' document bytes seconds cpu-s peak-RSS-KiB findings
    local row name gen doc out
    for row in "${hostile[@]}"; do
        name=${row%%|*}
        gen=${row#*|}
        doc="$work/hostile.yaml"
        python3 -c "$gen" >"$doc"
        chmod 0644 "$doc"
        out="$work/validate.out"
        format=text
        [[ $name == *"(sarif)" ]] && format=sarif
        # Elapsed and processor seconds, the least of three runs: a shared
        # machine's speed wanders, and the least is the closest to the cost.
        # On a busy machine the first is the larger.
        local elapsed=() cpu=() rss
        for _ in 1 2 3; do
            as_account /usr/bin/time -f "%e %U %S %M" -o "$work/validate.time" ./marvik validate \
                --config hostile.yaml --output "$format" >"$out" 2>&1 || true
            read -r secs user sys rss < <(tail -n 1 "$work/validate.time")
            elapsed+=("$secs")
            cpu+=("$(echo "$user + $sys" | bc)")
        done
        printf '%-40s %9d %8s %8.2f %12s %8d\n' "$name" "$(stat -c %s "$doc")" \
            "$(least "${elapsed[@]}")" "$(least "${cpu[@]}")" "$rss" "$(wc -l <"$out")"
    done
}

if ((only_validate)); then
    validate_rows
    exit 0
fi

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

echo
validate_rows
