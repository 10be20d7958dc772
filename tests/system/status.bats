#!/usr/bin/env bats
# status: the host against the document with the stateful fakes. Each kind of
# drift shows on its row with exit status 2, a host in sync gives 0, what
# cannot be read gives 1; the JSON report meets its schema; status changes
# nothing and starts the same few children for any number of containers.

load helpers
load workflow_helpers

setup_file() {
    # shellcheck source=tests/lib/apt.sh
    source "$BATS_TEST_DIRNAME/../lib/apt.sh"
    apt_ensure python3-jsonschema || return 1
    /usr/bin/python3 -c 'import jsonschema' || return 1
}

SCHEMA=$REPO_ROOT/schema/marvik-status-report.schema.json
LIMIT=120

# as_marvik ARGS...: the binary as the account under a timeout.
as_marvik() { as_account timeout "$LIMIT" "$MARVIK_BIN" "$@" </dev/null; }

# run_status ARGS...: marvik ARGS status --config app.yaml; standard output in
# $output and $lines, standard error in $stderr.
run_status() {
    run --separate-stderr as_marvik "$@" status --config app.yaml
    _mask_run
}

# json_check: $output is a report that meets the schema.
json_check() {
    printf '%s' "$output" >"$TEST_DIR/report.json"
    local out
    out=$(/usr/bin/python3 "$REPO_ROOT/tests/schema/check.py" "$SCHEMA" --valid "$TEST_DIR/report.json") ||
        fail "the report does not meet the schema: $out"
}

# json_drift NAME: the drift words of the row NAME in the report in $output.
json_drift() {
    printf '%s' "$output" | /usr/bin/python3 -c '
import json, sys
rows = [r for r in json.load(sys.stdin)["rows"] if r["name"] == sys.argv[1]]
print(" ".join(rows[0]["drift"]) if rows else "no row")' "$1"
}

# json_field EXPRESSION: a Python expression over the report r, printed.
json_field() {
    printf '%s' "$output" | /usr/bin/python3 -c '
import json, sys
r = json.load(sys.stdin)
print(eval(sys.argv[1]))' "$1"
}

POD_DOCUMENT='pod:
  name: shop
containers:
  web:
    image: img:1
    env:
      GREETING: hi
  db:
    image: img:1'

# A host on which create has just run the pod document, with services that
# run their containers as Quadlet's do.
created_pod() {
    find "$QUADLET_USERS" -mindepth 1 -delete
    find "$FAKE_STATE" -mindepth 1 -delete
    pod_folder_prepare shop
    fake_image img:1
    touch "$FAKE_STATE/services-run-containers"
    printf '%s\n' "$POD_DOCUMENT" | write_config
    local out
    out=$(as_marvik create --config app.yaml 2>&1) || fail "create failed: $out"
    rm -f "$FAKE_STATE/calls.log"
}

# Changes made to the host after create, one per drift case.
change_none() { :; }
change_unit_edited() { echo '# by hand' >>"$QUADLET_ROOT/shop/web.container"; }
change_unit_missing() { rm "$QUADLET_ROOT/shop/web.container"; }
change_reload_pending() {
    # Read by the manager with another text, then put back by hand.
    local unit=$QUADLET_ROOT/shop/db.container
    cp "$unit" "$TEST_DIR/db.container"
    echo '# by hand' >>"$unit"
    as_account systemctl --user daemon-reload
    cat "$TEST_DIR/db.container" >"$unit"
}
change_service_failed() { printf failed >"$FAKE_STATE/services/$(fake_enc db.service)"; }
change_container_stopped() {
    printf '\nstate=exited\nexit=137\nfinished=2024-05-01T11:00:00Z' >>"$FAKE_STATE/containers/$(fake_enc web)"
}
change_container_removed() { rm "$FAKE_STATE/containers/$(fake_enc db)"; }
change_tag_moved() { _seed imageids img:1 "$(fake_id moved)"; }
change_pod_removed() { rm "$FAKE_STATE/pods/$(fake_enc shop)"; }
change_check_unhealthy() {
    _seed health db unhealthy
    _seed health-output db "curl: (7) Failed to connect"
}
change_check_starting() { _seed health web starting; }
change_check_healthy() { _seed health web healthy; }
change_extra_unit() {
    echo '[Container]' >"$QUADLET_ROOT/other.container"
    echo '[Pod]' >"$QUADLET_ROOT/shop/spare.pod"
}

