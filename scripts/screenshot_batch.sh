#!/usr/bin/env bash
# Photographs a batch of three videos exported through the window, under a
# virtual X server, for the README: the progress dialog in the second video,
# then the summary notice with its details open.
# Usage: scripts/screenshot_batch.sh PROGRAM PROGRESS.png SUMMARY.png
# A PROGRAM ending in .exe runs under Wine (WINEPREFIX as scripts/wine_env.sh
# sets it), with the paths typed as Windows writes them.
set -euo pipefail
program=$1
progress=$(realpath -m "$2")
summary=$(realpath -m "$3")
display=:$((150 + RANDOM % 50))
work=$(mktemp -d)
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
app=
trap 'kill $app "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT
export DISPLAY=$display

# A short video, a long one, and a file that is no video.
mkdir -p "$work/录像" "$work/照片"
make_video() {  # name seconds
    ffmpeg -loglevel error -f lavfi -i "testsrc=size=640x360:rate=25:duration=$2" \
        -c:v mpeg4 -q:v 5 "$work/录像/$1"
}
make_video 东门.mp4 2
make_video 北门.mp4 180
echo "not a video" >"$work/录像/西门.mp4"

path() {  # as the program's system writes it
    if [[ $program == *.exe ]]; then winepath -w "$1" 2>/dev/null; else echo "$1"; fi
}
videos="\"$(path "$work/录像/东门.mp4")\" \"$(path "$work/录像/北门.mp4")\" \"$(path "$work/录像/西门.mp4")\""

sleep 1
if [[ $program == *.exe ]]; then
    wine "$program" &
else
    QT_QPA_PLATFORM=xcb "$program" &
fi
app=$!
window=$(xdotool search --sync --name '导出视频照片' | head -1)
sleep 2
xdotool windowactivate --sync "$window" 2>/dev/null || xdotool windowfocus --sync "$window"
# The focus starts in the video field; Tab goes through the form in order.
xdotool type --delay 40 "$videos"
xdotool key Tab Tab Tab
xdotool type --delay 40 "$(path "$work/照片")"
xdotool key Tab Tab Tab Tab Tab space Tab space  # ticks "all frames", presses "导出照片"

grab() {  # output: the middle of the screen, where the window and its boxes are
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$display" \
        -frames:v 1 -vf crop=640:420:320:190 "$1"
}
sleep 3
grab "$progress"
# The summary notice comes when the long video is done; its details button
# is the second of the box's buttons.
until [ -e "$work/照片/西门.mp4" ]; do sleep 1; done
sleep 3
xdotool key Tab space
sleep 1
grab "$summary"
xdotool key Return
sleep 1
ls "$work/照片"/* | head -3
