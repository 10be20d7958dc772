#!/bin/bash
# Runs every test tier, as root on a fresh Debian 12 machine: unit tests
# (release and sanitizer builds), the system tier (release and sanitizer
# binaries), the installation scripts, the verification script for real on
# Podman 5, self-update, end to end against a
# real user manager, Quadlet generator and rootless Podman, and the Ansible
# collection against the same.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.." || exit 1

[[ $EUID -eq 0 ]] || { echo "run-all: must run as root" >&2; exit 1; }

passed=()
failed=()
tier() {
    local name=$1
    shift
    echo
    echo "=== $name"
    local start=$SECONDS
    if "$@"; then
        passed+=("$name")
        echo "=== $name: passed in $((SECONDS - start)) s"
    else
        failed+=("$name")
        echo "=== $name: FAILED after $((SECONDS - start)) s"
    fi
}

build() {
    tools/bootstrap.sh &&
        cmake --preset debug >/dev/null && cmake --build --preset debug &&
        cmake -S . -B build/e2e -G Ninja -DCMAKE_BUILD_TYPE=Release -DMARVIK_STATIC=ON \
            -DMARVIK_TESTS=OFF -DprivateRegistryHost=127.0.0.1:5000 >/dev/null &&
        cmake --build build/e2e --target marvik
}

static_binary() {
    local out
    out=$(ldd build/release/marvik 2>&1 || true)
    echo "ldd build/release/marvik: $out"
    [[ $out == *"not a dynamic executable"* ]]
}

lint() {
    # shellcheck source=tests/lib/apt.sh
    source tests/lib/apt.sh
    apt_ensure clang-tidy clang-format &&
        require_programs clang-tidy:clang-tidy clang-format:clang-format || return 1
    clang-format --dry-run -Werror src/*/*.cc src/*/*.h tests/unit/*/*.cc fuzz/*.cc fuzz/*.h &&
        clang-tidy -p build/release --quiet src/*/*.cc
}

tier "build" build || true
if [[ " ${failed[*]} " == *" build "* ]]; then
    echo "run-all: the build failed; no tier can run" >&2
    exit 1
fi
tier "static release binary" static_binary
tier "clang-format and clang-tidy" lint
tier "unit (release)" ctest --preset release
tier "unit (debug, sanitizers)" ctest --preset debug
# The system tier mostly waits (each systemd-mode start settles for its real
# seconds), so the sanitizer binary's run goes beside the release one, under
# its own account, and its output follows when it ends. With job control on,
# the background run keeps SIGINT as it is (a plain & would ignore it, and the
# tests that interrupt marvik would hang).
san_log=$(mktemp /tmp/marvik-system-san.XXXXXX)
tests/system/run.sh --prepare && MARVIK_SYSTEM_ACCOUNT=marviksan tests/system/run.sh --prepare
set -m
env MARVIK_BIN=build/debug/marvik MARVIK_SYSTEM_ACCOUNT=marviksan tests/system/run.sh \
    </dev/null >"$san_log" 2>&1 &
san_pid=$!
set +m
tier "system (release)" env MARVIK_BIN=build/release/marvik tests/system/run.sh
san_waited() {
    local st=0
    wait "$san_pid" || st=$?
    cat "$san_log"
    rm -f "$san_log"
    return "$st"
}
tier "system (debug, sanitizers)" san_waited
tier "scripts" tests/scripts/run.sh
tier "install --verify on Podman 5" tests/scripts/verify-podman5.sh
tier "update" tests/update/run.sh
tier "package" tests/package/run.sh
tier "document schema" tests/schema/run.sh
tier "fuzz corpora" fuzz/run.sh
tier "end to end" env MARVIK_BIN=build/e2e/marvik tests/e2e/run.sh
tier "ansible" env MARVIK_BIN=build/e2e/marvik tests/ansible/run.sh

echo
for name in "${failed[@]}"; do echo "FAILED tier: $name"; done
echo "tiers: ${#passed[@]} passed, ${#failed[@]} failed"
((${#failed[@]} == 0))
