#!/usr/bin/env bash
# Makes the Windows downloads on Debian: cross-builds the program with
# MinGW-w64 against the libraries of scripts/windows_libs.sh (built the first
# time, 45 minutes to two hours on 2 cores), then packs the ZIP and the setup.exe
# into build/windows-mingw-x64/packages/.
#
#   scripts/windows.sh         the two downloads
#   scripts/windows.sh test    also the whole test suite under Wine, and the
#                              downloads installed, started and closed there
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-package}
case "$mode" in
    package | test) ;;
    *) echo "usage: $0 [test]" >&2; exit 2 ;;
esac

# The cross compiler comes with the libraries' script; Wine and the rest here
# (locales: the installer is also tested as Chinese Windows shows it).
source scripts/deps.sh wine wine64 nsis xvfb xdotool unzip ffmpeg icoutils locales
install_missing_packages

scripts/windows_libs.sh
FRAME_EXPORT_WINDOWS_LIBS=$(scripts/windows_libs.sh --path)
export FRAME_EXPORT_WINDOWS_LIBS
cache=$(dirname "$FRAME_EXPORT_WINDOWS_LIBS")
jobs=$(nproc)

echo "== Windows build"
# Libraries found in another prefix (an older recipe's) stay in CMake's
# cache: a build configured for one starts afresh.
fresh=()
cache_file=build/windows-mingw-x64/CMakeCache.txt
prefixes=$(grep -o "$cache/windows-libs-[A-Za-z0-9._-]*" "$cache_file" 2>/dev/null | sort -u || true)
if [ -n "$prefixes" ] && [ "$prefixes" != "$FRAME_EXPORT_WINDOWS_LIBS" ]; then
    fresh=(--fresh)
fi
cmake --preset windows-mingw-x64 "${fresh[@]}"
cmake --build --preset windows-mingw-x64 --parallel "$jobs"

if [ "$mode" = test ]; then
    echo "== Streams for the Windows tests, with Debian's encoders"
    scripts/windows_test_streams.sh build/windows-mingw-x64/tests/streams

    source scripts/wine_env.sh "$cache/wine"
    # One display and one Wine server for every Windows test: the window
    # tests and the downloads' tests draw on this display.
    display=:$((50 + RANDOM % 100))
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    display_pid=$!
    trap 'wineserver --kill 2>/dev/null || true; kill "$display_pid" 2>/dev/null || true' EXIT
    export DISPLAY=$display
    start_wine() {  # dpi
        set_wine_dpi "$1"
        wineserver --persistent
        # Wine's own services start with the first program and outlive it;
        # started here, they hold no test's output open (CTest would wait).
        wine cmd /c exit </dev/null >/dev/null 2>&1
    }
    start_wine 96
    echo "== Windows tests under Wine"
    ctest --preset windows-mingw-x64 --parallel "$jobs"
    # The display scales Chinese Windows is often set to: 125 % and 150 %.
    for dpi in 120 144; do
        echo "== Window tests at $dpi DPI"
        start_wine "$dpi"
        FRAME_EXPORT_EXPECT_DPI=$dpi ctest --preset windows-mingw-x64 -R '^window_test$'
    done
fi

echo "== Windows downloads"
(cd build/windows-mingw-x64 && cpack -C Release)
ls -l build/windows-mingw-x64/packages/*.zip build/windows-mingw-x64/packages/*-setup.exe

if [ "$mode" = test ]; then
    echo "== Windows downloads under Wine"
    scripts/windows_package_test.sh build/windows-mingw-x64
fi
