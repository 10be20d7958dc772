#!/usr/bin/env bats
#
# The Debian package: its fields and files, lintian, the man pages, and
# dpkg -i / use / dpkg -r in an overlay copy of this host.

bats_require_minimum_version 1.5.0

load '/usr/lib/bats/bats-support/load'
load '/usr/lib/bats/bats-assert/load'
load '/usr/lib/bats/bats-file/load'
load '../lib/common'
load '../scripts/lib/sandbox'

# Every file the package installs, and nothing else.
PACKAGE_FILES=(
    /usr/bin/marvik
    /usr/share/bash-completion/completions/marvik
    /usr/share/doc/marvik/README.md
    /usr/share/doc/marvik/changelog.Debian.gz
    /usr/share/doc/marvik/copyright
    /usr/share/lintian/overrides/marvik
    /usr/share/man/man1/marvik.1.gz
    /usr/share/man/man5/marvik-config.5.gz
)

setup_file() {
    if [[ -z ${MARVIK_DEB:-} || -z ${MARVIK_VERSION:-} || $EUID -ne 0 ]]; then
        echo "package tests: run them as root through tests/package/run.sh" >&2
        return 1
    fi
    [[ -f $MARVIK_DEB ]] || { echo "package tests: no package $MARVIK_DEB" >&2; return 1; }
    # The package's tree, unpacked on the host for the checks that need no dpkg.
    export ROOT=$BATS_FILE_TMPDIR/root
    dpkg-deb -x "$MARVIK_DEB" "$ROOT"
}

teardown() {
    sandbox_stop
}

# Renders an unpacked man page as plain text; fails on any warning of man.
render_page() {
    local err
    err=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$ROOT$1" 2>&1 >/dev/null) || return 1
    [[ -z $err ]] || { echo "man warns about $1:" >&2; echo "$err" >&2; return 1; }
    MANWIDTH=80 man -E UTF-8 -l "$ROOT$1" 2>/dev/null | col -b
}

# dpkg_install: installs the package into the running sandbox.
dpkg_install() {
    sandbox_host cp "$MARVIK_DEB" "$SANDBOX_MERGED/tmp/marvik.deb"
    run sandbox_run dpkg -i /tmp/marvik.deb
    assert_success
}

# sandbox_installed: a fresh host copy with the package installed by dpkg.
sandbox_installed() {
    sandbox_start && dpkg_install
}

# Paths below /usr and /etc of the sandbox, one a line, sorted.
sandbox_tree() {
    sandbox_host find "$SANDBOX_MERGED/usr" "$SANDBOX_MERGED/etc" -xdev -printf '%p\n' | sort
}

