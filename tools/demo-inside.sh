#!/bin/bash
# Runs inside the throw-away host of tests/e2e (Podman 5 with its Quadlet
# generator, a real user manager, journald): marvik create on the two example
# documents, then checks that every service is active and every published port
# answers.
# Any failure shows the unit's status and log and ends with a non-zero status.
set -uo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tests/e2e/inside.sh
source "$repo/tests/e2e/inside.sh"

# The account reads the documents from a folder of this run, not the checkout.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$repo"/examples/*.yaml "$work/"
chown -R "$E2E_UID:$E2E_GID" "$work"
chmod 0755 "$work"

as_account() { (cd "$work" && sandbox_as_user "$@"); }
show() {
    echo
    echo "\$ $*"
    as_account "$@"
}

failures=0
fail() {
    echo "demo: FAILED: $*" >&2
    failures=$((failures + 1))
}

# Status and log lines of a unit that did not come up.
explain() {
    local unit=$1
    echo "--- systemctl --user status $unit" >&2
    as_account systemctl --user status --no-pager "$unit" >&2
    echo "--- log of the units (last 30 lines)" >&2
    tail -n 30 "$E2E_UNIT_LOG" >&2
}

show "$MARVIK_BIN" create --config web.yaml || fail "marvik create --config web.yaml"
show "$MARVIK_BIN" create --config pod.yaml || fail "marvik create --config pod.yaml"

services=(web.service worker.service demo-pod.service demo-web.service demo-worker.service)
echo
echo "\$ systemctl --user is-active ${services[*]}"
for unit in "${services[@]}"; do
    state=""
    # A pod member may still be activating right after the pod's start.
    for _ in $(seq 1 50); do
        state="$(as_account systemctl --user is-active "$unit")"
        [[ $state == activating ]] || break
        sleep 0.2
    done
    echo "$unit: $state"
    [[ $state == active ]] || { fail "$unit is $state"; explain "$unit"; }
done

show podman ps --format '{{.Names}}  {{.Status}}  {{.Ports}}' || fail "podman ps"

for port in 18080:web.service 18090:demo-web.service; do
    url="http://127.0.0.1:${port%%:*}/index.html"
    echo
    echo "\$ curl -s $url"
    body=""
    for _ in $(seq 1 50); do
        body="$(curl -s --max-time 2 "$url")" && break
        sleep 0.2
    done
    echo "$body"
    [[ $body == marvik-e2e ]] || { fail "$url did not answer with the test page"; explain "${port#*:}"; }
done

show ls -R "$E2E_QUADLET_ROOT" || fail "ls of the quadlet root"

echo
if ((failures)); then
    echo "demo: $failures check(s) failed" >&2
    exit 1
fi
echo "demo: every service is active and every published port answers"
