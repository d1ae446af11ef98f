#!/usr/bin/env bash
# Photographs the window under a virtual X server for the README.
# Usage: scripts/screenshot.sh PROGRAM OUTPUT.png
set -euo pipefail
program=$1
output=$2
display=:97
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp &
xvfb=$!
trap 'kill "$app" "$xvfb" 2>/dev/null || true' EXIT
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" &
app=$!
sleep 2
# Centred on 1280 x 800: left (1280-420)/2, top (800-200)/2.
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size 420x200 -i "$display+430,300" -frames:v 1 "$output"
