#!/usr/bin/env bats
# What the document says is what the container gets: awkward env values (as
# environment and as labels), a command with quotes and escapes, a volume path
# and quoted podman options reach the running container byte for byte, in
# systemd mode and with --withoutSystemd alike.

load helpers
load marvik_helpers

# Writes the document (from the tables below) and compares what the running
# container holds with it. Values: env values, each one a table row; the
# command: pairs of the word as written in the document and the argument that
# the program must receive.
# shellcheck disable=SC2016 # python source, not shell
VALUES_PY='
import json, sys

VALUES = [
    "it'"'"'s fine", "50%d off", "${HOME}/bin", "$$ two", "C:\\temp\\new", "'"'"'x'"'"' %%",
    "\"double\" quotes", "both '"'"' and \"", "back\\slash\\", "\\", "%", "%%", "%n%", "$HOME", "$",
    "$1", "${X", "$$", "  lead", "trail  ", "  both  ", "# hash", "; semi", ";", "a=b=c", "=",
    "grüße ñ 日本 😀", "tab\there", "\x0bvt\x0cff", "\u00a0nbsp\u00a0", "\u2003em", "", "plain",
    "a\\nb", "$(id)", "`id`", "*", "~", "\\x25", "é\\u00e9", "\x1b[0mctl\x7f", "\u0081\u009f",
    "a\\", "\"", "'"'"'", "'"'"''"'"'", "\"\"", "0080", "-12",
]
WORDS = [
    ("\"it'"'"'s fine\"", "it'"'"'s fine"), ("'"'"'50%d off'"'"'", "50%d off"),
    ("'"'"'${HOME}/bin'"'"'", "${HOME}/bin"), ("$HOME", "$HOME"), ("${HOME}", "${HOME}"), ("$$", "$$"),
    ("'"'"'$$ two'"'"'", "$$ two"), ("\"C:\\\\temp\\\\new\"", "C:\\temp\\new"), ("%%", "%%"), ("%", "%"),
    ("\\x25d", "%d"), ("\\x24HOME", "$HOME"), ("\"'"'"'x'"'"' %%\"", "'"'"'x'"'"' %%"),
    ("'"'"'  lead'"'"'", "  lead"), ("'"'"'trail  '"'"'", "trail  "), ("'"'"'#'"'"'", "#"), (";x", ";x"),
    ("=", "="), ("a=b", "a=b"), ("grüße", "grüße"), ("'"'"'日本 😀'"'"'", "日本 😀"),
    ("'"'"'a\\tb'"'"'", "a\tb"), ("'"'"'a\"b'"'"'", "a\"b"), ("\"a'"'"'b\"", "a'"'"'b"),
    ("a'"'"'b c'"'"'d", "ab cd"), ("\\s", " "), ("'"'"'a\\\\'"'"'", "a\\"), ("é\\u00e9", "éé"),
    ("'"'"'\u00a0'"'"'", "\u00a0"), ("x\u00a0y", "x"), ("", "y"),
]
PREFIX = ["sh", "-c", "sleep 1000; :", "sh"]

def name(i):
    return "V%02d" % i

def doc(path, image, volume):
    command = "sh -c '"'"'sleep 1000; :'"'"' sh " + " ".join(w for w, _ in WORDS if w)
    env = "".join("      %s: %s\n" % (name(i), json.dumps(v, ensure_ascii=False)) for i, v in enumerate(VALUES))
    text = ("containers:\n  vals:\n    image: %s\n    serviceArgs: %s\n"
            "    podmanArgs: \"--userns=\\\"keep-id\\\" --label '"'"'PA=a b'"'"'\"\n"
            "    volumes: [%s]\n    env:\n%s") % (image, json.dumps(command, ensure_ascii=False),
                                                  json.dumps(volume + ":/data", ensure_ascii=False), env)
    open(path, "w", encoding="utf-8").write(text)

def check(environ, labels, cmdline):
    env = dict(x.split(b"=", 1) for x in open(environ, "rb").read().split(b"\0") if x)
    labels = json.load(open(labels, encoding="utf-8"))
    argv = open(cmdline, "rb").read().split(b"\0")[:-1]
    bad = []
    for i, v in enumerate(VALUES):
        if env.get(name(i).encode()) != v.encode():
            bad.append("env %s: want %r, got %r" % (name(i), v, env.get(name(i).encode())))
        if labels.get(name(i)) != v:
            bad.append("label %s: want %r, got %r" % (name(i), v, labels.get(name(i))))
    want = [w.encode() for w in PREFIX + [a for _, a in WORDS]]
    if argv != want:
        bad.append("arguments: want %r, got %r" % (want, argv))
    print("\n".join(bad))
    return not bad

if sys.argv[1] == "doc":
    doc(*sys.argv[2:])
else:
    sys.exit(0 if check(*sys.argv[2:]) else 1)
'

values_py() { /usr/bin/python3 -c "$VALUES_PY" "$@"; }

# The document in E2E_WORK/values.yaml; the volume's folder holds a file "f".
values_doc() {
    local volume="$E2E_WORK/vol 50%d \$HOME \${HOME} it's"
    as_user mkdir -p "$volume"
    echo vol-file | user_file "$volume/f"
    values_py doc "$E2E_WORK/values.yaml" "$E2E_IMAGE" "$volume"
    chown "$E2E_UID:$E2E_GID" "$E2E_WORK/values.yaml"
}

# Compares the running container "vals" with the document.
assert_values_arrived() {
    in_container vals cat /proc/1/environ >"$BATS_TEST_TMPDIR/environ"
    in_container vals cat /proc/1/cmdline >"$BATS_TEST_TMPDIR/cmdline"
    container_field vals '{{json .Config.Labels}}' >"$BATS_TEST_TMPDIR/labels"
    run values_py check "$BATS_TEST_TMPDIR/environ" "$BATS_TEST_TMPDIR/labels" "$BATS_TEST_TMPDIR/cmdline"
    assert_success
    run in_container vals cat /data/f
    assert_output vol-file
    # --userns="keep-id": the process runs as the account's uid.
    run in_container vals id -u
    assert_output "$E2E_UID"
}

@test "values: env, labels, arguments and a volume path arrive exactly through a unit" {
    values_doc
    run marvik create --config "$E2E_WORK/values.yaml"
    assert_success
    validate_units
    wait_active vals.service
    assert_values_arrived
}

@test "values: env, labels, arguments, a volume path and quoted options arrive exactly without systemd" {
    values_doc
    run marvik --withoutSystemd create --config "$E2E_WORK/values.yaml"
    assert_success
    assert_values_arrived
    run container_field vals '{{index .Config.Labels "PA"}}'
    assert_output 'a b'
}

@test "values: a shell command with quotes runs the same in both modes" {
    local mode
    for mode in "" --withoutSystemd; do
        e2e_reset
        cat >"$E2E_WORK/sh.yaml" <<EOF
containers:
  shq:
    image: $E2E_IMAGE
    serviceArgs: sh -c 'echo "hi \$0 \$HOME" > /tmp/x; sleep 1000'
EOF
        # shellcheck disable=SC2086 # no word at all for systemd mode
        run marvik $mode create --config "$E2E_WORK/sh.yaml"
        assert_success
        [[ -n $mode ]] || wait_active shq.service
        run in_container shq cat /tmp/x
        assert_output "hi sh /root"
    done
}

@test "values: an unbalanced quote is refused in both modes before anything runs" {
    cat >"$E2E_WORK/bad.yaml" <<EOF
containers:
  bad:
    image: $E2E_IMAGE
    serviceArgs: sh -c 'echo hi
EOF
    local mode
    for mode in "" --withoutSystemd; do
        # shellcheck disable=SC2086 # no word at all for systemd mode
        run marvik $mode create --config "$E2E_WORK/bad.yaml"
        assert_failure 1
        assert_output --partial "Container bad: the value of serviceArgs has an unbalanced quote"
        assert_equal "$(unit_files)" ""
        run podman_user container exists bad
        assert_failure
    done
}
