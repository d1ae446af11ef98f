# Sourced by the run and test scripts: installs the Debian packages the
# build needs, once. Safe to source again; it installs only what is missing.
# OpenCV and GoogleTest are for the tests only: OpenCV is their reference,
# and the programs link neither.
frame_export_packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev libopencv-dev libgtest-dev
    libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libzimg-dev libjpeg62-turbo-dev
    fonts-wqy-microhei qt6-translations-l10n
    "$@"
)

install_missing_packages() {
    local missing=() package
    for package in "${frame_export_packages[@]}"; do
        dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    if ! command -v apt-get >/dev/null; then
        echo "Missing packages (install them by hand): ${missing[*]}" >&2
        return 1
    fi
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || {
            echo "Run as root or install sudo; missing: ${missing[*]}" >&2
            return 1
        }
        as_root=(sudo)
    fi
    echo "Installing ${missing[*]}"
    "${as_root[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q "${missing[@]}"
}