@test "the package is named, described and filled as Debian expects" {
    assert_equal "$(basename "$MARVIK_DEB")" "marvik_${MARVIK_VERSION}_$(dpkg --print-architecture).deb"
    local c field want
    # field | value
    local -a cases=(
        "Package|marvik"
        "Version|$MARVIK_VERSION"
        "Architecture|$(dpkg --print-architecture)"
        "Section|admin"
        "Priority|optional"
        "Recommends|lsof"
    )
    for c in "${cases[@]}"; do
        split_row "$c" field want
        assert_equal "$field: $(dpkg-deb -f "$MARVIK_DEB" "$field")" "$field: $want"
    done
    local address='^[^<]+ <[^@>]+@[^>]+>$'
    [[ $(dpkg-deb -f "$MARVIK_DEB" Maintainer) =~ $address ]] ||
        fail "Maintainer is not 'name <address>': $(dpkg-deb -f "$MARVIK_DEB" Maintainer)"
    run dpkg-deb -f "$MARVIK_DEB" Description
    assert_line --index 0 "run containers as Quadlet services of rootless Podman"
    assert_line --partial " marvik reads one declarative YAML document"

    # Exactly these files, owned by root, with Debian's modes.
    run bash -c "dpkg-deb -c '$MARVIK_DEB' | awk '\$1 !~ /^d/ {print \$1, \$2, substr(\$6, 2)}' | sort"
    local expected=() f
    for f in "${PACKAGE_FILES[@]}"; do
        if [[ $f == /usr/bin/* ]]; then
            expected+=("-rwxr-xr-x root/root $f")
        else
            expected+=("-rw-r--r-- root/root $f")
        fi
    done
    assert_output "$(printf '%s\n' "${expected[@]}" | sort)"
    run bash -c "dpkg-deb -c '$MARVIK_DEB' | awk '\$1 ~ /^d/ && \$1 != \"drwxr-xr-x\"'"
    assert_output ""

    # The static release binary, stripped, answering with the packaged version.
    run ldd "$ROOT/usr/bin/marvik"
    assert_output --partial "not a dynamic executable"
    run "$ROOT/usr/bin/marvik" version
    assert_success
    assert_output "$MARVIK_VERSION"
    run readelf -S "$ROOT/usr/bin/marvik"
    refute_output --partial ".symtab"

    # gzip -9n: best compression (XFL 2), no file name (FLG 0), no time (MTIME 0).
    for f in /usr/share/man/man1/marvik.1.gz /usr/share/man/man5/marvik-config.5.gz \
        /usr/share/doc/marvik/changelog.Debian.gz; do
        assert_equal "$f: $(od -An -tx1 -j3 -N6 "$ROOT$f" | tr -d ' ')" "$f: 000000000002"
    done
    run bash -c "zcat '$ROOT/usr/share/doc/marvik/changelog.Debian.gz' | head -n1"
    assert_output "marvik ($MARVIK_VERSION) unstable; urgency=medium"
}

@test "lintian finds no error and no warning" {
    run lintian --fail-on error,warning "$MARVIK_DEB"
    echo "$output"
    assert_success
    refute_line --regexp '^[EW]: '
}

@test "marvik(1) is warning-free and documents every command and option the program has" {
    run render_page /usr/share/man/man1/marvik.1.gz
    assert_success
    local page=$output
    local -a words=()
    # The command tree as the program itself lists it.
    local help sub
    help=$("$ROOT/usr/bin/marvik" --help)
    mapfile -t -O ${#words[@]} words < <(sed -n '/^Subcommands:/,/^$/s/^  \([a-z]*\) .*/\1/p' <<<"$help")
    for sub in container pod; do words+=("delete $sub"); done
    for sub in "" create install; do
        # shellcheck disable=SC2086 # the command word
        mapfile -t -O ${#words[@]} words < <("$ROOT/usr/bin/marvik" $sub --help |
            grep -oE '^  (-h,)?--[A-Za-z-]+' | sed 's/^  //; s/^-h,//')
    done
    ((${#words[@]} > 12)) || fail "too few commands and options read from --help: ${words[*]}"
    local word
    for word in "${words[@]}" "EXIT STATUS" "FILES" "ENVIRONMENT" "EXAMPLES" \
        /etc/containers/systemd/users/UID /usr/bin/marvik "marvik-config(5)" "$MARVIK_VERSION"; do
        [[ $page == *"$word"* ]] || fail "marvik(1) does not mention '$word'"
    done
}

@test "marvik-config(5) is warning-free and names every key of the document" {
    run render_page /usr/share/man/man5/marvik-config.5.gz
    assert_success
    local page=$output key
    for key in init.commands init.vars pod.name pod.args pod.ports containers \
        containers.NAME.{image,serviceArgs,podmanArgs,env,secrets,volumes,cap_add,ports,replace,autoUpdate,health} \
        cmd interval timeout startPeriod retries; do
        [[ $page == *"$key ("* ]] || fail "marvik-config(5) does not describe the key $key"
    done
    [[ $page == *"{name}"* ]] || fail "marvik-config(5) does not explain the {name} placeholders"
    # The settings are filled in.
    refute_output --regexp '@[A-Za-z]+@'
}

@test "dpkg -i installs marvik, its man pages and its completion" {
    sandbox_installed
    # shellcheck disable=SC2016 # a dpkg-query format
    run sandbox_run dpkg-query -W -f '${Status} ${Version}' marvik
    assert_output "install ok installed $MARVIK_VERSION"
    run sandbox_run marvik version
    assert_success
    assert_output "$MARVIK_VERSION"
    run sandbox_run bash -c 'command -v marvik'
    assert_output /usr/bin/marvik
    run sandbox_run man -w marvik
    assert_success
    assert_output /usr/share/man/man1/marvik.1.gz
    run sandbox_run man -w 5 marvik-config
    assert_success
    assert_output /usr/share/man/man5/marvik-config.5.gz
    run sandbox_run bash -c 'man marvik | grep -c "run containers as Quadlet services"'
    assert_output 1
}

# complete LINE: the completions bash-completion offers when Tab is pressed at
# the end of LINE in the sandbox, one a line, sorted. The completion is loaded
# the way bash-completion loads it: found by the command's name.
complete_line() {
    # shellcheck disable=SC2016 # expanded by the inner bash
    sandbox_run --cwd /tmp/work bash -c '
        source /usr/share/bash-completion/bash_completion
        __load_completion marvik || { echo "no completion for marvik" >&2; exit 1; }
        COMP_LINE=$1
        COMP_POINT=${#COMP_LINE}
        # Words as bash splits them: at blanks, and "=" on its own.
        read -r -a COMP_WORDS <<<"${COMP_LINE//=/ = }"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        spec=$(complete -p marvik) || exit 1
        func=${spec#*-F }
        "${func%% *}" marvik "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort' complete "$1"
}

@test "bash completes the commands, their options and option values" {
    sandbox_installed
    sandbox_host mkdir -p "$SANDBOX_MERGED/tmp/work/conf.d"
    sandbox_host touch "$SANDBOX_MERGED/tmp/work/app.yaml" "$SANDBOX_MERGED/tmp/work/notes.txt"
    # line | completions, blank-separated, sorted
    local -a cases=(
        "marvik cr|create"
        "marvik |configs create delete help history install rollback status update validate version"
        "marvik status --|--config --help --lock-timeout --log-level --logfile --output --withoutSystemd"
        "marvik --|--help --lock-timeout --log-level --logfile --output --version --withoutSystemd"
        "marvik delete |container pod"
        "marvik --log-level debug delete |container pod"
        "marvik delete container |"
        "marvik delete pod we|"
        "marvik --log-level |debug error info"
        "marvik --log-level=de|debug"
        "marvik create --c|--config"
        "marvik create --config |app.yaml conf.d"
        "marvik --logfile |app.yaml conf.d notes.txt"
        "marvik install --|--help --lock-timeout --log-level --logfile --output --verify --withoutSystemd"
        "marvik version --|--help --lock-timeout --log-level --logfile --output --withoutSystemd"
        "marvik help de|delete"
        "marvik --output |json sarif text"
        "marvik --log-level info validate --config app.yaml --output |json sarif text"
        "marvik create --output |json text"
        "marvik --config validate status --output |json text"
        "marvik --output json delete |container pod"
        "marvik --lock-timeout 5 delete |container pod"
        "marvik create --w|--wait-timeout --withoutSystemd"
        "marvik create --wait-timeout |"
        "marvik create --wait-timeout 90 --output |json text"
    )
    local c line want
    for c in "${cases[@]}"; do
        line=${c%%|*} want=${c#*|}
        run complete_line "$line"
        assert_success
        assert_equal "'$line' -> ${lines[*]}" "'$line' -> $want"
    done
}

@test "dpkg -r removes every file the package installed" {
    sandbox_start
    local before after
    before=$(sandbox_tree)
    [[ $before == *"$SANDBOX_MERGED/usr/bin/dpkg"$'\n'* ]] || fail "cannot list the sandbox: $before"
    dpkg_install
    run sandbox_run dpkg -L marvik
    local f
    for f in "${PACKAGE_FILES[@]}"; do
        assert_line "$f"
        sandbox_host test -f "$SANDBOX_MERGED$f" || fail "$f is not installed"
    done

    run sandbox_run dpkg -r marvik
    assert_success
    # Not even configuration files remain in dpkg's records.
    run sandbox_run dpkg -s marvik
    assert_failure
    for f in "${PACKAGE_FILES[@]}"; do
        sandbox_host test ! -e "$SANDBOX_MERGED$f" || fail "$f is left after dpkg -r"
    done
    after=$(sandbox_tree)
    run diff <(echo "$before") <(echo "$after")
    assert_success
}