@test "status, systemd mode: each drift on its row with exit 2, in sync with 0" {
    local since='since [0-9-]+ [0-9:]+ UTC'
    # case | row | its drift (JSON) | the row's cells after the marker and name | exit | its health (JSON)
    local -a cases=(
        "none|web||same +active \(running\) +running $since +none +current|0|none"
        "unit_edited|web|unit reload|differs, reload pending +active \(running\) +running $since +none +current|2|none"
        "unit_missing|web|unit reload|missing, reload pending +active \(running\) +running $since +none +current|2|none"
        "reload_pending|db|reload|same, reload pending +active \(running\) +running $since +none +current|2|none"
        "service_failed|db|service|same +failed \(exit-code\) +running $since +none +current|2|none"
        "container_stopped|web|container|same +active \(running\) +exited \(137\) since 2024-05-01 11:00:00 UTC +none +current|2|none"
        "container_removed|db|container|same +active \(running\) +missing +- +-|2|None"
        "tag_moved|web|image|same +active \(running\) +running $since +none +newer image available locally|2|none"
        "pod_removed|shop|pod|same +active \(running\) +missing +- +-|2|None"
        "check_unhealthy|db|health|same +active \(running\) +running $since +unhealthy +current|2|unhealthy"
        "check_starting|web||same +active \(running\) +running $since +starting +current|0|starting"
        "check_healthy|web||same +active \(running\) +running $since +healthy +current|0|healthy"
        "extra_unit|db||same +active \(running\) +running $since +none +current|0|none"
    )
    local c name row drift cells want health marked
    for c in "${cases[@]}"; do
        split_row "$c" name row drift cells want health
        created_pod
        "change_$name"
        run_status
        # shellcheck disable=SC2154 # stderr is set by run
        [[ $status -eq $want ]] || fail "$name: exit $status, expected $want: $output $stderr"
        assert_equal "$stderr" ""
        if [[ -n $drift ]]; then marked='\*'; else marked=' '; fi
        assert_line --regexp "^$marked  $row +$cells\$"
        # Only the row of the case is marked (a moved tag marks both containers).
        marked=$(printf '%s\n' "$output" | grep -c '^\*' || true)
        if [[ $name == tag_moved ]]; then
            assert_equal "$name: $marked" "$name: 2"
        elif [[ -n $drift ]]; then
            assert_equal "$name: $marked" "$name: 1"
        else
            assert_equal "$name: $marked" "$name: 0"
            assert_line "In sync with app.yaml"
        fi

        run_status --output json
        json_check
        assert_equal "$name: $(json_drift "$row")" "$name: $drift"
        assert_equal "$name: $(json_field 'r["in_sync"]')" "$name: $([[ -n $drift ]] && echo False || echo True)"
        assert_equal "$name: $(json_field '[x["container"] and x["container"]["health"] for x in r["rows"] if x["name"] == "'"$row"'"][0]')" "$name: $health"
    done
}

@test "status, systemd mode: the diff of an edited unit and the units another document may own" {
    created_pod
    change_unit_edited
    change_extra_unit
    run_status
    assert_failure 2
    assert_output --partial "
--- $QUADLET_ROOT/shop/web.container
+++ $QUADLET_ROOT/shop/web.container (document)
@@ -10,4 +10,3 @@
 
 [Install]
 WantedBy=default.target
-# by hand

Not in this document (another document may own them):
  $QUADLET_ROOT/other.container
  $QUADLET_ROOT/shop/spare.pod

1 of 3 differ from app.yaml (marked *)"
    run_status --output json
    json_check
    assert_equal "$(json_field 'r["not_in_document"]')" "['$QUADLET_ROOT/other.container', '$QUADLET_ROOT/shop/spare.pod']"
    assert_equal "$(json_field '[x["unit"]["state"] for x in r["rows"]]')" "['same', 'differs', 'same']"
    assert_equal "$(json_field 'r["rows"][1]["unit"]["diff"].splitlines()[-1]')" "-# by hand"
}


