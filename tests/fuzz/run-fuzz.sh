#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, replays each committed seed corpus, then fuzzes each
# target for FUZZ_SECONDS seconds (60 by default). Exits non-zero on a crash, a hang or a leak;
# the input that caused it is left in the artifacts folder it names.
#   FUZZ_SECONDS=10 tests/fuzz/run-fuzz.sh
#   FUZZ_BUILD_DIR=/tmp/fuzz tests/fuzz/run-fuzz.sh      (default: build-fuzz beside the sources)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=(processar_string gera_string_leitura packet_splitter line_message ua_decoder ua_chunks etiqueta_record zpl_render)

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build"

artifacts="$build/artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d /tmp/orvex-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in "${targets[@]}"; do
    corpus="$here/corpus/$target"
    echo "== $target: replaying $(find "$corpus" -type f | wc -l) seeds"
    "$build/fuzz_$target" -runs=0 -timeout=10 -artifact_prefix="$artifacts/$target-" "$corpus"
    echo "== $target: fuzzing for ${seconds}s"
    mkdir -p "$work/$target"
    # New inputs go to the first folder, so the committed corpus is only read.
    "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$work/$target" "$corpus"
done
echo "fuzzing found no crash, hang or leak"
