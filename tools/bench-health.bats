#!/usr/bin/env bats
# Wall time of a first deploy and of a re-deploy of 1, 5, 10 and 20
# standalone containers whose health check passes after a start period of
# 2 s, with and without --start-together, beside the same units started by
# hand with one systemctl --user start and waited on with podman wait
# --condition=healthy. A benchmark, not a test: run it through
# tools/bench-health.sh; the table goes to standard output.

# The e2e helpers load their neighbours relative to the test folder.
BATS_TEST_DIRNAME="$(cd "$BATS_TEST_DIRNAME/../tests/e2e" && pwd)"
load "$BATS_TEST_DIRNAME/helpers"
load "$BATS_TEST_DIRNAME/marvik_helpers"

# Milliseconds on the clock, and as seconds with two places (the tree has no bc).
now() { echo $(($(date +%s%N) / 1000000)); }
seconds() {
    if [[ $1 == - ]]; then echo -; else printf '%d.%02d s' $(($1 / 1000)) $(($1 % 1000 / 10)); fi
}

# Ready 2 s after its start; ends on SIGTERM (a plain sleep as PID 1 ignores it).
SERVICE="sh -c 'trap \"exit 0\" TERM; sleep 2; touch /tmp/ready; while :; do sleep 1; done'"
HEALTH="{cmd: 'cat /tmp/ready', interval: 1s, startPeriod: 2s}"

# PREFIX1..PREFIXn, generation GEN: a new generation changes every unit, so
# that a run with it replaces them all. Each way of starting gets names of
# its own: a container started again right after its namesake was removed
# sometimes fails on this stack.
write_n() { # PREFIX N GEN
    local i
    {
        echo "containers:"
        for ((i = 1; i <= $2; i++)); do
            printf '  %s%d:\n    image: %s\n    serviceArgs: %s\n    env: {GEN: "%s"}\n    health: %s\n' \
                "$1" "$i" "$E2E_IMAGE" "$SERVICE" "$3" "$HEALTH"
        done
    } >"$E2E_WORK/app.yaml"
}

names() { seq -f "$1%g" 1 "$2" | paste -sd, -; }

take_down() {
    marvik delete container "$(names "$1" "$2")" >/dev/null 2>&1 || fail "delete failed"
}

# Prints the wall time of one marvik create (OPTIONS...) of the document.
timed_create() {
    local t0
    t0=$(now)
    marvik create "$@" --config "$E2E_WORK/app.yaml" >"$BATS_TEST_TMPDIR/out" 2>&1 ||
        fail "create $* failed: $(tail -n 5 "$BATS_TEST_TMPDIR/out")"
    echo $(($(now) - t0))
}

@test "health: wall time of first deploys and re-deploys, with and without --start-together" {
    local n first redeploy first_t redeploy_t hand goal met t0 saved f
    saved="$BATS_TEST_TMPDIR/units"
    printf '| containers | first deploy | re-deploy | first, --start-together | re-deploy, --start-together | by hand, one start | goal | met |\n' >&3
    printf '| --- | --- | --- | --- | --- | --- | --- | --- |\n' >&3
    # BENCH_SIZES: the container counts; BENCH_TOGETHER_ONLY=1 leaves out
    # the runs one by one (their columns say "-").
    for n in ${BENCH_SIZES:-1 5 10 20}; do
        write_n "a$n-" "$n" 1
        if [[ ${BENCH_TOGETHER_ONLY:-} == 1 ]]; then
            first=- redeploy=-
            timed_create --start-together >/dev/null
        else
            first=$(timed_create)
        fi
        rm -rf "$saved" && mkdir -p "$saved" && cp "$E2E_QUADLET_ROOT"/*.container "$saved"/
        write_n "a$n-" "$n" 2
        [[ ${BENCH_TOGETHER_ONLY:-} == 1 ]] || redeploy=$(timed_create)
        take_down "a$n-" "$n"

        write_n "t$n-" "$n" 1
        first_t=$(timed_create --start-together)
        write_n "t$n-" "$n" 2
        redeploy_t=$(timed_create --start-together)
        take_down "t$n-" "$n"

        for f in "$saved"/*.container; do
            f=${f##*/}
            sed "s/\ba$n-\([0-9]\+\)\b/h$n-\1/g" "$saved/$f" | write_unit "h${f#a}"
        done
        mapfile -t units < <(seq -f "h$n-%g.service" 1 "$n")
        mapfile -t containers < <(seq -f "h$n-%g" 1 "$n")
        t0=$(now)
        systemctl_user daemon-reload
        systemctl_user start "${units[@]}" || fail "the hand start of $n failed"
        as_user timeout 120 podman wait --condition=healthy "${containers[@]}" >/dev/null ||
            fail "the hand-started containers did not all turn healthy"
        hand=$(($(now) - t0))
        take_down "h$n-" "$n"

        # The settle window plus 1.3 times the hand-started time.
        goal=$((4000 + hand * 13 / 10))
        met=no
        ((first_t > goal || redeploy_t > goal)) || met=yes
        printf '| %d | %s | %s | %s | %s | %s | %s | %s |\n' "$n" "$(seconds "$first")" \
            "$(seconds "$redeploy")" "$(seconds "$first_t")" "$(seconds "$redeploy_t")" \
            "$(seconds "$hand")" "$(seconds "$goal")" "$met" >&3
    done
}
