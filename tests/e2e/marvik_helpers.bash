# shellcheck shell=bash
# Helpers for the bats files that drive marvik itself; load after helpers:
#
#   load helpers
#   load marvik_helpers
#
#   marvik_tty NAME=VALUE... -- ARGS...
#                         marvik ARGS as the account on a pseudo-terminal; each
#                         secret prompt "🔒 Enter NAME (Input hidden): " is
#                         answered with VALUE (typed once the terminal's echo is
#                         off, ended with Enter). Prints the terminal transcript
#                         (CR LF turned into LF) and returns marvik's status. A
#                         prompt for a name not given, or a run longer than
#                         MARVIK_TTY_TIMEOUT (180 s), ends marvik and returns 98.
#   assert_unit_text PATH   the file at PATH holds exactly the text on stdin
#   container_field NAME GO-TEMPLATE   podman inspect of a container
#   pod_field NAME GO-TEMPLATE         podman pod inspect of a pod
#   in_container NAME CMD...           podman exec as the account
#   container_env NAME VAR...          the variables' values inside the container,
#                                      one a line (the image has no printenv)
#   unit_files           every file below /etc/containers/systemd, one a line
#   assert_not_served PORT   nothing answers on 127.0.0.1:PORT
#   marvik_setup             e2e_setup plus cidfile_dropin: the setup of these files
#
# The Quadlet generator comes from Podman 5, whose generated services leave
# removing %t/%N.cid and %t/%N.pod-id to `podman rm --cidfile` and
# `podman pod rm --pod-id-file`; Podman before 4.4 keeps the files, so a service
# stopped once would never start again ("container id file exists"). On such
# Podman, cidfile_dropin removes leftovers at setup (every service is stopped
# then) and gives every user service an ExecStopPost that removes them.

# The typing side of a terminal session. Values are typed only once the program
# has switched the echo off, so a value that shows up in the transcript was
# echoed by the program's own doing.
# shellcheck disable=SC2016 # python source, not shell
MARVIK_TTY_PY='
import os, pty, select, signal, sys, termios, time

args = sys.argv[1:]
sep = args.index("--")
answers = {}
for pair in args[:sep]:
    name, value = pair.split("=", 1)
    answers[name] = value
cmd = args[sep + 1:]
timeout = float(os.environ.get("MARVIK_TTY_TIMEOUT", "180"))

pid, fd = pty.fork()
if pid == 0:
    os.execv(cmd[0], cmd)

PROMPT = "\U0001F512 Enter ".encode()
END = " (Input hidden): ".encode()
buf = b""
scanned = 0
verdict = None
deadline = time.monotonic() + timeout

def echo_off(wait):
    # tcgetattr on the master reports the terminal side that the program reads.
    limit = time.monotonic() + wait
    while time.monotonic() < limit:
        if not termios.tcgetattr(fd)[3] & termios.ECHO:
            return True
        time.sleep(0.02)
    return False

while True:
    if time.monotonic() > deadline:
        verdict = "marvik_tty: no end within %d s" % timeout
        break
    ready, _, _ = select.select([fd], [], [], 0.5)
    if not ready:
        continue
    try:
        data = os.read(fd, 4096)
    except OSError:
        data = b""
    if not data:
        break
    buf += data
    while True:
        start = buf.find(PROMPT, scanned)
        if start < 0:
            break
        end = buf.find(END, start)
        if end < 0:
            break
        scanned = end + len(END)
        name = buf[start + len(PROMPT):end].decode("utf-8", "replace")
        if name not in answers:
            verdict = "marvik_tty: unexpected prompt for %r" % name
            break
        if not echo_off(5):
            sys.stderr.write("marvik_tty: echo still on at the prompt for %r\n" % name)
        os.write(fd, answers.pop(name).encode() + b"\r")
    if verdict:
        break

if verdict:
    os.kill(pid, signal.SIGKILL)
# Drain what is left after the program ended.
while True:
    try:
        ready, _, _ = select.select([fd], [], [], 0.2)
        data = os.read(fd, 4096) if ready else b""
    except OSError:
        data = b""
    if not data:
        break
    buf += data
_, status = os.waitpid(pid, 0)
sys.stdout.buffer.write(buf.replace(b"\r\n", b"\n"))
sys.stdout.flush()
if verdict:
    sys.stderr.write(verdict + "\n")
    sys.exit(98)
sys.exit(os.waitstatus_to_exitcode(status))
'

marvik_tty() {
    local answers=()
    while [[ $# -gt 0 && "$1" != -- ]]; do
        answers+=("$1")
        shift
    done
    if [[ $# -eq 0 ]]; then
        echo "marvik_tty: NAME=VALUE... -- ARGS..." >&2
        return 2
    fi
    shift
    if [[ ! -x /usr/bin/python3 ]]; then
        echo "marvik_tty needs /usr/bin/python3 for the pseudo-terminal" >&2
        return 1
    fi
    if [[ ! -x "$MARVIK_BIN" ]]; then
        echo "marvik binary not found at ${E2E_MARVIK_SOURCE:-$MARVIK_BIN}" >&2
        return 1
    fi
    as_user env MARVIK_TTY_TIMEOUT="${MARVIK_TTY_TIMEOUT:-180}" \
        /usr/bin/python3 -c "$MARVIK_TTY_PY" "${answers[@]}" -- "$MARVIK_BIN" "$@" </dev/null
}

assert_unit_text() {
    local path="$1" diffs
    [[ -f "$path" ]] || fail "no unit file at $path"
    if ! diffs="$(diff -u --label expected --label "$path" - "$path")"; then
        fail "unit file differs from what is expected:"$'\n'"$diffs"
    fi
}

container_field() { podman_user container inspect --format "$2" "$1"; }

pod_field() { podman_user pod inspect --format "$2" "$1"; }

in_container() {
    local name="$1"
    shift
    podman_user exec "$name" "$@"
}

container_env() {
    local name="$1" var script=''
    shift
    for var in "$@"; do
        [[ "$var" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]] || fail "container_env: bad variable name $var"
        script+="printf '%s\\n' \"\$$var\";"
    done
    podman_user exec "$name" sh -c "$script"
}

unit_files() { find /etc/containers/systemd -type f | sort; }

assert_not_served() {
    if curl -fsS --max-time 2 "http://127.0.0.1:$1/" >/dev/null 2>&1; then
        fail "something still answers on 127.0.0.1:$1"
    fi
}

cidfile_dropin() {
    local version dropin="$E2E_RUNTIME_DIR/systemd/user/service.d/20-cidfile.conf"
    if [[ -e "$dropin" ]]; then
        rm -f "$E2E_RUNTIME_DIR"/*.cid "$E2E_RUNTIME_DIR"/*.pod-id
        return 0
    fi
    version="$(podman_user version --format '{{.Client.Version}}')"
    if [[ "$version" =~ ^([0-9]+)\.([0-9]+) ]] &&
        ((BASH_REMATCH[1] > 4 || (BASH_REMATCH[1] == 4 && BASH_REMATCH[2] >= 4))); then
        return 0
    fi
    [[ -d "${dropin%/*}" ]] || install -d -o "$E2E_UID" -g "$E2E_GID" -m 0755 "${dropin%/*}"
    printf '[Service]\nExecStopPost=-/bin/rm -f %%t/%%N.cid %%t/%%N.pod-id\n' >"$dropin"
    chmod 0644 "$dropin"
    rm -f "$E2E_RUNTIME_DIR"/*.cid "$E2E_RUNTIME_DIR"/*.pod-id
    daemon_reload
}

marvik_setup() {
    e2e_setup
    cidfile_dropin
}

setup() { marvik_setup; }
