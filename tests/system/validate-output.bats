#!/usr/bin/env bats
# validate --output json|sarif: one document on standard output that fits its
# schema, with the findings of the text lines and the rule of each; the text
# lines keep each finding on one line whatever the document's values hold.

# shellcheck disable=SC2154 # stderr and raw_output come from run_marvik_split
load helpers
load workflow_helpers

JSON_SCHEMA=$REPO_ROOT/schema/marvik-validate-report.schema.json
SARIF_SCHEMA=$REPO_ROOT/schema/sarif-2.1.0-subset.schema.json

# report_is SCHEMA PATH=VALUE...: standard output is one document that fits
# SCHEMA (a SARIF log's rule indexes name their rules too), and each PATH
# holds VALUE (as JSON; PATH may take every item of a list with [*]).
report_is() {
    local schema=$1 paths=() want got
    shift
    for want in "$@"; do paths+=("${want%%=*}"); done
    got=$(python3 "$REPO_ROOT/tests/lib/report.py" "$schema" - "${paths[@]}" <<<"$output") ||
        fail "standard output is not one document that fits ${schema##*/}: $output"
    assert_equal "$got" "$(printf '%s\n' "$@")"
}

# finding_lines: the findings of the JSON report or SARIF log on standard
# output as validate's text lines write them (the file as the URI has it).
finding_lines() {
    python3 -c 'import json, sys
d = json.load(sys.stdin)
if "runs" in d:
    for r in d["runs"][0]["results"]:
        p = r["locations"][0]["physicalLocation"]
        print("%s:%d:%d: %s: %s" % (p["artifactLocation"]["uri"], p["region"]["startLine"],
                                    p["region"]["startColumn"], r["level"], r["message"]["text"]))
else:
    for f in d["findings"]:
        print("%s:%d:%d: %s: %s" % (f["file"], f["line"], f["column"], f["severity"], f["message"]))
' <<<"$output"
}

# json_list A,B,...: ["A","B",...]; [] for none.
json_list() {
    if [[ -z $1 ]]; then echo '[]'; else echo "[\"${1//,/\",\"}\"]"; fi
}

# check_rows FORMAT SCHEMA ROW...: for each "file|exit status|PATH=VALUE;;..."
# row, validate --output FORMAT ends with that status, says nothing on
# standard error, and its standard output is one document that fits SCHEMA
# and holds each PATH=VALUE.
check_rows() {
    local format=$1 schema=$2 row file want cell fields
    shift 2
    for row in "$@"; do
        split_row "$row" file want cell
        run_marvik_split --output "$format" validate --config "$file"
        assert_equal "$status" "$want"
        assert_equal "$stderr" ""
        mapfile -t fields < <(cell_lines "$cell")
        report_is "$schema" "${fields[@]}"
        assert_equal "${raw_output:0:1}" "{"
    done
}

