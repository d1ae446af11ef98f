#!/usr/bin/env bash
# The photos' colours against the picture they were made from: one frame of
# FFmpeg's testsrc2 at 1920x1080, coded by Debian's encoders as each kind of
# video with its tags, photographed by frame-export-cli and by ffmpeg.
# Prints the table: mean / 99th percentile of |error| in levels of 255, and
# for HDR the saturation against the picture's.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/deps.sh ffmpeg
install_missing_packages
cmake --preset release >/dev/null
cmake --build --preset release --target frame-export-cli >/dev/null
# The measuring tool is built with the tests.
cmake --preset test >/dev/null
cmake --build --preset test --target colour_error >/dev/null
cli=$PWD/build/release/src/cli/frame-export-cli
error=$PWD/build/test/bench/colour_error
work=bench/work/colours
rm -rf "$work"
mkdir -p "$work"
picture=$work/picture.png
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1920x1080 -frames:v 1 -pix_fmt rgb24 "$picture"

# name | file | encoder and its options | filter | tags
cases=(
    "H.264, BT.709, limited range|h264_709.mp4|-c:v libx264 -crf 12 -pix_fmt yuv420p|scale=out_color_matrix=bt709:out_range=tv|-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"
    "H.264, BT.709, full range|h264_709_full.mp4|-c:v libx264 -crf 12 -pix_fmt yuv420p|scale=out_color_matrix=bt709:out_range=pc|-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc"
    "HEVC, BT.709, full range|hevc_709_full.mp4|-c:v libx265 -crf 12 -pix_fmt yuv420p -x265-params log-level=error|scale=out_color_matrix=bt709:out_range=pc|-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range pc"
    "VP9 WebM, BT.709|vp9_709.webm|-c:v libvpx-vp9 -crf 12 -b:v 0 -pix_fmt yuv420p|scale=out_color_matrix=bt709:out_range=tv|-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"
    "AV1, BT.709|av1_709.mp4|-c:v libaom-av1 -crf 12 -cpu-used 8 -pix_fmt yuv420p|scale=out_color_matrix=bt709:out_range=tv|-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv"
    "HEVC 10-bit, BT.2020, SDR|hevc_2020.mp4|-c:v libx265 -crf 12 -pix_fmt yuv420p10le -x265-params log-level=error|zscale=tin=709:pin=709:t=2020_10:p=2020:m=2020_ncl:r=tv|-colorspace bt2020nc -color_primaries bt2020 -color_trc bt2020-10 -color_range tv"
    "HEVC 10-bit HLG, white at 203 cd/m²|hevc_hlg.mp4|-c:v libx265 -crf 12 -pix_fmt yuv420p10le -x265-params log-level=error|zscale=tin=709:pin=709:t=arib-std-b67:p=2020:m=2020_ncl:r=tv:npl=203|-colorspace bt2020nc -color_primaries bt2020 -color_trc arib-std-b67 -color_range tv"
    "HEVC 10-bit PQ, white at 203 cd/m²|hevc_pq.mp4|-c:v libx265 -crf 12 -pix_fmt yuv420p10le -x265-params log-level=error|zscale=tin=709:pin=709:t=smpte2084:p=2020:m=2020_ncl:r=tv:npl=203|-colorspace bt2020nc -color_primaries bt2020 -color_trc smpte2084 -color_range tv"
    "H.264, BT.601, untagged|h264_601.mp4|-c:v libx264 -crf 12 -pix_fmt yuv420p|scale=out_color_matrix=bt601:out_range=tv|"
)
measure() {  # photo -> "mean / p99, saturation"
    read -r mean p99 saturation < <("$error" "$picture" "$1")
    echo "$mean / $p99, sat. $saturation"
}
echo "| video | PNG from \`frame-export-cli\` | JPEG from \`frame-export-cli\` | \`ffmpeg … x.png\` | \`ffmpeg -q:v 2 … x.jpg\` |"
echo "|---|---|---|---|---|"
for entry in "${cases[@]}"; do
    IFS='|' read -r name file encoder filter tags <<<"$entry"
    video=$work/$file
    # shellcheck disable=SC2086
    ffmpeg -loglevel error -loop 1 -i "$picture" -frames:v 3 -r 25 -vf "$filter" $tags $encoder "$video"
    "$cli" -q -a -f png -o "$work/${file%.*}-png" "$video"
    "$cli" -q -a -o "$work/${file%.*}-jpg" "$video"
    ffmpeg -loglevel error -i "$video" -frames:v 1 "$work/${file%.*}-ffmpeg.png"
    ffmpeg -loglevel error -i "$video" -frames:v 1 -q:v 2 "$work/${file%.*}-ffmpeg.jpg"
    echo "| $name | $(measure "$work/${file%.*}-png/1.png") | $(measure "$work/${file%.*}-jpg/1.jpg") |" \
        "$(measure "$work/${file%.*}-ffmpeg.png") | $(measure "$work/${file%.*}-ffmpeg.jpg") |"
done
