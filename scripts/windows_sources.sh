#!/usr/bin/env bash
# Gathers the source of everything the Windows downloads bundle: each Debian
# source package, at the very version THIRD-PARTY.txt names, into one folder,
# and this program's own source from the checkout, to be published beside
# the ZIP and the setup.exe (the offer of the source that the GPL asks for).
#
#   windows_sources.sh DIR [ZIP | THIRD-PARTY.txt]
#
# Without the second argument it reads the THIRD-PARTY.txt in the ZIP that
# scripts/windows.sh made. DIR ends up with each package's .dsc, its
# tarballs and Debian's patches, frame-export-<version>.tar.gz (the
# checkout's HEAD, which should be what the downloads were built from), and
# SOURCES.txt, the list it was made from.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: $0 DIR [ZIP | THIRD-PARTY.txt]}
from=${2:-}
if [ -z "$from" ]; then
    from=$(ls "$here"/build/windows-mingw-x64/packages/frame-export-*-win64.zip 2>/dev/null | tail -n 1)
    [ -n "$from" ] || { echo "No Windows ZIP yet: run scripts/windows.sh, or name THIRD-PARTY.txt" >&2; exit 1; }
fi

source "$here/scripts/deps.sh" unzip git
install_missing_packages

case "$from" in
    *.zip) notices=$(unzip -p "$from" '*/THIRD-PARTY.txt') ;;
    *) notices=$(cat "$from") ;;
esac
# "  Source:   Debian source package ffmpeg 7:5.1.8-0+deb12u1", one per project.
mapfile -t packages < <(printf '%s\n' "$notices" | tr -d '\r' |
    sed -n 's/^ *Source: *Debian source package \([^ ]*\) \([^ ]*\)$/\1=\2/p' | sort -u)
[ ${#packages[@]} -gt 0 ] || { echo "$from names no Debian source package" >&2; exit 1; }

source "$here/scripts/deb_sources.sh"
enable_sources

mkdir -p "$out"
cd "$out"
missing=()
for package in "${packages[@]}"; do
    echo "== $package"
    # apt checks every file against the archive's signed checksums.
    apt-get source -q --download-only "$package" || missing+=("$package")
done
# "frame-export 0.1.0 is under the MIT licence ...": the program's version.
program=$(printf '%s\n' "$notices" | tr -d '\r' |
    sed -n 's/^frame-export \([^ ]*\) is under .*$/\1/p' | head -n 1)
[ -n "$program" ] || { echo "$from does not say which frame-export it comes with" >&2; exit 1; }
git -C "$here" archive --format=tar.gz --prefix="frame-export-$program/" \
    -o "$PWD/frame-export-$program.tar.gz" HEAD
printf '%s\n' "${packages[@]}" "frame-export=$program" >SOURCES.txt
if [ ${#missing[@]} -gt 0 ]; then
    echo "Not fetched from this machine's archives; snapshot.debian.org keeps every version:" >&2
    for package in "${missing[@]}"; do
        echo "  https://snapshot.debian.org/package/${package%%=*}/${package#*=}/" >&2
    done
    exit 1
fi
echo "The source of ${#packages[@]} packages and of frame-export $program is in $out: $(du -sh . | cut -f1)"