@test "validate: json and sarif hold the text's findings with their rules, and end as the text does" {
    cp -r "$REPO_ROOT/tests/fixtures/documents/." "$WORK/"
    chown -R "$MARVIK_UID:$MARVIK_GID" "$WORK"
    # file | the rule of each finding, in the order of the text lines
    local -a cases=(
        "good/anchors.yaml|"
        "good/empty.yaml|no-containers"
        "good/full.yaml|init-command,dropped-pod-arg,member-network"
        "good/health.yaml|"
        "good/minimal.yaml|"
        "bad/env-list.yaml|wrong-kind"
        "bad/env-value-mapping.yaml|wrong-kind"
        "bad/health-duration.yaml|health-value"
        "bad/health-no-cmd.yaml|health-value"
        "bad/health-retries.yaml|health-value"
        "bad/health-unknown-key.yaml|unknown-key"
        "bad/image-list.yaml|wrong-kind"
        "bad/init-commands-text.yaml|no-containers,wrong-kind"
        "bad/name-dash.yaml|bad-name"
        "bad/name-slash.yaml|bad-name"
        "bad/pod-text.yaml|wrong-kind"
        "bad/ports-text.yaml|wrong-kind"
        "bad/secrets-text.yaml|wrong-kind"
        "bad/top-list.yaml|wrong-kind"
        "bad/unknown-container-key.yaml|no-image,unknown-key"
        "bad/unknown-pod-key.yaml|unknown-key"
        "bad/unknown-top-key.yaml|unknown-key,no-containers"
        "bad/volumes-text.yaml|wrong-kind"
        "findings/alias-cycle.yaml|alias-cycle"
        "findings/bad-image.yaml|bad-image"
        "findings/braced-vars.yaml|"
        "findings/deep.yaml|too-deep"
        "findings/duplicate-key.yaml|duplicate-key"
        "findings/host-ports.yaml|duplicate-port"
        "findings/malformed.yaml|yaml-syntax"
        "findings/nul.yaml|nul-byte"
        "findings/pod-args.yaml|args-syntax"
        "findings/pod-network.yaml|dropped-pod-arg,dropped-pod-arg,dropped-pod-arg,dropped-arg,member-network,dropped-arg,dropped-arg,member-network"
        "findings/pod-unit-value.yaml|unit-value"
        "findings/quotes-and-placeholders.yaml|unused-var,unused-var,undeclared-var,args-syntax,args-syntax"
        "findings/repeated-placeholder.yaml|undeclared-var,undeclared-var"
        "findings/two-documents.yaml|multiple-documents"
        "findings/unit-values.yaml|unit-value"
        "findings/var-breaks-yaml.yaml|var-breaks-yaml"
        "findings/var-cycle.yaml|var-cycle"
        "findings/var-order.yaml|var-order"
        "findings/warnings.yaml|init-command,dropped-arg,member-network,unused-ports,no-image"
        "missing.yaml|unreadable-file"
    )
    local -A seen=()
    local row file rules text want result
    for row in "${cases[@]}"; do
        split_row "$row" file rules
        seen[$file]=1
        run_marvik_split validate --config "$file"
        local text_status=$status
        text=$output
        result='"ok"'
        [[ $text_status == 0 ]] || result='"failed"'

        run_marvik_split --output json validate --config "$file"
        assert_equal "$status:$stderr" "$text_status:"
        report_is "$JSON_SCHEMA" command='"validate"' file="\"$file\"" result="$result" \
            "findings[*].rule=$(json_list "$rules")"
        assert_equal "$(finding_lines)" "$text"

        run_marvik_split validate --config "$file" --output sarif
        assert_equal "$status:$stderr" "$text_status:"
        report_is "$SARIF_SCHEMA" "runs[0].results[*].ruleId=$(json_list "$rules")"
        assert_equal "$(finding_lines)" "$text"
    done
    local f
    for f in "$WORK"/{good,bad,findings}/*.yaml; do
        [[ -n ${seen[${f#"$WORK"/}]:-} ]] || fail "no row for $f"
    done
    assert_calls
}

@test "validate --output json: each field of a finding, and nothing but the report on standard output" {
    cp -r "$REPO_ROOT/tests/fixtures/documents/." "$WORK/"
    # A name that spells the member which holds the findings.
    cp "$WORK/findings/var-cycle.yaml" "$WORK/\"findings\": \"items\""
    chown -R "$MARVIK_UID:$MARVIK_GID" "$WORK"
    # file | exit status | PATH=VALUE, joined by ";;"
    local -a cases=(
        'good/minimal.yaml|0|format_version="1.0";;command="validate";;file="good/minimal.yaml";;result="ok";;findings=[]'
        "bad/unknown-pod-key.yaml|1|result=\"failed\";;findings[0].file=\"bad/unknown-pod-key.yaml\";;findings[0].line=3;;findings[0].column=3;;findings[0].severity=\"error\";;findings[0].rule=\"unknown-key\";;findings[0].message=\"unknown key 'port' (did you mean 'ports'?)\";;findings[1]=<absent>"
        'findings/warnings.yaml|0|result="ok";;findings[*].severity=["note","warning","warning","warning","warning"];;findings[0].message="init command, not run: touch ran"'
        'findings/unit-values.yaml|1|findings[0].message="Container web: the value of env.GREETING contains a line break, which a unit file line cannot hold"'
        'missing.yaml|1|result="failed";;findings[0].line=1;;findings[0].column=1;;findings[0].rule="unreadable-file";;findings[0].message="open missing.yaml: no such file or directory"'
        '"findings": "items"|1|file="\"findings\": \"items\"";;findings[0].file="\"findings\": \"items\"";;findings[0].rule="var-cycle";;findings[1]=<absent>'
    )
    check_rows json "$JSON_SCHEMA" "${cases[@]}"

    # Without --config nothing is validated: the error line goes to standard
    # error, standard output stays empty for the reader of the report.
    local format
    for format in json sarif; do
        run_marvik_split --output "$format" validate
        assert_failure 1
        assert_equal "$output" ""
        assert_equal "$stderr" "TS [ERROR]: --config flag is required to specify the configuration file"
    done
    assert_file_not_exists "$WORK/ran"
}

@test "validate --output sarif: the tool, its rules, each result's rule, level and region" {
    cp -r "$REPO_ROOT/tests/fixtures/documents/." "$WORK/"
    cp "$WORK/findings/var-cycle.yaml" "$WORK/my app%.yaml"
    chown -R "$MARVIK_UID:$MARVIK_GID" "$WORK"
    # "-x" begins at byte 36, at UTF-16 code unit 33: ü is one unit, U+1F600 two.
    printf 'containers: {"\xc3\xbc\xf0\x9f\x98\x80": {image: a}, "-x": {}}\n' | write_config wide.yaml
    run_marvik version
    local version=$output
    local at='runs[0].results[0].locations[0].physicalLocation'
    # file | exit status | PATH=VALUE, joined by ";;"
    local -a cases=(
        "good/minimal.yaml|0|version=\"2.1.0\";;\$schema=\"https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/sarif-schema-2.1.0.json\";;runs[0].tool.driver.name=\"marvik\";;runs[0].tool.driver.version=\"$version\";;runs[0].results=[];;runs[1]=<absent>"
        "findings/var-cycle.yaml|1|runs[0].results[0].ruleId=\"var-cycle\";;runs[0].results[0].level=\"error\";;runs[0].results[0].message.text=\"init.vars a and b refer to each other in a cycle: a -> b -> a\";;$at.artifactLocation.uri=\"findings/var-cycle.yaml\";;$at.region.startLine=3;;$at.region.startColumn=5;;runs[0].results[1]=<absent>"
        'findings/warnings.yaml|0|runs[0].results[*].level=["note","warning","warning","warning","warning"];;runs[0].results[*].ruleId=["init-command","dropped-arg","member-network","unused-ports","no-image"]'
        # A URI reference has no room for a space or a bare "%".
        "my app%.yaml|1|$at.artifactLocation.uri=\"my%20app%25.yaml\""
        # SARIF counts columns in UTF-16 code units.
        "wide.yaml|1|runs[0].results[*].locations[0].physicalLocation.region.startColumn=[14,33]"
    )
    check_rows sarif "$SARIF_SCHEMA" "${cases[@]}"

    # The text and the JSON report count bytes.
    run_marvik_split --output json validate --config wide.yaml
    report_is "$JSON_SCHEMA" 'findings[*].column=[14,36]'

    # Every rule is listed once, whichever the document, each with its texts.
    run_marvik_split --output sarif validate --config good/minimal.yaml
    run python3 -c 'import json, sys
rules = json.load(sys.stdin)["runs"][0]["tool"]["driver"]["rules"]
ids = [r["id"] for r in rules]
print("listed twice:", sorted(i for i in set(ids) if ids.count(i) > 1))
print("without text:", [r["id"] for r in rules if not r["shortDescription"]["text"] or not r["help"]["text"]])
' <<<"$raw_output"
    assert_output "listed twice: []
without text: []"
}

@test "validate: a value's line break, tab or escape sequence stays on the finding's one line" {
    local rule=${NAME_RULE//\"/\\\"}
    # container name as YAML writes it | as the text line shows it | as JSON writes it
    local -a cases=(
        'a\nb|a\nb|a\nb'
        'a\tb|a\tb|a\tb'
        'a\r\nb|a\r\nb|a\r\nb'
        '\e[31mred|\x1b[31mred|\u001b[31mred'
        'bell\a|bell\x07|bell\u0007'
        'del\x7f|del\x7f|'$'del\x7f'
        # UTF-8 stays as it is, U+2028 (a line separator to some readers) too.
        'gr\u00fcn \u2028x|'$'gr\xc3\xbcn \xe2\x80\xa8x|gr\xc3\xbcn \xe2\x80\xa8x'
    )
    local row name shown json
    for row in "${cases[@]}"; do
        split_row "$row" name shown json
        printf 'containers:\n  "%s":\n    image: x\n' "$name" | write_config
        run_marvik_split validate --config app.yaml
        assert_failure 1
        assert_equal "$raw_output" "app.yaml:2:3: error: Invalid container name \"$shown\": $NAME_RULE"
        # The reports hold the value itself: JSON writes any text.
        run_marvik_split --output json validate --config app.yaml
        assert_failure 1
        report_is "$JSON_SCHEMA" "findings[0].message=\"Invalid container name \\\"$json\\\": $rule\""
    done

    # The file's own name as well.
    local file=$'tab\there.yaml'
    printf 'containers:\n  "-x":\n    image: x\n' | write_config "$file"
    run_marvik_split validate --config "$file"
    assert_failure 1
    assert_equal "$raw_output" "tab\\there.yaml:2:3: error: Invalid container name \"-x\": $NAME_RULE"
}
