#!/usr/bin/env bash
# Photographs a batch of three videos exported through the window, under a
# virtual X server, for the README: the progress dialog in the second video,
# then the summary notice with its details open.
# Usage: scripts/screenshot_batch.sh PROGRAM PROGRESS.png SUMMARY.png
# A PROGRAM ending in .exe runs under Wine (WINEPREFIX and WINEPATH set as
# for the Windows tests) and takes the videos from the open-file chooser,
# where Wine cannot be sent Chinese keys.
set -euo pipefail
program=$(realpath "$1")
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
mkdir -p "$work/录像" "$work/photos"
make_video() {  # name seconds
    ffmpeg -loglevel error -f lavfi -i "testsrc=size=640x360:rate=25:duration=$2" \
        -c:v mpeg4 -q:v 5 "$work/录像/$1"
}
make_video 东门.mp4 2
make_video 北门.mp4 120
echo "not a video" >"$work/录像/西门.mp4"

grab() {  # output [filter]: the middle of the screen, where the window and its boxes are
    ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 1280x800 -i "$display" \
        -frames:v 1 -vf "${2:-crop=640:420:320:190}" "$1"
}

sleep 1
cd "$work/录像"  # where the chooser opens
if [[ $program == *.exe ]]; then
    wine "$program" &
else
    QT_QPA_PLATFORM=xcb "$program" &
fi
app=$!
window=$(xdotool search --sync --name '导出视频照片' | head -1)
sleep 3
xdotool windowfocus --sync "$window"
# The focus starts in the video field; Tab goes through the form in order.
if [[ $program == *.exe ]]; then
    xdotool key Tab space  # "选择视频"
    sleep 6
    # The folder's three files in Wine's chooser on this screen: the first
    # clicked, the last shift-clicked, then "Open".
    xdotool mousemove 625 353 click 1
    sleep 0.5
    xdotool keydown shift mousemove 625 387 click 1 keyup shift
    sleep 0.5
    xdotool mousemove 991 777 click 1
    sleep 2
    xdotool key Tab Tab
    xdotool type --delay 40 "$(winepath -w "$work/photos" 2>/dev/null)"
else
    xdotool type --delay 40 "\"$work/录像/东门.mp4\" \"$work/录像/北门.mp4\" \"$work/录像/西门.mp4\""
    xdotool key Tab Tab Tab
    xdotool type --delay 40 "$work/photos"
fi
xdotool key Tab Tab Tab Tab Tab space Tab space  # ticks "all frames", presses "导出照片"
sleep 3
grab "$progress"
# The summary notice; its details button is the second of its buttons.
box=$(timeout 120 xdotool search --sync --name '^提示$' | head -1)
sleep 3
xdotool windowfocus "$box"
xdotool key Tab space
sleep 2
grab "$summary"
xdotool key Return
