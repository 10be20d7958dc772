#!/usr/bin/env bats
# Wall time of create for 1, 5, 10 and 20 standalone containers on the real
# stack, with and without --start-together, beside the same units written by
# hand and started with one systemctl --user start. A benchmark, not a test:
# run it through tools/bench-start-together.sh; the table goes to standard
# output.

# The e2e helpers load their neighbours relative to the test folder.
BATS_TEST_DIRNAME="$(cd "$BATS_TEST_DIRNAME/../tests/e2e" && pwd)"
load "$BATS_TEST_DIRNAME/helpers"
load "$BATS_TEST_DIRNAME/marvik_helpers"

now() { date +%s.%N; }
elapsed() { echo "$2 - $1" | bc; }

write_n() {
    local i
    {
        echo "containers:"
        for ((i = 1; i <= $1; i++)); do
            printf '  b%d:\n    image: %s\n    serviceArgs: sleep 100000\n' "$i" "$E2E_IMAGE"
        done
    } >"$E2E_WORK/app.yaml"
}

names() { seq -f 'b%g' 1 "$1" | paste -sd, -; }
services() { seq -f 'b%g.service' 1 "$1"; }

take_down() {
    marvik delete container "$(names "$1")" >/dev/null 2>&1 || fail "delete failed"
}

@test "create: wall time with and without --start-together" {
    command -v bc >/dev/null || apt-get install -y --no-install-recommends bc >/dev/null
    local n t0 without with hand saved
    saved="$BATS_TEST_TMPDIR/units"
    printf '| containers | create | create --start-together | by hand, one start | goal |\n' >&3
    printf '| --- | --- | --- | --- | --- |\n' >&3
    for n in 1 5 10 20; do
        write_n "$n"
        t0=$(now)
        marvik create --config "$E2E_WORK/app.yaml" >/dev/null 2>&1 || fail "create of $n failed"
        without=$(elapsed "$t0" "$(now)")
        rm -rf "$saved" && mkdir -p "$saved" && cp "$E2E_QUADLET_ROOT"/*.container "$saved"/
        take_down "$n"

        t0=$(now)
        marvik create --start-together --config "$E2E_WORK/app.yaml" >/dev/null 2>&1 ||
            fail "create --start-together of $n failed"
        with=$(elapsed "$t0" "$(now)")
        take_down "$n"

        local f
        for f in "$saved"/*.container; do write_unit "${f##*/}" <"$f"; done
        mapfile -t units < <(services "$n")
        t0=$(now)
        systemctl_user daemon-reload
        systemctl_user start "${units[@]}"
        while [[ $(systemctl_user is-active "${units[@]}" | grep -cx active) -ne $n ]]; do
            sleep 0.05
        done
        hand=$(elapsed "$t0" "$(now)")
        take_down "$n"
        printf '| %d | %.2f s | %.2f s | %.2f s | %.2f s |\n' "$n" "$without" "$with" "$hand" \
            "$(echo "4 + 1.3 * $hand" | bc)" >&3
    done
}
