#!/usr/bin/env bash
# Builds the Windows x64 libraries the Windows program links (zlib,
# libjpeg-turbo, dav1d, zimg, FFmpeg, OpenCV, Qt's base, GoogleTest) with MinGW-w64,
# from Debian's own source packages of the versions the Linux build links.
# The prefix is cached outside the checkout under a name made of those
# versions and a hash of this recipe, so a second run takes seconds and a
# changed recipe builds anew.
#
#   windows_libs.sh            build the prefix if it is missing; print its path last
#   windows_libs.sh --path     print where the prefix is (or would be); build nothing
#   windows_libs.sh --check    succeed if the prefix is built or packed; build nothing
#   windows_libs.sh --pack DIR also write the prefix as NAME.tar.xz into DIR
#
# A packed prefix of exactly that name in ../shared/windows-libs/ is unpacked
# instead of building.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cache=${FRAME_EXPORT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/frame-export}
toolchain_source=$here/cmake/mingw-w64-x86_64.cmake
jobs=$(nproc)

mode=build pack_dir=
case "${1:-}" in
    --path) mode=path ;;
    --check) mode=check ;;
    --pack) pack_dir=${2:?--pack needs a folder} ;;
    "") ;;
    *) echo "usage: $0 [--path | --check | --pack DIR]" >&2; exit 2 ;;
esac

