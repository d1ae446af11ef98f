#!/usr/bin/env bash
# Tests the Windows downloads under Wine, as a Windows user gets them:
#  - the ZIP holds every DLL that the program and its DLLs import, beyond
#    Windows' own, and none that nothing imports (the Qt plugins aside);
#  - neither the ZIP nor the installed folder holds an OpenCV DLL (only the
#    tests use OpenCV);
#  - the ZIP holds the program's licence, THIRD-PARTY.txt and a licence
#    text for every DLL (a table below), each naming its Debian source;
#  - every EXE and DLL has ASLR (with relocations) and DEP, and the program
#    carries its application manifest;
#  - unzipped into a folder whose name has Chinese and a space, the program
#    opens its window on the real windows platform, titled, 420 x 200,
#    centred, and ends with 0 when asked to close; also at 125 % and 150 %,
#    and started from a folder where libraries are planted, none of which
#    it loads;
#  - the unzipped command line exports a video between folders with Chinese
#    and spaces in their names, its output redirected to a file in UTF-8;
#  - setup.exe shows its pages in Chinese on Chinese Windows, the licence
#    page (a screenshot) after the welcome page;
#  - setup.exe installs silently into Program Files with a Start-menu entry,
#    an uninstaller and the same notices, the installed program starts and
#    closes, and the silent uninstall removes its folder.
# Usage: windows_package_test.sh BUILD_DIR, with wine_env.sh sourced and
# DISPLAY an X display of 1920 x 1080 with no window manager.
set -euo pipefail
scripts=$(cd "$(dirname "$0")" && pwd)  # the checks below run in other folders
source "$scripts/wine_env.sh" "$WINEPREFIX"
build=$(cd "$1" && pwd)
zip=$(ls "$build"/packages/frame-export-*-win64.zip)
setup=$(ls "$build"/packages/frame-export-*-win64-setup.exe)
objdump=x86_64-w64-mingw32-objdump
title="导出视频照片--byQuarvel"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
# The programs link no OpenCV: any DLL of it in a download is a fault.
expect_no_opencv() {  # folder, what it is
    local found
    found=$(find "$1" \( -iname 'libopencv_*.dll' -o -iname 'opencv_*.dll' \) -printf '%P\n' | sort)
    [ -z "$found" ] || fail "$2 holds OpenCV: $(tr '\n' ' ' <<<"$found")"
}

# Windows' own DLLs, which a download must not carry.
declare -A system_dll=()
for name in advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll d3d11.dll d3d9.dll dwmapi.dll \
    dwrite.dll dxgi.dll gdi32.dll imm32.dll kernel32.dll mpr.dll msvcrt.dll netapi32.dll ntdll.dll \
    ole32.dll oleaut32.dll secur32.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll \
    userenv.dll uxtheme.dll version.dll winmm.dll ws2_32.dll wtsapi32.dll authz.dll crypt32.dll \
    rpcrt4.dll psapi.dll winspool.drv; do
    system_dll[$name]=1
done

echo "-- the ZIP's DLLs against the imports"
folder="$tmp/视频 工具"
mkdir -p "$folder"
unzip -q "$zip" -d "$folder"
expect_no_opencv "$folder" "the ZIP"
app=$(dirname "$(find "$folder" -name frame-export.exe)")
cd "$app"
mapfile -t binaries < <(find . -iname '*.exe' -o -iname '*.dll' | sed 's|^\./||' | sort)
declare -A shipped=() imported=()
for file in "${binaries[@]}"; do
    shipped[$(basename "${file,,}")]=$file
    if grep -q "Wine builtin DLL" "$file"; then fail "$file is one of Wine's DLLs"; fi
