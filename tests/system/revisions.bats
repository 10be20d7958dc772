#!/usr/bin/env bats
# Revisions: every create that changes something is recorded in the
# account's store under its deployment's name (the document's file name
# unless --name says otherwise), with what each container ran (unit or
# arguments, image and the ID it resolved to, mounted files' hashes, secret
# names, never values); history lists them from the store alone.

load helpers
load workflow_helpers

store() { printf '%s' "$WORK/state/marvik/deployments/${1:-app}.json"; }
# field EXPR [ARG] [DEPLOYMENT]: EXPR of r, the store with each revision whole
# (its index entry with its own file's content).
field() {
    python3 -c '
import json, sys
index = sys.argv[1]
folder = index[:-len(".json")] + ".revisions"
r = {"revisions": [dict(e, **json.load(open("%s/%d.json" % (folder, e["number"]))))
                   for e in json.load(open(index))["revisions"]]}
print(eval(sys.argv[2]))' "$(store "${3:-app}")" "$1"
}

@test "revisions: two creates give two revisions with what ran; an unchanged run records nothing" {
    quadlet_root_prepare
    fake_image img:1 img:2
    _seed imageids img:1 sha256-one
    _seed imageids img:2 sha256-two
    mkdir -p "$WORK/conf"
    echo v1 >"$WORK/conf/app.ini"
    chmod -R a+rX "$WORK/conf"
    printf 'containers:\n  web:\n    image: img:1\n    volumes: ["%s:/etc/app:ro", "data:/data"]\n    secrets: [s1]\n' \
        "$WORK/conf" | write_config
    printf 's1: hunter2-value\n' >"$WORK/secrets.yaml"
    chown "$MARVIK_UID" "$WORK/secrets.yaml"
    chmod 0600 "$WORK/secrets.yaml"
    run_marvik create --config app.yaml --secrets-file secrets.yaml
    assert_success
    assert_equal "$(stat -c %a "$WORK/state/marvik") $(stat -c %a "$(store)")" "700 600"
    assert_equal "$(field '[(x["number"], x["result"], x["mode"]) for x in r["revisions"]]')" "[(1, 'ok', 'systemd')]"
    assert_equal "$(field 'r["revisions"][0]["containers"][0]["image_id"]')" "$(cat "$FAKE_STATE/imageids/img:1")"
    assert_equal "$(field 'r["revisions"][0]["containers"][0]["secrets"]')" "['s1']"
    assert_equal "$(field '[m["path"] for m in r["revisions"][0]["containers"][0]["mounts"]]')" "['$WORK/conf']"
    assert_equal "$(field 'r["revisions"][0]["containers"][0]["unit"]')" "$(cat "$QUADLET_ROOT/web.container")"
    refute grep -rq hunter2-value "$WORK/state"

    # Nothing changed: no revision.
    run_marvik create --config app.yaml --keep-unchanged
    assert_success
    assert_equal "$(field 'len(r["revisions"])')" 1

    printf 'containers:\n  web:\n    image: img:2\n    volumes: ["%s:/etc/app:ro", "data:/data"]\n    secrets: [s1]\n' \
        "$WORK/conf" | write_config
    run_marvik create --config app.yaml --name shop
    assert_success
    assert_equal "$(field '[x["containers"][0]["image"] for x in r["revisions"]]' '' shop)" "['img:2']"
    # Another deployment's container is this run's now, and it says so.
    assert_line "TS [INFO]: Warning: container web was last deployed by deployment app (revision 1); this run of shop replaces it"
    run_marvik create --config app.yaml
    assert_success
    assert_equal "$(field '[x["number"] for x in r["revisions"]]')" "[1, 2]"
    [[ $(field 'r["revisions"][0]["containers"][0]["mounts"][0]["hash"]') == "$(field 'r["revisions"][1]["containers"][0]["mounts"][0]["hash"]')" ]]

    run_marvik history --config app.yaml
    assert_success
    assert_line --index 0 "REVISION  TIME                  RESULT       DOCUMENT      CHANGED"
    assert_line --index 1 --regexp '^1         [0-9T:Z-]{20}  ok           [0-9a-f]{12}  \+web$'
    assert_line --index 2 --regexp '^2         [0-9T:Z-]{20}  ok           [0-9a-f]{12}  web$'
    run_marvik_split history --name app --output json
    assert_success
    printf '%s' "$output" >"$TEST_DIR/history.json"
    /usr/bin/python3 "$REPO_ROOT/tests/schema/check.py" "$REPO_ROOT/schema/marvik-history-report.schema.json" \
        --valid "$TEST_DIR/history.json"
    assert_equal "$(python3 -c 'import json,sys; r=json.load(sys.stdin); print(r["command"], r["name"], [(x["number"], x["changed"]) for x in r["revisions"]])' <<<"$output")" \
        "history app [(1, ['+web']), (2, ['web'])]"
    # It reads only the store.
    rm -f "$FAKE_STATE/calls.log"
    run_marvik history --name app
    assert_success
    assert_equal "$(calls)" ""
}

