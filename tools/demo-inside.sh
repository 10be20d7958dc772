#!/bin/bash
# Runs inside the throw-away host of tests/e2e (real user manager, Quadlet
# generator and rootless Podman): marvik create on the two example documents.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=tests/e2e/host.sh
source "$repo/tests/e2e/host.sh"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$repo"/examples/*.yaml "$work/"
chown -R "$E2E_UID:$E2E_GID" "$work"
chmod 0755 "$work"

as_account() { (cd "$work" && sandbox_as_user "$@"); }
show() {
    echo
    echo "\$ $*"
    as_account "$@" || true
}

show "$MARVIK_BIN" create --config web.yaml
show "$MARVIK_BIN" create --config pod.yaml
show systemctl --user is-active web.service worker.service demo-pod.service demo-web.service demo-worker.service
show podman ps --format '{{.Names}}  {{.Status}}  {{.Ports}}'
show curl -s http://127.0.0.1:18080/index.html
show curl -s http://127.0.0.1:18090/index.html
show ls -R "$E2E_QUADLET_ROOT"
