#!/usr/bin/env bash
# Times the stale-file sweep that starts every export on a folder of 100,000
# photos: on Linux, and the Windows build under Wine where the Windows
# libraries are built. Usage: bench/sweep.sh [files, default 100000]
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Empty photos named as an export names them; made here, as Wine makes files slowly.
mkdir "$work/photos"
(cd "$work/photos" && seq 1 "$files" | sed 's/$/.jpg/' | xargs touch)

cmake --preset test >/dev/null
cmake --build --preset test --target sweep_bench
echo "Linux:   $(build/test/bench/sweep_bench "$work/photos")"

if scripts/windows_libs.sh --check; then
    FRAME_EXPORT_WINDOWS_LIBS=$(scripts/windows_libs.sh --path)
    export FRAME_EXPORT_WINDOWS_LIBS
    cmake --preset windows-mingw-x64 >/dev/null
    cmake --build --preset windows-mingw-x64 --target sweep_bench
    source scripts/wine_env.sh "$(dirname "$FRAME_EXPORT_WINDOWS_LIBS")/wine"
    export WINEPATH="Z:$FRAME_EXPORT_WINDOWS_LIBS/bin"
    echo "Windows: $(wine build/windows-mingw-x64/bench/sweep_bench.exe "$work/photos")"
else
    echo "Windows: skipped, the Windows libraries are not built"
fi
