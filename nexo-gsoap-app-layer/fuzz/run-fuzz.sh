#!/usr/bin/env bash
# Runs a fuzz target of the codec (the decoder's or the log form's) for a
# bounded time, seeded with the golden documents, the kept corpus and the
# interoperability samples.
#   run-fuzz.sh <fuzzer binary> [seconds]
# Exits non-zero when the fuzzer finds a crash, a leak, a sanitizer report or
# a hang (the reproducer is left in the work directory).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
fuzzer=$(realpath "$1")
seconds=${2:-60}
data="$here/../src/test/data"
interop="$here/../../testdata/interop"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-fuzz.XXXXXX")
mkdir -p "$work/corpus"
for f in "$data"/golden/*.xml; do cp "$f" "$work/corpus/golden-$(basename "$f")"; done
cp "$data"/fuzz-corpus/* "$work/corpus/"
if [ -d "$interop" ]; then
  for f in "$interop"/*.xml; do cp "$f" "$work/corpus/interop-$(basename "$f")"; done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$work"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
  -dict="$here/nexo.dict" -print_final_stats=1 "$work/corpus"
rm -rf "$work"
echo "fuzz: $(basename "$fuzzer") survived ${seconds} s of fuzzing"
