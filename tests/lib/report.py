#!/usr/bin/env python3
"""Checks one JSON report against a JSON Schema and prints fields of it.

Usage: report.py SCHEMA FILE [PATH...]
FILE is the report ("-" for standard input). Each PATH (dots and [n], as
containers[0].unit.action) prints one line "PATH=VALUE", VALUE as JSON; [*]
takes every item of a list, as findings[*].rule, and VALUE is then the list.
Exit 1 with the validator's words when the report does not fit the schema,
or, for a SARIF log, when a result's ruleIndex does not name its ruleId's
rule (a rule of the log that a schema cannot express).
"""
import json
import re
import sys

import jsonschema


def field(value, parts):
    for i, part in enumerate(parts):
        if part == "[*]":
            return [field(item, parts[i + 1:]) for item in value]
        if part.startswith("["):
            value = value[int(part[1:-1])]
        else:
            value = value[part]
    return value


def sarif_errors(document):
    if not isinstance(document, dict) or "runs" not in document:
        return []
    errors = []
    for r, run in enumerate(document["runs"]):
        rules = run["tool"]["driver"].get("rules", [])
        for i, result in enumerate(run.get("results", [])):
            index = result.get("ruleIndex", -1)
            if index < 0:
                continue
            if index >= len(rules) or rules[index]["id"] != result.get("ruleId", rules[index]["id"]):
                errors.append(f"sarif: runs/{r}/results/{i}: ruleIndex {index} does not name rule "
                              f"{result.get('ruleId')!r}")
    return errors


def main(argv):
    schema = json.load(open(argv[1], encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    text = sys.stdin.read() if argv[2] == "-" else open(argv[2], encoding="utf-8").read()
    document = json.loads(text)
    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(document))
    for error in errors:
        print(f"schema: {'/'.join(map(str, error.path))}: {error.message}", file=sys.stderr)
    rule_errors = [] if errors else sarif_errors(document)
    for error in rule_errors:
        print(error, file=sys.stderr)
    if errors or rule_errors:
        return 1
    for path in argv[3:]:
        parts = re.findall(r"[^.\[\]]+|\[\d+\]|\[\*\]", path)
        try:
            value = field(document, parts)
            print(f"{path}={json.dumps(value, separators=(',', ':'), ensure_ascii=False)}")
        except (KeyError, IndexError, TypeError):
            print(f"{path}=<absent>")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
