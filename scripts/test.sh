#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test three times:
# plainly in the optimized Release configuration (as a packager builds it, so a
# fault that only shows with the optimizer is caught), under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the concurrent tests under ThreadSanitizer;
# cross-builds the Windows DLL and runs its tests under wine; ends with
# bounded fuzz runs of the decoder and of the log form of documents, the
# latter both against its own promises and against the decoder's reading.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

run() {
  local dir=$1; shift
  cmake -S . -B "build/$dir" "$@"
  cmake --build "build/$dir" -j "$jobs"
  ctest --test-dir "build/$dir" --output-on-failure -j "$jobs"
}

run plain -DCMAKE_BUILD_TYPE=Release

# The Windows DLL (scripts/windows.sh): its dependencies built once into a
# cache outside the work tree, the DLL and its test programs cross-built, the
# export table checked and the tests run under wine; the end-to-end test's
# terminal is the demo program of the plain build above.
QUORVEL_JOBS=$jobs QUORVEL_NATIVE_BUILD=build/plain ./scripts/windows.sh

run asan -DQUORVEL_SANITIZE=address
run tsan -DQUORVEL_SANITIZE=thread -DQUORVEL_CONCURRENT_ONLY=ON

# The decoder and the log form of documents under fuzzing: clang with
# libFuzzer, ASan and UBSan, in its own build directory where only the fuzz
# targets are built; bounded runs (a minute and a half in all) seeded with the
# golden documents, the kept corpus and the interop samples. The first log
# form target checks its masking promises as properties; the second reads
# each input with the decoder's own reader and fails when the log form shows
# a card number that this reading finds in a masked place.
cmake -S . -B build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUORVEL_FUZZ=ON
cmake --build build/fuzz -j "$jobs" --target quorvel_decode_fuzzer quorvel_log_form_fuzzer quorvel_log_form_decoder_fuzzer
nexo-gsoap-app-layer/fuzz/run-fuzz.sh build/fuzz/nexo-gsoap-app-layer/fuzz/quorvel_decode_fuzzer 40
nexo-gsoap-app-layer/fuzz/run-fuzz.sh build/fuzz/nexo-gsoap-app-layer/fuzz/quorvel_log_form_fuzzer 20
nexo-gsoap-app-layer/fuzz/run-fuzz.sh build/fuzz/nexo-gsoap-app-layer/fuzz/quorvel_log_form_decoder_fuzzer 30
