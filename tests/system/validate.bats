#!/usr/bin/env bats
# validate: every finding of a document, one line each, as
# FILE:LINE:COLUMN: error|warning|note: message; exit 1 on an error. The
# documents are the fixtures that the schema tier also judges (good/ and bad/);
# findings/ holds what the schema cannot see.

load helpers
load workflow_helpers

# The ends of the findings about words that a unit leaves out and about a pod
# member's own network.
DROPPED="is not carried into its unit (systemd mode takes only --userns= and --network=)"
POD_DROPPED="is not carried into its unit (systemd mode takes only --userns= and --network=; with --withoutSystemd, podman pod create gets every word)"
LEAVES="takes it out of the network of pod"
BOTH_MODES="whose ports then do not reach it (in both modes)"
DIRECT_ONLY="whose ports then do not reach it (with --withoutSystemd; its unit leaves the option out)"

@test "validate: every fixture document gives exactly its findings and exit status, nothing runs" {
    cp -r "$REPO_ROOT/tests/fixtures/documents/." "$WORK/"
    chown -R "$MARVIK_UID:$MARVIK_GID" "$WORK"
    # file | exit status | output lines, joined by ";;"
    local -a cases=(
        "good/anchors.yaml|0|"
        "good/empty.yaml|0|good/empty.yaml:1:1: warning: the document has no containers: create stops with \"Config file has no 'containers' mapping of container names to settings\""
        "good/full.yaml|0|good/full.yaml:3:7: note: init command, not run: mkdir -p /srv/data;;good/full.yaml:9:9: warning: pod.args word '--label=team=web' of pod shop $POD_DROPPED;;good/full.yaml:16:17: warning: podmanArgs option '--network=slirp4netns' of container web $LEAVES shop, $BOTH_MODES"
        "good/health.yaml|0|"
        "good/minimal.yaml|0|"
        "bad/env-list.yaml|1|bad/env-list.yaml:4:10: error: Invalid value at containers.web.env in config file: expected a mapping, found a list"
        "bad/env-value-mapping.yaml|1|bad/env-value-mapping.yaml:5:10: error: Invalid value at containers.web.env.A in config file: expected a text, found a mapping"
        "bad/health-duration.yaml|1|bad/health-duration.yaml:6:17: error: Invalid value at containers.web.health.interval in config file: it is not a duration as podman writes one (30s, 1m, 1m30s, 500ms): \"30\""
        "bad/health-no-cmd.yaml|1|bad/health-no-cmd.yaml:5:7: error: Invalid value at containers.web.health in config file: it has no cmd: a health check needs its command"
        "bad/health-retries.yaml|1|bad/health-retries.yaml:6:16: error: Invalid value at containers.web.health.retries in config file: it is not a whole number of at least 1: \"0\""
        "bad/health-unknown-key.yaml|1|bad/health-unknown-key.yaml:6:7: error: unknown key 'retry'"
        "bad/image-list.yaml|1|bad/image-list.yaml:3:12: error: Invalid value at containers.web.image in config file: expected a text, found a list"
        "bad/init-commands-text.yaml|1|bad/init-commands-text.yaml:1:1: warning: the document has no containers: create stops with \"Config file has no 'containers' mapping of container names to settings\";;bad/init-commands-text.yaml:2:13: error: Invalid value at init.commands in config file: expected a list, found a text"
        "bad/name-dash.yaml|1|bad/name-dash.yaml:2:3: error: Invalid container name \"-web\": $NAME_RULE"
        "bad/name-slash.yaml|1|bad/name-slash.yaml:2:3: error: Invalid container name \"web/x\": $NAME_RULE"
        "bad/pod-text.yaml|1|bad/pod-text.yaml:1:6: error: Invalid value at pod in config file: expected a mapping, found a text"
        "bad/ports-text.yaml|1|bad/ports-text.yaml:4:12: error: Invalid value at containers.web.ports in config file: expected a list, found a text"
        "bad/secrets-text.yaml|1|bad/secrets-text.yaml:4:14: error: Invalid value at containers.web.secrets in config file: expected a list, found a text"
        "bad/top-list.yaml|1|bad/top-list.yaml:1:1: error: the top level of the document must be a mapping"
        "bad/unknown-container-key.yaml|1|bad/unknown-container-key.yaml:2:3: warning: container web has no image and would be skipped;;bad/unknown-container-key.yaml:3:5: error: unknown key 'imgae' (did you mean 'image'?)"
        "bad/unknown-pod-key.yaml|1|bad/unknown-pod-key.yaml:3:3: error: unknown key 'port' (did you mean 'ports'?)"
        "bad/unknown-top-key.yaml|1|bad/unknown-top-key.yaml:1:1: error: unknown key 'contaners' (did you mean 'containers'?);;bad/unknown-top-key.yaml:1:1: warning: the document has no containers: create stops with \"Config file has no 'containers' mapping of container names to settings\""
        "bad/volumes-text.yaml|1|bad/volumes-text.yaml:4:14: error: Invalid value at containers.web.volumes in config file: expected a list, found a text"
        "findings/alias-cycle.yaml|1|findings/alias-cycle.yaml:2:8: error: alias *all refers to a node that contains it"
        "findings/bad-image.yaml|1|findings/bad-image.yaml:3:12: error: Invalid image \"--privileged\" of container web: it must not begin with \"-\""
        "findings/duplicate-key.yaml|1|findings/duplicate-key.yaml:4:3: error: mapping key \"web\" already defined at line 2"
        "findings/host-ports.yaml|0|findings/host-ports.yaml:7:12: warning: host port 8080 of container api is also published by container web"
        "findings/malformed.yaml|1|findings/malformed.yaml:3:1: error: did not find expected ',' or ']'"
        "findings/nul.yaml|1|findings/nul.yaml:5:12: error: Invalid value at containers.web.env.NUL in config file: it contains a NUL byte"
        "findings/braced-vars.yaml|0|"
        "findings/deep.yaml|1|findings/deep.yaml:4:74: error: the document nests deeper than 64 levels"
        "findings/pod-args.yaml|1|findings/pod-args.yaml:3:9: error: Pod shop: the value of args has an unbalanced quote"
        "findings/pod-network.yaml|0|findings/pod-network.yaml:3:9: warning: pod.args word '-l' (2 times) of pod shop $POD_DROPPED;;findings/pod-network.yaml:3:9: warning: pod.args word 'tier=web' of pod shop $POD_DROPPED;;findings/pod-network.yaml:3:9: warning: pod.args word 'team=a' of pod shop $POD_DROPPED;;findings/pod-network.yaml:8:17: warning: podmanArgs word '--network=host' of container web $DROPPED;;findings/pod-network.yaml:8:17: warning: podmanArgs option '--network=host' (2 times) of container web $LEAVES shop, $BOTH_MODES;;findings/pod-network.yaml:11:17: warning: podmanArgs word '--net' of container api $DROPPED;;findings/pod-network.yaml:11:17: warning: podmanArgs word 'bridge' of container api $DROPPED;;findings/pod-network.yaml:11:17: warning: podmanArgs option '--net bridge' of container api $LEAVES shop, $DIRECT_ONLY"
        "findings/pod-unit-value.yaml|1|findings/pod-unit-value.yaml:2:3: error: Pod shop: the value of ports starts or ends with white space or ends with a backslash, which a unit file line cannot hold"
        "findings/quotes-and-placeholders.yaml|1|findings/quotes-and-placeholders.yaml:3:5: warning: init.vars.image is never used: no container holds {image}, nor the value of a variable that is used;;findings/quotes-and-placeholders.yaml:4:5: warning: init.vars.region is never used: no container holds {region}, nor the value of a variable that is used;;findings/quotes-and-placeholders.yaml:7:12: error: placeholder {imagee} is not declared in init.vars;;findings/quotes-and-placeholders.yaml:8:18: error: containers.web.serviceArgs has an unbalanced quote;;findings/quotes-and-placeholders.yaml:9:17: error: containers.web.podmanArgs has an unbalanced quote"
        "findings/repeated-placeholder.yaml|1|findings/repeated-placeholder.yaml:4:18: error: placeholder {x} is not declared in init.vars (3 times);;findings/repeated-placeholder.yaml:4:18: error: placeholder {y} is not declared in init.vars"
        "findings/two-documents.yaml|1|findings/two-documents.yaml:4:1: error: the file holds more than one YAML document; create reads only the first"
        "findings/unit-values.yaml|1|findings/unit-values.yaml:2:3: error: Container web: the value of env.GREETING contains a line break, which a unit file line cannot hold"
        "findings/var-cycle.yaml|1|findings/var-cycle.yaml:3:5: error: init.vars a and b refer to each other in a cycle: a -> b -> a"
        "findings/var-breaks-yaml.yaml|1|findings/var-breaks-yaml.yaml:7:1: error: after substitution of init.vars: did not find expected ',' or ']'"
        "findings/var-order.yaml|1|findings/var-order.yaml:7:12: error: placeholder {version} is left as written: a value holds it, and init.vars.version is declared before that value's variable (a value takes only variables declared after its own)"
        "findings/warnings.yaml|0|findings/warnings.yaml:3:7: note: init command, not run: touch ran;;findings/warnings.yaml:10:17: warning: podmanArgs word '--memory=1g' of container web is not carried into its unit (systemd mode takes only --userns= and --network=);;findings/warnings.yaml:10:17: warning: podmanArgs option '--network=host' of container web takes it out of the network of pod shop, whose ports then do not reach it (in both modes);;findings/warnings.yaml:11:12: warning: ports of container web are not used: it is a member of pod shop, whose pod.ports publish the ports;;findings/warnings.yaml:12:3: warning: container worker has no image and would be skipped"
    )
    local -A seen=()
    local row file status want
    for row in "${cases[@]}"; do
        split_row "$row" file status want
        seen[$file]=1
        run_marvik_split validate --config "$file"
        if [[ $status == 0 ]]; then assert_success; else assert_failure "$status"; fi
        assert_output "$(cell_lines "$want")"
        assert_equal "$stderr" ""
    done
    # Every fixture has its row.
    local f
    for f in "$WORK"/{good,bad,findings}/*.yaml; do
        [[ -n ${seen[${f#"$WORK"/}]:-} ]] || fail "no row for $f"
    done
    assert_file_not_exists "$WORK/ran"
    assert_calls
}

@test "validate: what it tells of pod.args and of a member's own network is what create does in each mode" {
    # The table above holds the fixture's findings; here create carries it out.
    cp "$REPO_ROOT/tests/fixtures/documents/findings/pod-network.yaml" "$WORK/app.yaml"
    chown "$MARVIK_UID:$MARVIK_GID" "$WORK/app.yaml"
    pod_folder_prepare shop
    fake_image img:1

    # systemd mode: of pod.args the pod unit has --userns= and --network=
    # alone, and of the members' network options only web's first
    # --network=host reaches a unit.
    run_marvik create --config app.yaml
    assert_success
    assert_file_text "$QUADLET_ROOT/shop/shop.pod" <<'EOF'
[Pod]
PodName=shop
PublishPort=8080:80
UserNS=keep-id
Network=shopnet

[Install]
WantedBy=default.target
EOF
    # container | its Network= lines
    local -a units=("web|Network=host" "api|" "worker|")
    local row name want
    for row in "${units[@]}"; do
        split_row "$row" name want
        assert_equal "$name: $(grep '^Network=' "$QUADLET_ROOT/shop/$name.container")" "$name: $want"
    done

    # Direct mode: podman pod create gets every word of pod.args, and podman
    # run every word of podmanArgs, after the member's --pod=.
    run_marvik --withoutSystemd create --config app.yaml
    assert_success
    assert_call "$(call_line podman pod create --name shop --replace -p 8080:80 --userns=keep-id --network=shopnet -l tier=web -l team=a)"
    # container | the words of its run from --pod= to --restart=
    local -a runs=("web|--pod=shop --network=host --network=host" "api|--pod=shop --net bridge" "worker|--pod=shop --userns=keep-id")
    for row in "${runs[@]}"; do
        split_row "$row" name want
        assert_equal "$name: $(fake_container_args "$name" | grep -o -- '--pod=.* --restart=' | sed 's/ --restart=$//')" "$name: $want"
    done
}

@test "validate: root may run it, a missing file or --config is an error, placeholders count after substitution" {
    cp "$REPO_ROOT/tests/fixtures/documents/findings/warnings.yaml" "$WORK/app.yaml"
    run_marvik_root validate --config app.yaml
    assert_success
    assert_line --index 0 "app.yaml:3:7: note: init command, not run: touch ran"
    assert_file_not_exists "$WORK/ran"

    # Breadth is bounded as depth is: the 200,001st node (the value of K99996) stops the reading.
    { printf 'containers:\n  web:\n    image: img:1\n    env: {'
      printf 'K%d: v, ' {1..100000}
      printf '}\n'; } > "$WORK/wide.yaml"
    run_marvik validate --config wide.yaml
    assert_failure 1
    assert_output "wide.yaml:4:1088858: error: the document has more than 200000 nodes"

    # A word that repeats is told once, with its count.
    printf 'containers:\n  web:\n    image: img:1\n    podmanArgs: "-v /a:/a -v /b:/b --memory=1g"\n' > "$WORK/words.yaml"
    run_marvik validate --config words.yaml
    assert_success
    local dropped="is not carried into its unit (systemd mode takes only --userns= and --network=)"
    assert_output "words.yaml:4:17: warning: podmanArgs word '-v' (2 times) of container web $dropped
words.yaml:4:17: warning: podmanArgs word '/a:/a' of container web $dropped
words.yaml:4:17: warning: podmanArgs word '/b:/b' of container web $dropped
words.yaml:4:17: warning: podmanArgs word '--memory=1g' of container web $dropped"

    # So is a host port published again: one finding per port and owner.
    printf 'containers:\n  web:\n    image: img:1\n    ports: ["8080:80", "8081:81", "8080:80", "8081:81/udp", "8080:80", "8081:81"]\n  api:\n    image: img:1\n    ports: ["8080:80"]\n' > "$WORK/ports.yaml"
    run_marvik validate --config ports.yaml
    assert_success
    assert_output "ports.yaml:4:12: warning: host port 8080 of container web is also published by container web (2 times)
ports.yaml:4:12: warning: host port 8081 of container web is also published by container web
ports.yaml:7:12: warning: host port 8080 of container api is also published by container web"

    run_marvik validate --config missing.yaml
    assert_failure 1
    assert_output "missing.yaml:1:1: error: open missing.yaml: no such file or directory"
    run_marvik validate
    assert_failure 1
    assert_out <<<"TS [ERROR]: --config flag is required to specify the configuration file"

    # A substituted name that breaks the rule, and a value that breaks the document.
    printf 'init:\n  vars:\n    n: "-x"\ncontainers:\n  "{n}":\n    image: a\n' | write_config
    run_marvik validate --config app.yaml
    assert_failure 1
    assert_output "app.yaml:5:3: error: Invalid container name \"-x\": $NAME_RULE"
    printf 'init:\n  vars:\n    v: "[x"\ncontainers:\n  web:\n    image: {v}\n' | write_config
    run_marvik validate --config app.yaml
    assert_failure 1
    assert_output --regexp '^app.yaml:[0-9]+:[0-9]+: error: after substitution of init.vars: .+$'
    assert_calls
}