@test "revisions: --history-max bounds the store; a damaged store is moved aside with a warning" {
    quadlet_root_prepare
    fake_image img:1 img:2
    local i
    for i in 1 2 3; do
        printf 'containers:\n  web:\n    image: img:%s\n' "$((i % 2 + 1))" | write_config
        run_marvik create --config app.yaml --history-max 2
        assert_success
    done
    assert_equal "$(field '[x["number"] for x in r["revisions"]]')" "[2, 3]"
    assert_equal "$(ls "$WORK/state/marvik/deployments/app.revisions")" "$(printf '2.json\n3.json')"

    echo '{not json' >"$(store)"
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    # A dry run tells, and leaves the damaged store where it is.
    run_marvik create --dry-run --config app.yaml
    assert_success
    assert_equal "$(cat "$(store)")" '{not json'
    run_marvik create --config app.yaml
    assert_success
    assert_line --regexp "^TS \[INFO\]: Warning: the revision store $(store) cannot be read \(not a revision store: .*\); it was moved to $(store).damaged and a new history begins$"
    assert_equal "$(cat "$(store).damaged")" '{not json'
    # The revisions it named went along; the new history has its own.
    assert_equal "$(ls "$WORK/state/marvik/deployments/app.revisions.damaged")" "$(printf '2.json\n3.json')"
    assert_equal "$(field '[x["number"] for x in r["revisions"]]')" "[1]"

    run_marvik history
    assert_failure 1
    assert_line "TS [ERROR]: history needs the deployment: --name NAME or --config FILE"
    run_marvik history --name nothing-yet
    assert_success
    assert_output "No revisions of nothing-yet yet"
}

@test "revisions: --prune removes what the last good revision had and the document dropped, after the new ones started" {
    quadlet_root_prepare
    fake_image img:1 img:2
    printf 'containers:\n  web:\n    image: img:1\n  db:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_success

    # Without --prune it is told, and stays.
    printf 'containers:\n  web:\n    image: img:2\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    assert_line "TS [INFO]: Left from revision 1 of app: container db; create --prune removes them"
    assert_equal "$(fake_service_state db.service)" active
    run_marvik_split status --config app.yaml
    assert_line "  $QUADLET_ROOT/db.container (left from revision 2 of app)"
    run_marvik_split status --config app.yaml --output json
    assert_equal "$(python3 -c 'import json,sys; print(json.load(sys.stdin)["left_over"])' <<<"$output")" \
        "{'$QUADLET_ROOT/db.container': 'left from revision 2 of app'}"

    run_marvik_split create --dry-run --prune --keep-unchanged --config app.yaml
    assert_success
    assert_line "Would remove container db, left from revision 2 of app (--prune)"
    assert_line "Would stop and disable db.service"
    assert_equal "$(fake_service_state db.service)" active

    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    rm -f "$FAKE_STATE/calls.log"
    run_marvik create --prune --config app.yaml
    assert_success
    assert_not_exist "$QUADLET_ROOT/db.container"
    assert_exist "$QUADLET_ROOT/web.container"
    assert_equal "$(fake_service_state web.service)" active
    # db goes only once web has been started and checked.
    local calls
    calls=$(calls systemctl)
    [[ $calls == *"start web.service"*"is-active web.service"*"stop db.service"* ]] ||
        fail "db was stopped before web ran: $calls"
    # Gone from the document and the host: nothing is left to tell.
    run_marvik create --keep-unchanged --config app.yaml
    assert_success
    refute_output --partial "Left from revision"
}

