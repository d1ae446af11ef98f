#!/usr/bin/env bash
# Writes the index and frame source fuzzers' seeds into FOLDER: tiny videos
# of each codec the late range can jump in, in MP4 and Matroska, and a few
# the source reads from the start, made by Debian's ffmpeg with the encoders
# its libavcodec has. Usage: make_index_seeds.sh FOLDER
set -euo pipefail
folder=$1
mkdir -p "$folder"
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null)
seed() {  # name encoder options...
    local name=$1 encoder=$2
    shift 2
    grep -q " $encoder " <<<"$encoders" || return 0
    [ -s "$folder/$name" ] && return 0
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=64x48:rate=10:duration=3" \
        -pix_fmt yuv420p -c:v "$encoder" "$@" "$folder/$name"
}
for container in mp4 mkv; do
    seed "h264.$container" libx264 -preset ultrafast -crf 40 -g 5 -bf 0
    seed "h264-b.$container" libx264 -crf 40 -g 5 -bf 2 -x264-params slices=2
    seed "hevc.$container" libx265 -preset ultrafast -crf 40 -g 4 -bf 3 -x265-params log-level=error
done
seed vp9.webm libvpx-vp9 -b:v 50k -deadline good -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 8 -g 10
seed vp9.mp4 libvpx-vp9 -b:v 50k -deadline good -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 8 -g 10
seed av1.mp4 libaom-av1 -b:v 50k -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 8 -g 10
seed av1.webm libaom-av1 -b:v 50k -cpu-used 8 -auto-alt-ref 1 -lag-in-frames 8 -g 10
seed mjpeg.avi mjpeg -q:v 20
seed mpeg4.ts mpeg4 -q:v 20 -bf 2
seed hevc-10.mkv libx265 -preset ultrafast -crf 40 -pix_fmt yuv420p10le -x265-params log-level=error
# A picture cropped at the top, which once had the conversion read past the
# decoder's buffer: a whole 1080p frame of which 40 rows are shown, so that
# the read runs into memory that is not there; and a stream whose size grows
# midway (two MPEG-TS parts joined), which once had a small frame read as a
# large one.
big() {  # name encoder options...
    local name=$1 encoder=$2
    shift 2
    grep -q " $encoder " <<<"$encoders" || return 0
    [ -s "$folder/$name" ] && return 0
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=1920x1080:rate=10" -frames:v 1 \
        -pix_fmt yuv420p -c:v "$encoder" "$@" "$folder/$name"
}
big h264-crop-top.mp4 libx264 -preset ultrafast -crf 45 -bsf:v h264_metadata=crop_top=1040
big hevc-pq-crop-top.mkv libx265 -preset ultrafast -crf 45 -pix_fmt yuv420p10le \
    -color_trc smpte2084 -color_primaries bt2020 -colorspace bt2020nc \
    -x265-params log-level=error -bsf:v hevc_metadata=crop_top=1000
if grep -q " libx264 " <<<"$encoders" && [ ! -s "$folder/h264-grows.ts" ]; then
    for size in 32x24 64x48; do
        ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=$size:rate=10:duration=1" \
            -pix_fmt yuv420p -c:v libx264 -preset ultrafast -crf 40 -g 5 "$folder/part-$size.ts"
    done
    cat "$folder/part-32x24.ts" "$folder/part-64x48.ts" >"$folder/h264-grows.ts"
    rm "$folder/part-32x24.ts" "$folder/part-64x48.ts"
fi
ls -l "$folder" | awk 'NR > 1 { total += $5 } END { print NR - 1 " seeds, " total " bytes" }'