@test "status, direct mode: the image, environment, ports and volumes a container runs with" {
    fake_image img:1 img:2
    write_config <<'EOF2'
containers:
  web:
    image: img:1
    ports: ["8080:80"]
    volumes: ["/srv/web:/data"]
    env:
      GREETING: one
      OLD: x
EOF2
    as_marvik --withoutSystemd create --config app.yaml >/dev/null 2>&1 || fail "create failed"
    rm -f "$FAKE_STATE/calls.log"
    run_status --withoutSystemd
    assert_success
    assert_line --regexp '^   web   running since [0-9-]+ [0-9:]+ UTC  none    current  same$'
    assert_line "In sync with app.yaml"
    assert_calls "$(call_line podman container inspect web)" "$(call_line podman image inspect img:1)"

    # The document changes under the running container.
    write_config <<'EOF2'
containers:
  web:
    image: img:2
    ports: ["8080:80", "8443:443"]
    volumes: ["/srv/web:/data"]
    env:
      GREETING: two
EOF2
    run_status --withoutSystemd
    assert_failure 2
    assert_line --regexp '^\*  web   running since [0-9-]+ [0-9:]+ UTC  none    current  differs$'
    assert_output --partial "
web: image: runs with 'img:1', the document has 'img:2'
web: environment GREETING: runs with 'one', the document has 'two'
web: environment OLD: runs with 'x', not in the document
web: ports 8443:443/tcp: missing, the document has '8443:443/tcp'

1 of 1 differ from app.yaml (marked *)"
    run_status --withoutSystemd --output json
    json_check
    assert_equal "$(json_field 'r["mode"], r["rows"][0]["drift"], r["rows"][0]["unit"]')" "('direct', ['config'], None)"
    assert_equal "$(json_field '[(d["field"], d["key"], d["expected"], d["actual"]) for d in r["rows"][0]["config"]["differences"]]')" \
        "[('image', '', 'img:2', 'img:1'), ('environment', 'GREETING', 'two', 'one'), ('environment', 'OLD', None, 'x'), ('ports', '8443:443/tcp', '8443:443/tcp', None)]"

    # A retagged image, and a container that is gone.
    write_config <<'EOF2'
containers:
  web:
    image: img:1
    ports: ["8080:80"]
    volumes: ["/srv/web:/data"]
    env:
      GREETING: one
      OLD: x
  db:
    image: img:2
EOF2
    _seed imageids img:1 "$(fake_id moved)"
    run_status --withoutSystemd
    assert_failure 2
    assert_line --regexp '^\*  web   running since [0-9-]+ [0-9:]+ UTC  none    newer image available locally  same$'
    assert_line --regexp '^\*  db    missing +- +- +-$'

    # A check that fails is drift of its own.
    _seed health web unhealthy
    _seed health-output web "wget: server returned error: HTTP/1.1 500"
    run_status --withoutSystemd
    assert_failure 2
    assert_line --regexp '^\*  web   running since [0-9-]+ [0-9:]+ UTC  unhealthy  newer image available locally  same$'
    run_status --withoutSystemd --output json
    json_check
    assert_equal "$(json_field 'r["rows"][0]["drift"], r["rows"][0]["container"]["health"], r["rows"][1]["container"]["health"]')" \
        "(['health', 'image'], 'unhealthy', None)"
}

@test "status refuses a document that create refuses, with the same lines, and reads nothing" {
    quadlet_root_prepare
    local -a documents=(
        $'containers:\n  web:\n    image: [img:1]'
        $'pod:\n  name: a/b\ncontainers:\n  web:\n    image: img:1'
        $'init:\n  vars:\n    x: "a: ["\ncontainers:\n  web:\n    image: {x}'
        $'containers:\n  web:\n    image: img:1\n    serviceArgs: "\'unbalanced"'
        'a: ['
    )
    local d mode created
    for d in "${documents[@]}"; do
        for mode in "" --withoutSystemd; do
            printf '%s\n' "$d" | write_config
            run --separate-stderr as_marvik $mode create --config app.yaml
            _mask_run
            assert_failure 1
            created=$stderr
            rm -f "$FAKE_STATE/calls.log"
            run_status $mode
            assert_failure 1
            assert_equal "$output" ""
            assert_equal "$stderr" "$created"
            assert_calls
        done
    done
}

