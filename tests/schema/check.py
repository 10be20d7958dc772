#!/usr/bin/env python3
"""Checks documents against the JSON Schema of the create document.

Usage: check.py SCHEMA (--valid|--invalid) FILE... [(--valid|--invalid) FILE...]
Prints one line per file and ends with a closing count line; exit 1 when a
file is judged otherwise than expected.
"""
import json
import sys

import jsonschema
import yaml


def main(argv):
    schema = json.load(open(argv[1], encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    want_valid = None
    passed = failed = 0
    for arg in argv[2:]:
        if arg in ("--valid", "--invalid"):
            want_valid = arg == "--valid"
            continue
        with open(arg, encoding="utf-8") as f:
            document = yaml.safe_load(f)
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        ok = (not errors) == want_valid
        if ok:
            passed += 1
            print(f"ok {arg}")
        else:
            failed += 1
            why = "; ".join(f"{'/'.join(map(str, e.path))}: {e.message}" for e in errors) or "accepted"
            print(f"FAIL {arg}: expected {'valid' if want_valid else 'invalid'}: {why}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