done
for file in "${binaries[@]}"; do
    while read -r name; do
        imported[${name,,}]=1
        if [ -z "${shipped[${name,,}]:-}" ] && [ -z "${system_dll[${name,,}]:-}" ] &&
            [[ "${name,,}" != api-ms-win-* ]]; then
            fail "$file imports $name, which the ZIP lacks"
        fi
    done < <($objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' | tr -d '\r')
done
for name in "${!shipped[@]}"; do
    file=${shipped[$name]}
    case "$file" in
        *.exe | platforms/* | styles/*) continue ;;
    esac
    [ -n "${imported[$name]:-}" ] || fail "$file is in the ZIP, but nothing imports it"
done
[ -f translations/qtbase_zh_CN.qm ] || fail "Qt's Chinese texts are missing"
[ -f qt.conf ] || fail "qt.conf is missing"
echo "${#binaries[@]} files checked: $(printf '%s\n' "${binaries[@]}" | tr '\n' ' ')"

echo "-- the licences"
# Each library the downloads ship and the notice in licenses\ that covers it:
# a library added without its notice fails here.
declare -A licence=(
    [qt6core.dll]=Qt [qt6gui.dll]=Qt [qt6widgets.dll]=Qt
    [platforms/qwindows.dll]=Qt [styles/qwindowsvistastyle.dll]=Qt
    [translations/qtbase_zh_cn.qm]=Qt-translations
    [avcodec-59.dll]=FFmpeg [avfilter-8.dll]=FFmpeg [avformat-59.dll]=FFmpeg
    [avutil-57.dll]=FFmpeg [swscale-6.dll]=FFmpeg
    [libjpeg-62.dll]=libjpeg-turbo [zlib1.dll]=zlib [libdav1d.dll]=dav1d
    [libzimg-2.dll]=zimg
    [libstdc++-6.dll]=GCC-runtime [libgcc_s_seh-1.dll]=GCC-runtime
    [libwinpthread-1.dll]=MinGW-w64
)
# The licences' own texts go with the binaries; the GPL's with the LGPL-3 it adds to.
declare -A licence_text=(
    [Qt]="LGPL-3 GPL-3" [Qt-translations]=GPL-3 [FFmpeg]=GPL-2 [GCC-runtime]=GPL-3
)
grep -q 'MIT License' LICENSE.txt && grep -q 'Copyright (c) 2026 the frame-export developers' LICENSE.txt ||
    fail "LICENSE.txt is not the program's licence"
grep -q 'GNU General Public License, version 3' LICENSE.txt ||
    fail "LICENSE.txt does not say that the downloads as a whole are under the GPL"
[ -f THIRD-PARTY.txt ] || fail "THIRD-PARTY.txt is missing"
mapfile -t bundled < <(find . -iname '*.dll' -o -iname '*.qm' | sed 's|^\./||' | sort)
for file in "${bundled[@]}"; do
    project=${licence[${file,,}]:-}
    [ -n "$project" ] || fail "$file has no licence in the test's table"
    notice=licenses/$project.txt
    [ -s "$notice" ] || fail "$file: its licence $notice is missing"
    grep -qF "${file//\//\\}" THIRD-PARTY.txt || fail "THIRD-PARTY.txt does not list $file"
done
for project in $(printf '%s\n' "${licence[@]}" | sort -u); do
    # Its entry names the Debian source and version it was built from.
    grep -B1 "^  Notices:  licenses.$project.txt" THIRD-PARTY.txt |
        grep -q "^  Source:   Debian source package [a-z0-9.+-]* [0-9]" ||
        fail "THIRD-PARTY.txt names no source for $project"
    for text in ${licence_text[$project]:-}; do
        grep -q "^==== /usr/share/common-licenses/$text" "licenses/$project.txt" ||
            fail "licenses/$project.txt lacks the text of $text"
    done
done
# FFmpeg says how it was configured: a non-free part, or GPL version 3 only,
# would change its licence.
for file in "${bundled[@]}"; do
    [ "${licence[${file,,}]}" = FFmpeg ] || continue
    grep -qa 'license: GPL version 2 or later' "$file" || fail "$file is not FFmpeg's GPL build"
done
echo "${#bundled[@]} libraries and texts, each with its licence: $(ls licenses | tr '\n' ' ')"

echo "-- ASLR and DEP in every EXE and DLL"
for file in "${binaries[@]}"; do
    header=$($objdump -p "$file")
    for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
        grep -qw "$flag" <<<"$header" || fail "$file lacks $flag"
    done
    # Without relocations the loader cannot move it, whatever the flag says.
    $objdump -h "$file" | grep -qw '\.reloc' || fail "$file has no relocations"
done

echo "-- the application manifest"
manifest=$(wrestool -x --raw -t 24 frame-export.exe 2>/dev/null) || fail "frame-export.exe has no manifest"
expect_in_manifest() {  # pattern, what it is
    grep -q "$1" <<<"$manifest" || fail "the manifest lacks $2"
}
expect_in_manifest 'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"' "Windows 10 and 11"
expect_in_manifest '<longPathAware[^>]*>true</longPathAware>' "long paths"
expect_in_manifest '<dpiAwareness[^>]*>PerMonitorV2</dpiAwareness>' "per-monitor DPI awareness"
expect_in_manifest '<dpiAware[^>]*>true/pm</dpiAware>' "DPI awareness before Windows 10"
expect_in_manifest 'requestedExecutionLevel level="asInvoker"' "asInvoker"

# The first visible window whose title matches, waited for up to 60 s. Each
# try is a search of its own: xdotool gives up for good on an X error, which
# a window that Wine destroys in the middle of a search raises.
visible_window() {  # a regular expression of the title
    local found end=$((SECONDS + 60))
    while [ "$SECONDS" -lt "$end" ]; do
        found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
        [ -n "$found" ] && echo "$found" && return 0
        sleep 0.5
    done
    return 1
}

start_and_close() {  # the .exe (a Unix path), the folder to start it in, a screenshot or ""
    local program=$1 start_in=$2 screenshot=$3 pid window status
    (cd "$start_in" && exec wine "$program") &
    pid=$!
    window=$(visible_window "^${title}\$") ||
        fail "no window titled $title"
    sleep 2  # let it draw
    # The X window is the client area, 420 x 200 at the display scale; the
    # frame, which the program centres, starts a caption above it. Centred
    # to the pixel: at 125 % the screen's 697.5 becomes 697 or 698.
    local width=$((420 * dpi / 96)) height=$((200 * dpi / 96))
    local left=$(((1920 - width) / 2)) top=$(((1080 - height) / 2)) placed=no
    # On a busy machine Wine may show the window a moment before it is
    # where the program puts it: its place is read until it settles, 10 s.
    local settle=$((SECONDS + 10))
    while :; do
        eval "$(xdotool getwindowgeometry --shell "$window")"
        if [ "$WIDTH" = "$width" ] && [ "$HEIGHT" = "$height" ] && [ "$X" -ge "$left" ] &&
            [ "$X" -le $((left + 1)) ] && [ "$Y" -gt "$top" ] &&
            [ "$Y" -lt $((top + 40 * dpi / 96)) ]; then
            placed=yes
            break
        fi
        [ "$SECONDS" -lt "$settle" ] || break
        sleep 0.5
    done
    echo "window at $X,$Y, $WIDTH x $HEIGHT at $dpi DPI"
    [ "$WIDTH" = "$width" ] && [ "$HEIGHT" = "$height" ] ||
        fail "the client area is $WIDTH x $HEIGHT, not $width x $height"
    [ "$placed" = yes ] || fail "the window is not centred"
    if [ -n "$screenshot" ]; then
        ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x$HEIGHT" \
            -i "$DISPLAY+$X,$Y" -frames:v 1 "$screenshot"
    fi
    # As Windows asks a program to close: WM_CLOSE to its window.
    wine taskkill /im "$(basename "$program")" >/dev/null 2>&1
    status=0
    timeout 30 tail --pid="$pid" -f /dev/null || fail "the program did not close"
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "the program ended with $status"
}
dpi=96
set_wine_dpi "$dpi"  # whatever an interrupted run left

echo "-- the unzipped program"
start_and_close "$app/frame-export.exe" "$app" "$build/window-windows.png"

echo "-- the unzipped command line"
clip="$tmp/视频 片段.mp4"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -pix_fmt yuv420p "$clip"
status=0
"$scripts/wine_run.sh" "$app/frame-export-cli.exe" -n 10 \
    -o "$(winepath -w "$tmp/照片 输出")" "$(winepath -w "$clip")" \
    >"$tmp/cli.txt" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the command line ended with $status: $(cat "$tmp/cli.txt")"
[ "$(ls "$tmp/照片 输出")" = "$(printf '%s\n' 1.jpg 2.jpg 3.jpg 4.jpg 5.jpg)" ] ||
    fail "the command line wrote: $(ls "$tmp/照片 输出")"
grep -q '共 1 个视频：完成 1 个，失败 0 个，选中 5 帧，导出照片 5 张' "$tmp/cli.txt" ||
    fail "the command line's summary: $(cat "$tmp/cli.txt")"

echo "-- started from a folder where libraries are planted"
planted="$tmp/下载 planted"
mkdir -p "$planted"
for name in opencv_videoio_msmf460_64.dll opencv_videoio_intel_mfx460_64.dll \
    opencv_videoio_ffmpeg460_64.dll d3dcompiler_47.dll opengl32sw.dll dwmapi.dll uxtheme.dll \
    version.dll; do
    cp "$build/tests/planted.dll" "$planted/$name"
done
start_and_close "$app/frame-export.exe" "$planted" ""
loaded=$(find "$planted" -name '*.loaded')
[ -z "$loaded" ] || fail "planted libraries were loaded: $loaded"

for dpi in 120 144; do
    echo "-- the unzipped program at $dpi DPI"
    set_wine_dpi "$dpi"
    start_and_close "$app/frame-export.exe" "$app" "$build/window-windows-$dpi.png"
done
dpi=96
set_wine_dpi "$dpi"

echo "-- setup.exe's licence page, on Chinese Windows"
# A Chinese locale of the test's own (LOCPATH), which Wine takes for the
# user's language, as Chinese Windows has it; the installer picks its pages'
# language from it.
locales="$tmp/locales"
mkdir -p "$locales"
localedef -c -i zh_CN -f UTF-8 "$locales/zh_CN.UTF-8" || fail "no Chinese locale for the installer"
(exec env LOCPATH="$locales" LC_ALL=zh_CN.UTF-8 wine "$setup") &
setup_pid=$!
window=$(visible_window '^导出视频照片 安装$') ||
    fail "setup.exe shows no window titled 导出视频照片 安装"
sleep 2
# Past the welcome page: its default button is "下一步".
xdotool windowfocus --sync "$window" key Return
sleep 2
eval "$(xdotool getwindowgeometry --shell "$window")"
ffmpeg -loglevel error -y -f x11grab -draw_mouse 0 -video_size "${WIDTH}x$HEIGHT" \
    -i "$DISPLAY+$X,$Y" -frames:v 1 "$build/setup-license.png"
wine taskkill /f /im "$(basename "$setup")" >/dev/null 2>&1 || true
timeout 30 tail --pid="$setup_pid" -f /dev/null || fail "setup.exe did not end"
wait "$setup_pid" || true

echo "-- setup.exe"
program_files="$WINEPREFIX/drive_c/Program Files/frame-export"
rm -rf "$program_files"
wine "$setup" /S
[ -f "$program_files/frame-export.exe" ] || fail "setup.exe installed nothing into Program Files"
[ -f "$program_files/frame-export-cli.exe" ] || fail "setup.exe did not install the command line"
expect_no_opencv "$program_files" "the installed folder"
find "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu" -name '导出视频照片.lnk' |
    grep -q . || fail "no Start-menu entry"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\frame-export' \
    /v UninstallString >/dev/null 2>&1 || fail "no uninstaller among the system's programs"
for notice in LICENSE.txt THIRD-PARTY.txt licenses; do
    diff -r "$app/$notice" "$program_files/$notice" >/dev/null ||
        fail "setup.exe installed another $notice than the ZIP holds"
done
start_and_close "$program_files/frame-export.exe" "$program_files" ""
wine "$program_files/Uninstall.exe" /S
for _ in $(seq 60); do
    [ -e "$program_files" ] || break
    sleep 1
done
[ ! -e "$program_files" ] || fail "the uninstaller left $program_files"
echo "Windows downloads: passed"