# The Linux build's own versions: the source package behind each library it links.
source_version() {  # binary package
    dpkg-query -W -f='${source:Version}' "$1" 2>/dev/null
}
upstream() {  # Debian version -> upstream part, without epoch, +dfsg nor revision
    local v=${1#*:}
    v=${v%-*}
    echo "${v%%[+~]*}"
}
if [ "$mode" = build ]; then
    source "$here/scripts/deps.sh" g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
        binutils-mingw-w64-x86-64 nasm meson dpkg-dev googletest libavcodec-dev xz-utils \
        autoconf automake libtool
    install_missing_packages
fi
declare -A version=(
    [zlib]=$(source_version zlib1g-dev)
    [libjpeg-turbo]=$(source_version libjpeg62-turbo-dev)
    [dav1d]=$(source_version libdav1d6)
    [zimg]=$(source_version libzimg-dev)
    [ffmpeg]=$(source_version libavcodec-dev)
    [opencv]=$(source_version libopencv-dev)
    [qt6-base]=$(source_version qt6-base-dev)
    [googletest]=$(source_version googletest)
)
for package in "${!version[@]}"; do
    [ -n "${version[$package]}" ] || {
        [ "$mode" = check ] && exit 1
        echo "The Linux package behind $package is not installed; run scripts/deps.sh first" >&2
        exit 1
    }
done

work=$cache/work
staging=$work/prefix
# CMake's build folders keep the toolchain file's path: a copy in the cache,
# not the checkout's, lets a build begun in one checkout resume in another.
toolchain=$work/mingw-w64-x86_64.cmake
triple=x86_64-w64-mingw32
export PKG_CONFIG_LIBDIR=$staging/lib/pkgconfig PKG_CONFIG_PATH=
unaligned=-Wa,-muse-unaligned-vector-move
cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DWINDOWS_LIBS="$staging"
    -DCMAKE_INSTALL_PREFIX="$staging" -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$staging")

# Debian's source package, its patches applied, in $work/<package>.
fetch() {  # package
    local package=$1
    (cd "$cache/sources" && apt-get source -q --download-only "$package=${version[$package]}")
    local dsc
    dsc=$(ls "$cache/sources/${package}_$(echo "${version[$package]#*:}")".dsc)
    rm -rf "${work:?}/$package"
    dpkg-source --no-check -x "$dsc" "$work/$package"
}

# The same archives and suites as the machine's own deb entries.
source "$here/scripts/deb_sources.sh"

build_zlib() {
    # Debian's zlib source has no Windows makefile; the library is these files.
    cd "$work/zlib"
    local sources=(adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast
        inflate inftrees trees uncompr zutil)
    $triple-gcc-posix -O2 -shared -o zlib1.dll "${sources[@]/%/.c}" -Wl,--out-implib,libz.dll.a
    mkdir -p "$staging/bin" "$staging/lib" "$staging/include"
    cp zlib1.dll "$staging/bin/"
    cp libz.dll.a "$staging/lib/"
    cp zlib.h zconf.h "$staging/include/"
}

build_jpeg() {
    cmake -S "$work/libjpeg-turbo" -B "$work/libjpeg-turbo/build" "${cmake_cross[@]}" \
        -DENABLE_STATIC=OFF -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
        -DCMAKE_ASM_NASM_COMPILER=nasm
    cmake --build "$work/libjpeg-turbo/build" --parallel "$jobs"
    cmake --install "$work/libjpeg-turbo/build"
}

build_dav1d() {
    cat >"$work/meson-cross.txt" <<EOF
[binaries]
c = '$triple-gcc-posix'
ar = '$triple-ar'
strip = '$triple-strip'
windres = '$triple-windres'
nasm = 'nasm'
pkg-config = 'pkg-config'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
    meson setup "$work/dav1d/build" "$work/dav1d" --cross-file "$work/meson-cross.txt" \
        --prefix="$staging" --libdir=lib --buildtype=release --default-library=shared \
        -Denable_tools=false -Denable_tests=false -Denable_examples=false
    ninja -C "$work/dav1d/build" -j"$jobs" install
}

build_zimg() {
    # The photos' colours: the same library and version as on Linux.
    cd "$work/zimg"
    ./autogen.sh
    ./configure --host=$triple --prefix="$staging" --enable-shared --disable-static \
        CC=$triple-gcc-posix CXX=$triple-g++-posix CXXFLAGS="-O2 $unaligned"
    make -j"$jobs"
    make install
}

build_ffmpeg() {
    mkdir -p "$work/ffmpeg/build"
    cd "$work/ffmpeg/build"
    # Every demuxer and decoder of FFmpeg's own, and its filters: bwdif and
    # scdet, and mpdecimate, which is GPL, as in Debian's own build; no
    # devices, network, non-free part nor outside library beyond zlib and dav1d.
    ../configure --prefix="$staging" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
        --cross-prefix=$triple- --cc=$triple-gcc-posix --cxx=$triple-g++-posix \
        --pkg-config=pkg-config --extra-cflags="-I$staging/include $unaligned" \
        --extra-ldflags="-L$staging/lib" \
        --enable-shared --disable-static --disable-programs --disable-doc --disable-debug \
        --disable-autodetect --enable-w32threads --enable-zlib --enable-libdav1d \
        --disable-network --disable-avdevice --disable-postproc --enable-avfilter --enable-gpl \
        --disable-swresample --enable-asm --enable-x86asm
    make -j"$jobs"
    make install
}

build_opencv() {
    # On a Windows target OpenCV looks for FFmpeg with pkg-config only when
    # pkg-config has been found; find it before its checks.
    echo 'find_package(PkgConfig REQUIRED)' >"$work/opencv-find-pkgconfig.cmake"
    cmake -S "$work/opencv" -B "$work/opencv/build" "${cmake_cross[@]}" \
        -DCMAKE_PROJECT_INCLUDE="$work/opencv-find-pkgconfig.cmake" \
        -DBUILD_LIST=core,imgproc,imgcodecs,videoio -DBUILD_SHARED_LIBS=ON \
        -DBUILD_TESTS=OFF -DBUILD_PERF_TESTS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOCS=OFF \
        -DBUILD_opencv_apps=OFF -DBUILD_JAVA=OFF -DBUILD_opencv_python3=OFF \
        -DOPENCV_GENERATE_PKGCONFIG=OFF -DINSTALL_CREATE_DISTRIB=OFF \
        -DOPENCV_BIN_INSTALL_PATH=bin -DOPENCV_LIB_INSTALL_PATH=lib \
        -DOPENCV_CONFIG_INSTALL_PATH=lib/cmake/opencv4 -DOPENCV_INCLUDE_INSTALL_PATH=include/opencv4 \
        -DOPENCV_3P_LIB_INSTALL_PATH=lib/opencv4/3rdparty -DOPENCV_OTHER_INSTALL_PATH=share/opencv4 \
        -DOPENCV_LICENSES_INSTALL_PATH=share/licenses/opencv4 \
        -DWITH_FFMPEG=ON -DOPENCV_FFMPEG_SKIP_DOWNLOAD=ON -DVIDEOIO_PLUGIN_LIST= \
        -DWITH_JPEG=ON -DBUILD_JPEG=OFF -DBUILD_ZLIB=OFF -DWITH_OPENMP=ON -DWITH_PTHREADS_PF=OFF \
        -DWITH_PNG=OFF -DWITH_TIFF=OFF -DWITH_WEBP=OFF -DWITH_OPENJPEG=OFF -DWITH_JASPER=OFF \
        -DWITH_OPENEXR=OFF -DWITH_IPP=OFF -DWITH_ITT=OFF -DWITH_LAPACK=OFF -DWITH_EIGEN=OFF \
        -DWITH_OPENCL=OFF -DWITH_PROTOBUF=OFF -DWITH_QUIRC=OFF -DWITH_ADE=OFF -DWITH_DSHOW=OFF \
        -DWITH_MSMF=OFF -DWITH_OBSENSOR=OFF -DWITH_GSTREAMER=OFF -DWITH_1394=OFF -DWITH_VTK=OFF \
        -DWITH_GTK=OFF -DWITH_WIN32UI=OFF -DWITH_OPENGL=OFF -DWITH_CUDA=OFF -DWITH_VA=OFF \
        -DWITH_IMGCODEC_HDR=OFF -DWITH_IMGCODEC_SUNRASTER=OFF -DWITH_IMGCODEC_PXM=OFF \
        -DWITH_IMGCODEC_PFM=OFF -DWITH_GDAL=OFF -DWITH_GDCM=OFF -DWITH_FLATBUFFERS=OFF
    cmake --build "$work/opencv/build" --parallel "$jobs"
    cmake --install "$work/opencv/build"
    # Its video input is FFmpeg, linked in; its parallel loops run on OpenMP
    # (OpenCV's pthreads back-end is for Unix only).
    local imports
    imports=$($triple-objdump -p "$staging"/bin/libopencv_videoio*.dll)
    [[ $imports == *"DLL Name: avformat-"* ]] || {
        echo "OpenCV's video input does not link FFmpeg"
        return 1
    }
    imports=$($triple-objdump -p "$staging"/bin/libopencv_core*.dll)
    [[ $imports == *"DLL Name: libgomp-"* ]] || {
        echo "OpenCV has no parallel back-end"
        return 1
    }
}

build_qt() {
    cmake -S "$work/qt6-base" -B "$work/qt6-base/build" "${cmake_cross[@]}" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DBUILD_WITH_PCH=OFF \
        -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF -DINPUT_opengl=no \
        -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_testlib=ON -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DINPUT_freetype=qt \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF \
        -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_freetype=OFF \
        -DFEATURE_system_doubleconversion=OFF -DCMAKE_C_FLAGS="$unaligned" \
        -DCMAKE_CXX_FLAGS="$unaligned"
    cmake --build "$work/qt6-base/build" --parallel "$jobs"
    cmake --install "$work/qt6-base/build"
}

build_gtest() {
    cmake -S /usr/src/googletest -B "$work/googletest" "${cmake_cross[@]}" \
        -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON -DBUILD_SHARED_LIBS=OFF
    cmake --build "$work/googletest" --parallel "$jobs"
    cmake --install "$work/googletest"
}

build_runtime() {
    # MinGW's own runtime DLLs beside the rest, so one folder holds them all.
    local dll
    for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll libgomp-1.dll; do
        cp "$($triple-g++-posix -print-file-name=$dll)" "$staging/bin/"
    done
}

build_translations() {
    # Qt's Chinese texts; the .qm files are the same on every platform.
    mkdir -p "$staging/translations"
    cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$staging/translations/"
}

steps=("deb-src entries|enable_sources")
for package in zlib libjpeg-turbo dav1d zimg ffmpeg opencv qt6-base; do
    steps+=("source of $package|fetch $package")
done
steps+=(
    "zlib ${version[zlib]}|build_zlib"
    "libjpeg-turbo ${version[libjpeg-turbo]}|build_jpeg"
    "dav1d ${version[dav1d]}|build_dav1d"
    "zimg ${version[zimg]}|build_zimg"
    "ffmpeg ${version[ffmpeg]}|build_ffmpeg"
    "opencv ${version[opencv]}|build_opencv"
    "qt6-base ${version[qt6-base]}|build_qt"
    "googletest ${version[googletest]}|build_gtest"
    "MinGW runtime|build_runtime"
    "Qt's Chinese texts|build_translations"
)

# The name holds the versions and a hash of the recipe: the toolchain file,
# and every step with the code it runs.
chain_start=$({
    cat "$toolchain_source"
    declare -p version
} | sha256sum | cut -c1-16)
link() {  # previous-hash step-entry -> the hash of the recipe up to that step
    local command=${2#*|}
    printf '%s\n%s\n' "$1" "$(declare -f "${command%% *}"; echo "$command")" | sha256sum | cut -c1-16
}
recipe_hash=$chain_start
for entry in "${steps[@]}"; do recipe_hash=$(link "$recipe_hash" "$entry"); done
recipe_hash=${recipe_hash:0:10}
name="windows-libs-ffmpeg$(upstream "${version[ffmpeg]}")-opencv$(upstream "${version[opencv]}")"
name+="-qt$(upstream "${version[qt6-base]}")-$recipe_hash"
prefix=$cache/$name

shared_pack=$here/../shared/windows-libs/$name.tar.xz
case "$mode" in
    path) echo "$prefix"; exit 0 ;;
    check) [ -f "$prefix/.complete" ] || [ -f "$shared_pack" ]; exit ;;
esac

pack() {
    [ -n "$pack_dir" ] || return 0
    mkdir -p "$pack_dir"
    tar -C "$cache" -cJf "$pack_dir/$name.tar.xz.partial" "$name"
    mv "$pack_dir/$name.tar.xz.partial" "$pack_dir/$name.tar.xz"
    echo "packed: $pack_dir/$name.tar.xz"
}

if [ -f "$prefix/.complete" ]; then
    pack
    echo "$prefix"
    exit 0
fi
if [ -f "$shared_pack" ]; then
    echo "Unpacking $shared_pack"
    rm -rf "$prefix"
    mkdir -p "$cache"
    tar -C "$cache" -xJf "$shared_pack"
    [ -f "$prefix/.complete" ] || { echo "$shared_pack holds no complete prefix" >&2; exit 1; }
    pack
    echo "$prefix"
    exit 0
fi

# A failed or interrupted build resumes at the step that did not finish;
# a step whose recipe changed builds again, with every step after it.
mkdir -p "$work/logs" "$work/stamps" "$cache/sources"
cp "$toolchain_source" "$toolchain"
started=$SECONDS
echo "Building the Windows libraries into $prefix (45 minutes to two hours on 2 cores)"

step() {  # step-entry: one line per step with its time; the log's tail on failure
    local step_name=${1%%|*} begin=$SECONDS
    local -a command
    read -ra command <<<"${1#*|}"
    printf '  %-28s' "$step_name"
    chain=$(link "$chain" "$1")
    local stamp=$work/stamps/${step_name// /_}
    if [ "$(cat "$stamp" 2>/dev/null)" = "$chain" ]; then
        echo "done before"
        return 0
    fi
    rm -f "$stamp"
    # In the background, so that errexit holds inside the step.
    "${command[@]}" >"$work/logs/$step_name.log" 2>&1 &
    if wait $!; then
        printf 'done in %dm%02ds\n' $(((SECONDS - begin) / 60)) $(((SECONDS - begin) % 60))
        echo "$chain" >"$stamp"
    else
        echo "FAILED after $((SECONDS - begin)) s; the end of $work/logs/$step_name.log:"
        tail -n 40 "$work/logs/$step_name.log"
        exit 1
    fi
}

chain=$chain_start
for entry in "${steps[@]}"; do step "$entry"; done

{
    echo "Windows x64 libraries built by scripts/windows_libs.sh in $((SECONDS - started)) s"
    for package in $(printf '%s\n' "${!version[@]}" | sort); do
        echo "$package ${version[$package]}"
    done
} >"$staging/.complete"
rm -rf "$prefix"
mv "$staging" "$prefix"
rm -rf "$work"
echo "Built in $(((SECONDS - started) / 60)) min; $(du -sh "$prefix" | cut -f1)"
pack
echo "$prefix"
