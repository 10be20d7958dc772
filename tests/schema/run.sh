#!/bin/bash
# Keeps the JSON Schema of the create document true: the examples and the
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
exec python3 "$repo/tests/schema/check.py" "$repo/schema/marvik-config.schema.json" \
    --valid "$repo"/examples/*.yaml "$docs"/good/*.yaml --invalid "$docs"/bad/*.yaml
