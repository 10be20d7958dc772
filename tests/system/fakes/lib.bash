# shellcheck shell=bash
# Shared by the fakes (podman, systemctl, lsof) and by the test helpers.
#
# State lives in plain files under $FAKE_STATE:
#   calls.log            one line per call: program and arguments, each quoted with printf %q
#   calls.fd0            line N: what the standard input of call N was (readlink of fd 0)
#   calls.stdin.N        the bytes read from standard input by call N (only calls that read it)
#   pods/ containers/ images/ secrets/ logins/ ports/   one file per object, name encoded
#   services/            one file per unit the fake manager has loaded, content active|inactive
#   members/             per pod service, the container services that its start brings up
#   seeded/              units the test declared to exist whatever the unit files say
#   fail/N/              fault rules: key, status, stream, output, optional times
#   hold/KEY/            hold rules: key, limit; reached.N and go.N per held call N
#   hold.errors          one line per held call that was never released
#
# Object names become file names with '%' -> %25, '/' -> %2F, a leading '.' -> %2E,
# and the empty name -> '%', so every text maps to exactly one file.

fake_enc() {
    local s=$1
    s=${s//%/%25}
    s=${s//\//%2F}
    [[ $s == .* ]] && s="%2E${s:1}"
    [[ -z $s ]] && s=%
    printf '%s' "$s"
}

fake_dec() {
    local s=$1
    [[ $s == % ]] && return 0
    s=${s//%2F//}
    s=${s//%2E/.}
    s=${s//%25/%}
    printf '%s' "$s"
}

# One record line in the call log format: every word quoted with %q.
fake_quote_line() {
    local line="" q a
    for a in "$@"; do
        printf -v q '%q' "$a"
        line+="${line:+ }$q"
    done
    printf '%s\n' "$line"
}

# The id that real podman would print: 64 hex digits, stable per name.
fake_id() {
    printf '%s' "$1" | sha256sum | cut -c1-64
}