@test "revisions: a changed mounted file restarts only its container under --keep-unchanged" {
    quadlet_root_prepare
    fake_image img:1
    mkdir -p "$WORK/conf"
    echo v1 >"$WORK/conf/app.ini"
    echo same >"$WORK/other.ini"
    chmod -R a+rX "$WORK/conf" "$WORK/other.ini"
    printf 'containers:\n  web:\n    image: img:1\n    volumes: ["%s:/etc/app:ro"]\n  db:\n    image: img:1\n    volumes: ["%s:/etc/db.ini:ro"]\n' \
        "$WORK/conf" "$WORK/other.ini" | write_config
    run_marvik create --config app.yaml
    assert_success

    echo v2 >"$WORK/conf/app.ini"
    # status sees it before create acts on it.
    run_marvik_split status --config app.yaml
    assert_failure 2
    assert_line "web: mounted file changed since revision 1: $WORK/conf"
    refute_line --partial "db: mounted"
    run_marvik_split status --config app.yaml --output json
    assert_equal "$(python3 -c 'import json,sys; r=json.load(sys.stdin); print([(x["name"], "mounts" in x["drift"], x["mounts_changed"]) for x in r["rows"]], r["deployment"])' <<<"$output")" \
        "[('web', True, 'mounted file changed since revision 1: $WORK/conf'), ('db', False, None)] {'name': 'app', 'revision': 1, 'newest': 1, 'unfinished': False}"
    run_marvik create --keep-unchanged --config app.yaml
    assert_success
    assert_line "TS [INFO]: web has a mounted path that changed since revision 1: $WORK/conf: restarting it"
    assert_line "TS [INFO]: db unchanged, left running"
    refute_line --partial "web unchanged"
    # Recorded with the new content: the next run leaves both alone.
    run_marvik create --keep-unchanged --config app.yaml
    assert_success
    assert_line "TS [INFO]: web unchanged, left running"
}

@test "rollback: revision 1 comes back on its recorded image; a missing image stops it before any change" {
    quadlet_root_prepare
    fake_image img:1 img:2
    _seed imageids img:1 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    printf 'containers:\n  web:\n    image: img:2\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    local id=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef

    # The tag has moved since; the image ID it ran is gone from the host.
    cp "$QUADLET_ROOT/web.container" "$WORK/web.v2"
    run_marvik rollback --config app.yaml
    assert_failure 1
    assert_line "TS [ERROR]: Revision 1 ran container web on image img:1 ($id), which is no longer on this host; nothing was changed"
    cmp "$QUADLET_ROOT/web.container" "$WORK/web.v2"

    fake_image "$id"
    run_marvik_split rollback --config app.yaml --dry-run
    assert_success
    assert_line "-Image=img:2"
    assert_line "+Image=$id"
    cmp "$QUADLET_ROOT/web.container" "$WORK/web.v2"

    run_marvik rollback --name app --to 1
    assert_success
    assert_line "TS [INFO]: Rolling app back to revision 1 of $(field 'r["revisions"][0]["time"]')"
    grep -qx "Image=$id" "$QUADLET_ROOT/web.container"
    assert_equal "$(fake_service_state web.service)" active
    assert_equal "$(field '[(x["number"], x["result"], x["rollback_to"]) for x in r["revisions"]]')" \
        "[(1, 'ok', None), (2, 'ok', None), (3, 'ok', 1)]"
    run_marvik history --name app
    assert_line --index 3 --regexp '^3         [0-9T:Z-]{20}  ok           [0-9a-f]{12}  rollback to 1: web$'
    run_marvik_split history --name app --output json
    printf '%s' "$output" >"$TEST_DIR/history.json"
    /usr/bin/python3 "$REPO_ROOT/tests/schema/check.py" "$REPO_ROOT/schema/marvik-history-report.schema.json" \
        --valid "$TEST_DIR/history.json"
    assert_equal "$(python3 -c 'import json,sys; print([x["rollback_to"] for x in json.load(sys.stdin)["revisions"]])' <<<"$output")" \
        "[None, None, 1]"
    assert_not_exist "$WORK/state/marvik/rollback-app.yaml"

    run_marvik rollback --name app --to 9
    assert_failure 1
    assert_line "TS [ERROR]: Deployment app has no revision 9 (it keeps 1 to 3)"
    run_marvik --withoutSystemd rollback --name app --to 1
    assert_failure 1
    assert_line "TS [ERROR]: Revision 1 of app ran in systemd mode; roll it back without --withoutSystemd"
}

