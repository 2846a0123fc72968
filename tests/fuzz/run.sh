#!/bin/sh
# Runs one fuzz target from the fuzz preset's build on its corpus.
#   run.sh BUILD_DIR TARGET [LIBFUZZER_OPTION...]
# TARGET is parse, eval, differential or history. The seeds are the script
# tests' scripts and inputs (tests/scripts/**/*.qm, *.qmi and *.in) and, for
# parse, eval and differential, the scripts in tests/fuzz/seeds (cases that
# take no test of their own: overloads handing calls to overloads, failures
# among them), copied afresh into
# BUILD_DIR/fuzz/seeds-TARGET; the inputs the fuzzer finds go to
# BUILD_DIR/fuzz/TARGET and are kept from one run to the next. A crash, leak
# or sanitizer report is written to BUILD_DIR/fuzz/artifacts/ and makes the
# run exit non-zero.
# Example: tests/fuzz/run.sh build/fuzz eval -runs=20000
set -eu
build=$1 target=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
scripts="$here/../scripts"
work="$build/fuzz"
seeds="$work/seeds-$target"
rm -rf "$seeds"
mkdir -p "$seeds" "$work/$target" "$work/artifacts"
find "$scripts" -type f \( -name '*.qm' -o -name '*.qmi' -o -name '*.in' \) | while read -r f; do
  rel=${f#"$scripts"/}
  cp "$f" "$seeds/$(printf '%s' "$rel" | tr '/' '_')"
done
case $target in
  parse | eval | differential)
    dict="-dict=$here/quelm.dict"
    for f in "$here"/seeds/*; do cp "$f" "$seeds/fuzz_$(basename "$f")"; done
    ;;
  *) dict= ;;
esac
# shellcheck disable=SC2086
exec "$build/tests/fuzz/fuzz_$target" $dict -max_len=16384 -timeout=30 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/$target-" -print_final_stats=1 "$@" "$work/$target" "$seeds"
