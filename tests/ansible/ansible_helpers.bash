# shellcheck shell=bash
# Shared by the Ansible tier's bats files (load ansible_helpers, after
# ../e2e/helpers):
#
#   collection_stage     copy the collection and the results callback where
#                        every account can read them (setup_file)
#   ansible_env DIR      the settings of an ansible-playbook run, in ANSIBLE_ENV
#   field TASK PATH      a value of the last result of TASK in $RESULTS

# Far above any real playbook run, also on a loaded machine.
PLAY_TIMEOUT=${PLAY_TIMEOUT:-600}

collection_stage() {
    # The account cannot read a checkout in root's home: a copy in the run's folder.
    local dest="$E2E_TMP/ansible/collections/ansible_collections/marvik/marvik"
    rm -rf "$E2E_TMP/ansible"
    install -d -m 0755 "$dest"
    cp -r "$BATS_TEST_DIRNAME/../../contrib/ansible/." "$dest/"
    cp -r "$BATS_TEST_DIRNAME/callback_plugins" "$E2E_TMP/ansible/"
    chmod -R a+rX "$E2E_TMP/ansible"
    export ANSIBLE_TEST_DIR="$E2E_TMP/ansible"
}

# ansible_env DIR: in ANSIBLE_ENV, the settings of a run whose own folders
# are below DIR.
# shellcheck disable=SC2034 # read by the callers
ansible_env() {
    ANSIBLE_ENV=(ANSIBLE_COLLECTIONS_PATH="$ANSIBLE_TEST_DIR/collections"
        ANSIBLE_CALLBACK_PLUGINS="$ANSIBLE_TEST_DIR/callback_plugins" ANSIBLE_CALLBACKS_ENABLED=results
        MARVIK_TEST_RESULTS="$RESULTS" ANSIBLE_HOME="$1/.ansible" ANSIBLE_LOCAL_TEMP="$1/.ansible/tmp"
        ANSIBLE_REMOTE_TEMP="$1/.ansible/tmp" ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
        ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3)
}

# field TASK PATH: the value at PATH (dotted, list indexes as numbers) of the
# last result of TASK (a role's task by its own name) in $RESULTS; text as is,
# anything else as JSON. No value: status 1.
field() {
    python3 - "$RESULTS" "$1" "$2" <<'EOF'
import json, sys
result = None
for entry in json.load(open(sys.argv[1])):
    if entry['task'] == sys.argv[2] or entry['task'].endswith(' : ' + sys.argv[2]):
        result = entry['result']
if result is None:
    sys.exit('no task named %r' % sys.argv[2])
value = result
for key in filter(None, sys.argv[3].split('.')):
    try:
        value = value[int(key)] if isinstance(value, list) else value[key]
    except (KeyError, IndexError, ValueError, TypeError):
        sys.exit('no %s in the result of %r: %s' % (sys.argv[3], sys.argv[2], json.dumps(result)[:3000]))
print(value if isinstance(value, str) else json.dumps(value))
EOF
}