@test "status exits 1 when the user manager or podman cannot be read" {
    printf '%s\n' "$POD_DOCUMENT" | write_config
    # key | the error line
    local -a cases=(
        "systemctl --user show|TS [ERROR]: Failed to read the services from the user manager: Failed to connect to bus: No medium found"
        "podman container inspect|TS [ERROR]: Failed to inspect the containers: Error: database is locked"
        "podman image inspect|TS [ERROR]: Failed to inspect the images: Error: database is locked"
        "podman pod inspect|TS [ERROR]: Failed to inspect the pod: Error: database is locked"
    )
    local c key line
    for c in "${cases[@]}"; do
        split_row "$c" key line
        rm -rf "$FAKE_STATE/fail"
        if [[ $key == systemctl* ]]; then
            fake_no_bus
        else
            fake_fail "$key" 125 "Error: database is locked"
        fi
        run_status
        assert_failure 1
        assert_equal "$output" ""
        # The user manager out of reach: what to do follows.
        if [[ $key == systemctl* ]]; then line+=$'\n'$(bus_hint); fi
        assert_equal "$stderr" "$line"
    done
    fake_remove podman
    rm -rf "$FAKE_STATE/fail"
    run_status --withoutSystemd
    assert_failure 1
    # shellcheck disable=SC2016 # the message names the variable
    assert_equal "$stderr" 'TS [ERROR]: Failed to run podman: exec: "podman": executable file not found in $PATH'
}

# Every unit file and every object of the fakes, with size and time; the
# call records aside.
host_snapshot() {
    {
        find "$QUADLET_USERS" -printf '%p %s %T@\n'
        find "$FAKE_STATE" -mindepth 1 ! -name 'calls.*' -printf '%p %s %T@\n'
    } | sort
}

@test "status changes nothing and starts one child per kind however many containers" {
    quadlet_root_prepare
    local n i doc units names
    for n in 1 30; do
        doc=$'pod:\n  name: many\ncontainers:'
        units=() names=()
        for ((i = 0; i < n; i++)); do
            doc+=$'\n'"  app$i:"$'\n'"    image: img:$((i % 3))"
            units+=("app$i.service")
            names+=("app$i")
        done
        printf '%s\n' "$doc" | write_config
        rm -f "$FAKE_STATE/calls.log"
        local before
        before=$(host_snapshot)
        run_status
        assert_failure 2
        local images=(img:0)
        ((n > 1)) && images+=(img:1 img:2)
        assert_calls \
            "$(call_line systemctl --user show -p Id,LoadState,ActiveState,SubState,Result,NRestarts,NeedDaemonReload,StateChangeTimestamp many-pod.service "${units[@]}")" \
            "$(call_line podman pod inspect many)" \
            "$(call_line podman container inspect "${names[@]}")" \
            "$(call_line podman image inspect "${images[@]}")"
        assert_equal "$(host_snapshot)" "$before"
    done
}

@test "status colours what differs on a terminal, unless NO_COLOR is set; it refuses root and wants --config" {
    created_pod
    change_service_failed
    run_account_pty -- timeout "$LIMIT" "$MARVIK_BIN" status --config app.yaml
    assert_equal "$status" 2
    assert_output --partial $'\e[31m*\e[0m  db'
    assert_output --partial $'\e[31mfailed (exit-code)\e[0m'
    # shellcheck disable=SC2034 # read by the helpers
    MARVIK_ENV=(NO_COLOR=1)
    run_account_pty -- timeout "$LIMIT" "$MARVIK_BIN" status --config app.yaml
    assert_equal "$status" 2
    refute_output --partial $'\e['
    assert_line --regexp '^\*  db +same +failed \(exit-code\)'
    # shellcheck disable=SC2034
    MARVIK_ENV=()

    run --separate-stderr as_root timeout "$LIMIT" "$MARVIK_BIN" status --config app.yaml
    _mask_run
    assert_failure 1
    assert_equal "$stderr" "TS [ERROR]: This script should not be run as root. Please use a non-priviliged user (such as containeruser)."
    run --separate-stderr as_marvik status
    _mask_run
    assert_failure 1
    assert_equal "$stderr" "TS [ERROR]: --config flag is required to specify the configuration file"
}
