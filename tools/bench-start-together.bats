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

# A main process that ends on SIGTERM: a plain sleep as PID 1 ignores it, and
# each stop would wait out podman's 10 seconds.
SERVICE="sh -c 'trap \"exit 0\" TERM; while :; do sleep 1; done'"

# Each way of starting gets names of its own (PREFIX1..PREFIXn): a container
# started again right after its namesake was removed sometimes fails on this
# stack, by hand as well as through marvik.
write_n() {
    local i
    {
        echo "containers:"
        for ((i = 1; i <= $2; i++)); do
            printf '  %s%d:\n    image: %s\n    serviceArgs: %s\n' "$1" "$i" "$E2E_IMAGE" "$SERVICE"
        done
    } >"$E2E_WORK/app.yaml"
}

names() { seq -f "$1%g" 1 "$2" | paste -sd, -; }
services() { seq -f "$1%g.service" 1 "$2"; }

take_down() {
    marvik delete container "$(names "$1" "$2")" >/dev/null 2>&1 || fail "delete failed"
}

@test "create: wall time with and without --start-together" {
    command -v bc >/dev/null || apt-get install -y --no-install-recommends bc >/dev/null
    local n t0 without with hand saved
    saved="$BATS_TEST_TMPDIR/units"
    printf '| containers | create | create --start-together | by hand, one start | goal |\n' >&3
    printf '| --- | --- | --- | --- | --- |\n' >&3
    for n in 1 5 10 20; do
        write_n "a$n-" "$n"
        t0=$(now)
        marvik create --config "$E2E_WORK/app.yaml" >"$BATS_TEST_TMPDIR/out" 2>&1 ||
            fail "create of $n failed: $(tail -n 5 "$BATS_TEST_TMPDIR/out")"
        without=$(elapsed "$t0" "$(now)")
        rm -rf "$saved" && mkdir -p "$saved" && cp "$E2E_QUADLET_ROOT"/*.container "$saved"/
        take_down "a$n-" "$n"
        write_n "t$n-" "$n"

        t0=$(now)
        marvik create --start-together --config "$E2E_WORK/app.yaml" >"$BATS_TEST_TMPDIR/out" 2>&1 ||
            fail "create --start-together of $n failed: $(tail -n 5 "$BATS_TEST_TMPDIR/out")"
        with=$(elapsed "$t0" "$(now)")
        take_down "t$n-" "$n"

        local f
        for f in "$saved"/*.container; do
            f=${f##*/}
            sed "s/\ba$n-\([0-9]\+\)\b/h$n-\1/g" "$saved/$f" | write_unit "h${f#a}"
        done
        mapfile -t units < <(services "h$n-" "$n")
        t0=$(now)
        systemctl_user daemon-reload
        systemctl_user start "${units[@]}"
        while [[ $(systemctl_user is-active "${units[@]}" | grep -cx active) -ne $n ]]; do
            (($(elapsed "$t0" "$(now)" | cut -d. -f1) < 120)) ||
                fail "the hand-started services are not all active: $(systemctl_user is-active "${units[@]}" | paste -sd ' ')"
            sleep 0.05
        done
        hand=$(elapsed "$t0" "$(now)")
        take_down "h$n-" "$n"
        printf '| %d | %.2f s | %.2f s | %.2f s | %.2f s |\n' "$n" "$without" "$with" "$hand" \
            "$(echo "4 + 1.3 * $hand" | bc)" >&3
    done
}
