#!/usr/bin/env bash
# Builds the .deb, checks it with lintian (any error fails), installs it into
# this machine, checks that every program it installs has its manual page,
# starts the installed program for a few seconds, stops it as a logout would,
# runs the installed command line once and removes it.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh dpkg-dev lintian help2man ffmpeg
install_missing_packages

cmake --preset release
rm -f build/release/packages/*.deb
cmake --build --preset release --target package
deb=$(ls build/release/packages/frame-export_*.deb)
dpkg-deb --info "$deb" | grep -E 'Package|Version|Depends'
# Depends comes from what the programs link (dpkg-shlibdeps); OpenCV is the
# tests' alone.
depends=$(dpkg-deb --field "$deb" Depends)
if grep -qi opencv <<<"$depends"; then
    echo "$deb depends on OpenCV: $depends" >&2
    exit 1
fi
# Any error fails; packaging/deb/lintian-overrides says why a tag is overridden.
lintian --fail-on error "$deb" || {
    echo "lintian reports errors in $deb" >&2
    exit 1
}

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q "./$deb"
trap 'DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove -y -q frame-export >/dev/null' EXIT
test -x /usr/bin/frame-export
test -f /usr/share/applications/frame-export.desktop
test -f /usr/share/icons/hicolor/scalable/apps/frame-export.svg
test -f /usr/share/doc/frame-export/copyright
test -f /usr/share/doc/frame-export/changelog.gz
for program in $(dpkg -L frame-export | grep '^/usr/bin/'); do
    test -f "/usr/share/man/man1/$(basename "$program").1.gz" ||
        { echo "$program has no manual page" >&2; exit 1; }
done

QT_QPA_PLATFORM=offscreen /usr/bin/frame-export &
app=$!
sleep 3
kill -0 "$app" || { echo "the installed program did not stay up" >&2; exit 1; }
kill -TERM "$app"
status=0
wait "$app" || status=$?
[ "$status" -eq 0 ] || { echo "the installed program ended with $status" >&2; exit 1; }

test -x /usr/bin/frame-export-cli
zcat /usr/share/man/man1/frame-export-cli.1.gz | grep -q 'frame-export-cli \\- 从视频中导出照片'
work=$(mktemp -d)
trap 'rm -rf "$work"; DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove -y -q frame-export >/dev/null' EXIT
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -pix_fmt yuv420p \
    "$work/片段 1.mp4"
/usr/bin/frame-export-cli -q -n 10 -o "$work/照片" "$work/片段 1.mp4"
[ "$(ls "$work/照片")" = "$(printf '%s\n' 1.jpg 2.jpg 3.jpg 4.jpg 5.jpg)" ] ||
    { echo "the installed command line wrote: $(ls "$work/照片")" >&2; exit 1; }
echo "package: built, installed, started and quit cleanly; the command line exported a video"
