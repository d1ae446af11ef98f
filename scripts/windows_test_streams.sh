#!/usr/bin/env bash
# Makes the videos' streams that the Windows tests cannot encode: Windows'
# FFmpeg has no H.264, HEVC, VP9 or AV1 encoder. The Linux build of the same
# tests records every stream it encodes with Debian's encoders, by the name
# of the test that writes it; the Windows build reads them from FOLDER (its
# tests/streams), and a test whose stream is missing fails there.
#
#   scripts/windows_test_streams.sh FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 1 ] || { echo "usage: $0 FOLDER" >&2; exit 2; }
mkdir -p "$1"
folder=$(cd "$1" && pwd)
set --  # deps.sh takes its arguments as more packages
source scripts/deps.sh
install_missing_packages

# Every test program that writes videos through tests/encoded_video.
programs=(late_range_test frame_source_test colour_test frame_picture_test deinterlace_test
  keyframes_test scene_test similar_test)
jobs=$(nproc)
cmake --preset test >/dev/null
cmake --build --preset test --parallel "$jobs" --target "${programs[@]}"

find "$folder" -mindepth 1 -delete
recorders=()
for program in "${programs[@]}"; do
    for ((shard = 0; shard < jobs; ++shard)); do
        FRAME_EXPORT_RECORD_STREAMS=$folder GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
            "build/test/tests/$program" --gtest_brief=1 >"$folder/$program-$shard.log" 2>&1 &
        recorders+=($!)
    done
done
failed=0
for recorder in "${recorders[@]}"; do wait "$recorder" || failed=1; done
# A failure here is the Linux suite's to report; the Windows tests run on
# what was recorded.
if [ "$failed" != 0 ]; then
    echo "Some Linux tests failed while recording:"
    grep -h '^\[  FAILED' "$folder"/*.log || true
fi
echo "$(find "$folder" -name '*.stream' | wc -l) streams in $folder"
