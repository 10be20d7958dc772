#!/bin/bash
# The fuzz tier: builds the libFuzzer targets (clang, ASan, UBSan) and
# replays every stored input of fuzz/corpus/<target>/, the crashes found and
# fixed among them. With --runs N each target then fuzzes for N more
# executions from its corpus (with fuzz/<target>.dict when there is one); new
# inputs land in build/fuzz/new/<target>.
#
# Usage, as root from anywhere:  fuzz/run.sh [--runs N] [TARGET...]
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"
runs=0
if [[ ${1:-} == --runs ]]; then
    runs=$2
    shift 2
fi
targets=("$@")
((${#targets[@]})) || targets=(document unit_text run_arguments publish os_release create_dry_run)

# shellcheck source=tests/lib/apt.sh
source tests/lib/apt.sh
apt_ensure clang libclang-rt-dev cmake ninja-build libyaml-dev || exit 1
require_programs clang++:clang cmake:cmake ninja:ninja-build || exit 1

CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMARVIK_FUZZ=ON -DMARVIK_TESTS=OFF >/dev/null
if ! cmake --build build/fuzz --target "${targets[@]/%/_fuzz}" >build/fuzz/build.log 2>&1; then
    grep -E -A5 'error|FAILED' build/fuzz/build.log | head -n 40 >&2
    echo "fuzz: the targets do not build (build/fuzz/build.log)" >&2
    exit 1
fi

status=0
for t in "${targets[@]}"; do
    corpus="fuzz/corpus/$t"
    echo "fuzz: $t: replaying $(find "$corpus" -type f | wc -l) stored inputs"
    if ! "build/fuzz/${t}_fuzz" -runs=0 "$corpus" 2>"build/fuzz/$t.log"; then
        tail -n 30 "build/fuzz/$t.log" >&2
        status=1
        continue
    fi
    if ((runs > 0)); then
        mkdir -p "build/fuzz/new/$t"
        dict=()
        [[ -f fuzz/$t.dict ]] && dict=(-dict="fuzz/$t.dict")
        if ! "build/fuzz/${t}_fuzz" -runs="$runs" -timeout=10 -rss_limit_mb=2048 "${dict[@]}" \
            -artifact_prefix="build/fuzz/new/$t-" "build/fuzz/new/$t" "$corpus" \
            2>"build/fuzz/$t.log"; then
            tail -n 30 "build/fuzz/$t.log" >&2
            status=1
            continue
        fi
        echo "fuzz: $t: $(grep -o 'Done [0-9]* runs' "build/fuzz/$t.log" | tail -n 1) without a finding"
    fi
done
exit "$status"
