#!/usr/bin/env bash
# Gathers the source of everything the Windows downloads bundle: each Debian
# source package, at the very version THIRD-PARTY.txt names, into one folder,
# to be published beside the ZIP and the setup.exe (the offer of the source
# that the LGPL and the GPL ask for).
#
#   windows_sources.sh DIR [ZIP | THIRD-PARTY.txt]
#
# Without the second argument it reads the THIRD-PARTY.txt in the ZIP that
# scripts/windows.sh made. DIR ends up with each package's .dsc, its
# tarballs and Debian's patches, and SOURCES.txt, the list it was made from.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: $0 DIR [ZIP | THIRD-PARTY.txt]}
from=${2:-}
if [ -z "$from" ]; then
    from=$(ls "$here"/build/windows-mingw-x64/packages/frame-export-*-win64.zip 2>/dev/null | tail -n 1)
    [ -n "$from" ] || { echo "No Windows ZIP yet: run scripts/windows.sh, or name THIRD-PARTY.txt" >&2; exit 1; }
fi

source "$here/scripts/deps.sh" unzip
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
printf '%s\n' "${packages[@]}" >SOURCES.txt
if [ ${#missing[@]} -gt 0 ]; then
    echo "Not fetched from this machine's archives; snapshot.debian.org keeps every version:" >&2
    for package in "${missing[@]}"; do
        echo "  https://snapshot.debian.org/package/${package%%=*}/${package#*=}/" >&2
    done
    exit 1
fi
echo "The source of ${#packages[@]} packages is in $out: $(du -sh . | cut -f1)"
