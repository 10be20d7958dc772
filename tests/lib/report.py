#!/usr/bin/env python3
"""Checks one JSON report against a JSON Schema and prints fields of it.

Usage: report.py SCHEMA FILE [PATH...]
FILE is the report ("-" for standard input). Each PATH (dots and [n], as
containers[0].unit.action) prints one line "PATH=VALUE", VALUE as JSON.
Exit 1 with the validator's words when the report does not fit the schema.
"""
import json
import re
import sys

import jsonschema


def field(document, path):
    value = document
    for part in re.findall(r"[^.\[\]]+|\[\d+\]", path):
        if part.startswith("["):
            value = value[int(part[1:-1])]
        else:
            value = value[part]
    return value


def main(argv):
    schema = json.load(open(argv[1], encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    text = sys.stdin.read() if argv[2] == "-" else open(argv[2], encoding="utf-8").read()
    document = json.loads(text)
    errors = list(jsonschema.Draft202012Validator(schema).iter_errors(document))
    for error in errors:
        print(f"schema: {'/'.join(map(str, error.path))}: {error.message}", file=sys.stderr)
    if errors:
        return 1
    for path in argv[3:]:
        try:
            print(f"{path}={json.dumps(field(document, path), separators=(',', ':'))}")
        except (KeyError, IndexError, TypeError):
            print(f"{path}=<absent>")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