# start_held KEY ARGS...: marvik ARGS in the background, until it waits at
# the call KEY (fake_hold); HELD_DIR is then that hold's folder.
start_held() {
    local key=$1
    shift
    fake_hold "$key"
    HELD_DIR=$(fake_hold_dir "$key")
    marvik "$@" >"$TEST_DIR/killed.out" 2>&1 &
    HELD_WRAPPER=$!
    wait_until 60 "the run to reach $key" compgen -G "$HELD_DIR/reached.*"
}

# kill_held: SIGKILL to the run (its pid from the lock it holds), then the
# held call let go.
kill_held() {
    local reached
    kill -9 "$(sed -n 's/^pid \([0-9]*\) .*/\1/p' "/run/user/$MARVIK_UID/marvik.lock")"
    wait "$HELD_WRAPPER" || true
    reached=$(compgen -G "$HELD_DIR/reached.*")
    touch "$HELD_DIR/go.${reached##*.}"
    rm -rf "$FAKE_STATE/hold"
}

@test "revisions: a run killed with SIGKILL between its stop and its start is undone by the next create --rollback" {
    quadlet_root_prepare
    fake_image img:1 img:2
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml
    assert_success
    local v1
    v1=$(cat "$QUADLET_ROOT/web.container")

    printf 'containers:\n  web:\n    image: img:2\n' | write_config
    start_held "systemctl --user start web.service" create --config app.yaml --rollback
    # The old service is down, the new unit written, the intent in the store.
    assert_equal "$(fake_service_state web.service)" inactive
    [[ $(cat "$QUADLET_ROOT/web.container") != "$v1" ]] || fail "the new unit was not written"
    assert_exist "$WORK/state/marvik/runs/app.json"
    kill_held

    run_marvik status --config app.yaml
    assert_line --regexp '^TS \[INFO\]: Warning: the run of app that began at [0-9T:Z-]{20} \(pid [0-9]+\) ended before it finished; create --rollback or marvik rollback undoes it first$'
    run_marvik_split status --config app.yaml --output json
    assert_equal "$(python3 -c 'import json,sys; print(json.load(sys.stdin)["deployment"]["unfinished"])' <<<"$output")" True
    # A dry run leaves it for the real one.
    run_marvik create --config app.yaml --dry-run
    assert_success
    assert_exist "$WORK/state/marvik/runs/app.json"

    # The previous document again, with --rollback: the undo comes first, and
    # then there is nothing left to change.
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik create --config app.yaml --rollback --keep-unchanged
    assert_success
    assert_line --regexp '^TS \[INFO\]: Undoing first what the run of app that began at .* ended before it finished changed$'
    assert_line "TS [INFO]: Rolled back container web: its previous unit is back and web.service is active"
    assert_line "TS [INFO]: web unchanged, left running"
    assert_equal "$(cat "$QUADLET_ROOT/web.container")" "$v1"
    assert_equal "$(fake_service_state web.service)" active
    assert_not_exist "$WORK/state/marvik/runs/app.json"
    run_marvik status --config app.yaml
    refute_output --partial "ended before it finished"
}

@test "revisions, direct: a run killed after it set a container aside is undone by marvik rollback" {
    local id=0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
    fake_image img:1 img:2 "$id"
    _seed imageids img:1 "$id"
    printf 'containers:\n  web:\n    image: img:1\n' | write_config
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    printf 'containers:\n  web:\n    image: img:2\n' | write_config
    start_held "podman run" --withoutSystemd create --config app.yaml --rollback
    fake_exists containers web.marvik-previous || fail "web was not set aside"
    # marvik's children end with it: the new container never comes.
    kill_held

    run_marvik --withoutSystemd rollback --config app.yaml --to 1
    assert_success
    assert_line --regexp '^TS \[INFO\]: Undoing first what the run of app .* changed$'
    assert_line "TS [INFO]: Rolled back container web: the previous container is back and running"
    refute fake_exists containers web.marvik-previous
    assert_not_exist "$WORK/state/marvik/runs/app.json"
}
