#!/bin/bash
# Keeps the JSON Schemas true. The create document: the examples and the
# good documents of the fixtures validate against it, and the documents that
# marvik rejects for unknown keys or wrong kinds are rejected by it too, with
# a real validator (python3-jsonschema). Run as root from anywhere.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# shellcheck source=tests/lib/apt.sh
source "$repo/tests/lib/apt.sh"
apt_ensure python3 python3-jsonschema python3-yaml || exit 1
require_programs python3:python3 || exit 1
python3 -c 'import jsonschema, yaml' || { echo "python3-jsonschema or python3-yaml is missing" >&2; exit 1; }

docs="$repo/tests/fixtures/documents"
status=0
python3 "$repo/tests/schema/check.py" "$repo/schema/marvik-config.schema.json" \
    --valid "$repo"/examples/*.yaml "$docs"/good/*.yaml --invalid "$docs"/bad/*.yaml || status=1
# The status report's schema: reports of both modes pass, and it refuses
# another version, an unknown drift word or health state and a pod's part in a
# container row.
# (The system tier checks every report that status makes against it too.)
reports="$repo/tests/fixtures/status"
python3 "$repo/tests/schema/check.py" "$repo/schema/marvik-status-report.schema.json" \
    --valid "$reports"/units-drift.json "$reports"/direct-differs.json \
    --invalid "$reports"/bad-*.json || status=1
# history's report: it refuses an unknown result and a digest that is none.
python3 "$repo/tests/schema/check.py" "$repo/schema/marvik-history-report.schema.json" \
    --valid "$repo"/tests/fixtures/history/ok.json \
    --invalid "$repo"/tests/fixtures/history/bad-*.json || status=1
# validate's reports. The JSON one refuses a result that disagrees with the
# findings, an unknown severity, a place before line 1 and a finding without
# its rule; the SARIF subset refuses what the full SARIF 2.1.0 schema refuses
# of the same: an unknown level or version, line 0, a result without message,
# a rule listed twice, a property it does not name. (The system tier checks
# every report validate makes against both.)
fixtures="$repo/tests/fixtures"
python3 "$repo/tests/schema/check.py" "$repo/schema/marvik-validate-report.schema.json" \
    --valid "$fixtures"/validate/{ok,warnings,failed}.json \
    --invalid "$fixtures"/validate/bad-*.json || status=1
python3 "$repo/tests/schema/check.py" "$repo/schema/sarif-2.1.0-subset.schema.json" \
    --valid "$fixtures"/sarif/{ok,failed}.json --invalid "$fixtures"/sarif/bad-*.json || status=1
exit "$status"
