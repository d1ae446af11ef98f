#!/usr/bin/env bash
# Builds everything and runs every test: the normal build, the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, bounded fuzzing runs
# of the number reader, the index pass and the frame source, the Debian
# package, and the Windows build with its suite and downloads under Wine
# where the Windows libraries are at hand.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh clang-format clang-14 libclang-rt-14-dev libfaketime ffmpeg
install_missing_packages

jobs=$(nproc)
run_suite() {  # preset
    cmake --preset "$1"
    cmake --build --preset "$1" --parallel "$jobs"
    ctest --preset "$1" --parallel "$jobs"
}

echo "== Tests"
run_suite test

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
# Full unwinding lets the suppressions see the system libraries that leak.
export ASAN_OPTIONS=fast_unwind_on_malloc=0:detect_leaks=1
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite sanitize

echo "== Fuzzing the number reader for ${FUZZ_SECONDS:=30} s"
cmake --preset fuzz
cmake --build build/fuzz --target fuzz_numbers
# New inputs go to the build folder; the seeds in the repo stay as they are.
mkdir -p build/fuzz/corpus
env -u ASAN_OPTIONS -u LSAN_OPTIONS build/fuzz/tests/fuzz/fuzz_numbers \
    -max_total_time="$FUZZ_SECONDS" -print_final_stats=1 -artifact_prefix=build/fuzz/ \
    build/fuzz/corpus tests/fuzz/corpus 2>&1 | tail -n 12
echo "fuzzing: no fault found"

echo "== Fuzzing the index pass for ${INDEX_FUZZ_SECONDS:=60} s"
cmake --build build/fuzz --target fuzz_index
# Seeds made here, new inputs kept beside them in the build folder.
tests/fuzz/make_index_seeds.sh build/fuzz/index-seeds
mkdir -p build/fuzz/index-corpus
env -u ASAN_OPTIONS -u LSAN_OPTIONS build/fuzz/tests/fuzz/fuzz_index \
    -max_total_time="$INDEX_FUZZ_SECONDS" -print_final_stats=1 -artifact_prefix=build/fuzz/index- \
    build/fuzz/index-corpus build/fuzz/index-seeds 2>&1 | tail -n 12
echo "fuzzing the index pass: no fault found"

echo "== Fuzzing the frame source for ${SOURCE_FUZZ_SECONDS:=60} s"
cmake --build build/fuzz --target fuzz_source
mkdir -p build/fuzz/source-corpus
env -u ASAN_OPTIONS -u LSAN_OPTIONS build/fuzz/tests/fuzz/fuzz_source \
    -max_total_time="$SOURCE_FUZZ_SECONDS" -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix=build/fuzz/source- build/fuzz/source-corpus build/fuzz/index-seeds 2>&1 |
    tail -n 12
echo "fuzzing the frame source: no fault found"

echo "== Package"
scripts/package_test.sh

echo "== Windows"
if [ "${FRAME_EXPORT_WINDOWS:-}" = 1 ] || scripts/windows_libs.sh --check; then
    scripts/windows.sh test
else
    echo "Windows part skipped: no Windows libraries built here" \
        "(FRAME_EXPORT_WINDOWS=1 scripts/test.sh builds them once, 45 minutes to two hours)"
fi
