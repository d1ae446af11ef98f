#!/usr/bin/env bash
# Times the export against ffmpeg on clips it makes itself and writes
# bench/RESULTS.md. Usage: bench/run.sh [runs per command, default 5]
#
# FRAME_EXPORT_BENCH_ONLY="av1" (any of hevc, vp9 and av1) times only the late
# ranges of those codecs, their index pass and, for HEVC, the Windows build,
# and puts those rows into bench/RESULTS.md in place of the ones a whole run
# wrote there: minutes instead of the whole run, after one codec's reading
# changed. FRAME_EXPORT_BENCH_ONLY=colours times only the colour cases (BT.709
# against untagged, HLG against SDR 10-bit) and puts their section in place;
# FRAME_EXPORT_BENCH_ONLY=shapes the same for interlaced video and the
# photos' shapes, and, with FRAME_EXPORT_BENCH_BEFORE=<commit>, case 1
# against the command line built from that commit; FRAME_EXPORT_BENCH_ONLY=
# choices the frames chosen by keyframes, seconds and scenes.
set -euo pipefail
# A command failing inside $(...) stops the run too, instead of leaving a
# row with wrong numbers.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
source scripts/deps.sh ffmpeg hyperfine time strace
install_missing_packages
runs=${1:-5}
only=${FRAME_EXPORT_BENCH_ONLY:-}
codecs=${only:-hevc vp9 av1}
for codec in $codecs; do
    case $codec in
        hevc | vp9 | av1 | colours | shapes | choices) ;;
        *) echo "FRAME_EXPORT_BENCH_ONLY: $codec is none of hevc, vp9, av1, colours, shapes, choices" >&2
            exit 2 ;;
    esac
done

cmake --preset release >/dev/null
cmake --build --preset release --target frame-export-cli
cli=build/release/src/cli/frame-export-cli
# Wine's services, left running by a Windows test, take a core now and then:
# the tables say how many ran as they were measured.
wine_services=$(pgrep -c winedevice || true)

work=bench/work
mkdir -p "$work"
clip() {  # seconds
    local file=$work/clip$1.mp4
    [ -f "$file" ] || ffmpeg -loglevel error -f lavfi -i "testsrc2=size=1920x1080:rate=30:duration=$1" \
        -c:v libx264 -pix_fmt yuv420p "$file"
    echo "$file"
}
clip20=$(clip 20)
clip60=$(clip 60)
out=$work/out
fresh="rm -rf $out && mkdir -p $out"
# One export by the command line: interval, start, end, and "all" for every frame.
export_args() {  # interval start end [all]
    echo "-q -o $out -n $1 -s $2 -e $3${4:+ -a}"
}
ours() {  # video interval start end [all]
    local video=$1
    shift
    echo "$cli $(export_args "$@") $video"
}

field() {  # hyperfine JSON file, command index, field (median, mean, user, system)
    python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['results'][int(sys.argv[2])][sys.argv[3]])" "$@"
}
median() { field "$1" "$2" median; }
# CPU time over wall time: how many cores a command kept busy, on average.
busy() {  # hyperfine JSON file, command index
    python3 -c "import json,sys; r=json.load(open(sys.argv[1]))['results'][int(sys.argv[2])]; print('%.2f' % ((r['user'] + r['system']) / r['mean']))" "$@"
}
ratio() { python3 -c "print('%.2f' % ($1 / $2))"; }
verdict() {  # measure, the most it may be
    python3 -c "import sys; print('met' if float(sys.argv[1]) <= float(sys.argv[2]) else 'MISSED')" \
        "$@"
}
# When a row was measured, and the load over its last minute: the rows of a
# partial run sit beside older ones, and a busy machine shows in the times.
measured() {
    echo "$(date -u '+%Y-%m-%d %H:%M'), load $(cut -d' ' -f1 /proc/loadavg)"
}
compare() {  # name, our command, their command[, the most the ratio may be]
    local json=$work/$1.json
    hyperfine --style basic --runs "$runs" --warmup 1 --prepare "$fresh" --export-json "$json" \
        -n export "$2" -n ffmpeg "$3" >&2
    local ours theirs r
    ours=$(median "$json" 0)
    theirs=$(median "$json" 1)
    r=$(ratio "$ours" "$theirs")
    printf '| %s | `%s` | %.3f s | %s | `%s` | %.3f s | %s | %s |' "$1" "$2" "$ours" \
        "$(busy "$json" 0)" "$3" "$theirs" "$(busy "$json" 1)" "$r"
    [ -z "${4:-}" ] || printf ' at most %s | %s | %s |' "$4" "$(verdict "$r" "$4")" "$(measured)"
    echo
}
# Rows on standard input in place of those of a file with the same first
# cell; a row the file lacks is an error, the file then left as it was.
replace_rows() {  # file
    python3 -c '
import sys
path = sys.argv[1]
new = {l.split("|")[1]: l for l in sys.stdin.read().splitlines() if l.startswith("|")}
lines = open(path).read().splitlines()
kept = [new.pop(l.split("|")[1], l) if l.startswith("|") else l for l in lines]
if new:
    sys.exit("no such rows in %s:%s" % (path, "".join("\n" + k for k in new)))
open(path, "w").write("\n".join(kept) + "\n")
' "$1"
}
peak_mib() {  # command...
    eval "$fresh"
    /usr/bin/time -v "$@" 2>&1 >/dev/null | awk '/Maximum resident/ { printf "%.1f", $6 / 1024 }'
}
cores=$(nproc)

# Late ranges of long recordings: a range of 10 s at 25:00 of 30 minutes of
# 720p and at 50:00 of an hour of 1080p (a keyframe every 4 s), against
# ffmpeg -ss on the same range. The clips take minutes to make on 2 cores:
# made once, kept outside the repository.
long_cache=${FRAME_EXPORT_BENCH_CACHE:-$HOME/.cache/frame-export-bench}
mkdir -p "$long_cache"
encode_minute() {  # size encoder-options... output
    local size=$1
    shift
    ffmpeg -loglevel error -y -f lavfi -i "testsrc2=size=$size:rate=30:duration=60" \
        -pix_fmt yuv420p "$@"
}
long_clip() {  # name size minutes container passes encoder-options...
    local name=$1 size=$2 minutes=$3 container=$4 passes=$5
    shift 5
    local file=$long_cache/$name.$container minute=$long_cache/$name-minute.$container
    [ -f "$file" ] || {
        # One minute encoded, then copied end to end with running timestamps:
        # minutes instead of an hour of encoding.
        if [ "$passes" = 2 ]; then
            encode_minute "$size" "$@" -pass 1 -passlogfile "$long_cache/$name" -f null -
            encode_minute "$size" "$@" -pass 2 -passlogfile "$long_cache/$name" "$minute"
            rm -f "$long_cache/$name"-*.log
        else
            encode_minute "$size" "$@" "$minute"
        fi
        ffmpeg -loglevel error -y -stream_loop $((minutes - 1)) -i "$minute" -c copy \
            "$long_cache/$name.part.$container"
        mv "$long_cache/$name.part.$container" "$file"
    }
    echo "$file"
}
# Case 4's 30 minutes of 720p in the other codecs that recordings and
# downloads come in, each made with what a late range has to get past:
# x265's default open GOPs (CRA keyframes whose leading pictures a decoder
# starting there drops), VP9's hidden alt-ref frames packed with a shown one
# into a superframe, AV1's hidden frames shown later. The keyframe interval
# is fixed at 4 s, none at scene cuts, as in the H.264 clips.
codec_clip() {  # hevc, vp9 or av1
    case $1 in
        hevc) long_clip long720-hevc 1280x720 30 mp4 1 -c:v libx265 -preset ultrafast -tag:v hvc1 \
            -x265-params keyint=120:min-keyint=120:scenecut=0:log-level=error ;;
        # libvpx makes alt-refs only where a first pass has planned them.
        vp9) long_clip long720-vp9 1280x720 30 webm 2 -c:v libvpx-vp9 -deadline good -cpu-used 5 \
            -row-mt 1 -auto-alt-ref 1 -lag-in-frames 25 -g 120 -keyint_min 120 -crf 32 -b:v 0 ;;
        av1) long_clip long720-av1 1280x720 30 mp4 1 -c:v libaom-av1 -cpu-used 6 -row-mt 1 \
            -g 120 -keyint_min 120 -crf 32 -b:v 0 ;;
    esac
}
codec_video() {  # codec
    case $1 in
        hevc) echo "HEVC in MP4" ;;
        vp9) echo "VP9 in WebM" ;;
        av1) echo "AV1 in MP4" ;;
    esac
}
codec_case() {  # codec: the case's number and name
    case $1 in
        hevc) echo "9. $(codec_video hevc)" ;;
        vp9) echo "10. $(codec_video vp9)" ;;
        av1) echo "11. $(codec_video av1)" ;;
    esac
}
late_ours() {  # video start end
    echo "$cli -q -o $out -n 1 -s $2 -e $3 $1"
}
# The range's end second is included: 11 s from the start.
late_ffmpeg() {  # video seconds
    echo "ffmpeg -loglevel error -ss $2 -i $1 -t 11 -q:v 2 $out/%d.jpg"
}
codec_late_row() {  # codec
    local video
    video=$(codec_clip "$1")
    compare "$(codec_case "$1"): 10 s at 25:00 of 30 min 720p" \
        "$(late_ours "$video" 00:25:00 00:25:10)" "$(late_ffmpeg "$video" 1500)" 2.00
    # Names with the frames' times take the same jump.
    compare "$(codec_case "$1"), named {n}_{time}" \
        "$(late_ours "$video" 00:25:00 00:25:10) -p {n}_{time}" "$(late_ffmpeg "$video" 1500)" 2.00
}
index_pass=$work/index_pass
g++ -O2 -std=c++20 -Isrc/export bench/index_pass.cpp src/export/video/video_index.cpp \
    src/export/video/index/*.cpp -o "$index_pass" \
    $(pkg-config --cflags --libs libavformat libavcodec libavutil)
# The index pass of a codec's clip against decoding all of it once, as for
# H.264 below. A refused video is timed up to its refusal, and the row says
# it: that late range reads from the first frame.
codec_index_row() {  # codec
    local video json decode_json found refusal index decode share
    video=$(codec_clip "$1")
    json=$work/index-$1.json
    hyperfine --style basic --runs "$runs" --warmup 1 --ignore-failure --export-json "$json" \
        -n "index $1" "$index_pass $video" >&2
    # "0.861 s, refusal 0, 54000 frames, 450 keyframes"
    found=$("$index_pass" "$video" || true)
    refusal=$(echo "$found" | sed -n 's/.*refusal \([0-9]*\),.*/\1/p')
    [ "$refusal" = 0 ] && refusal=none || refusal="refused ($refusal)"
    decode_json=$work/decode-$1.json
    hyperfine --style basic --runs 1 --prepare "$fresh" --export-json "$decode_json" \
        -n "decode $1" "$cli -q -o $out -a -n 1000000000 $video" >&2
    index=$(median "$json" 0)
    decode=$(median "$decode_json" 0)
    share=$(python3 -c "print('%.2f' % ($index / $decode * 100))")
    # A pass that stops at its refusal says nothing of what a whole one costs.
    local judged="not judged (refused)"
    [ "$refusal" != none ] || judged=$(verdict "$share" 5)
    printf '| %s | %.3f s | %s, %s | %.1f s | %s %% | at most 5 %% | %s | %s |\n' \
        "$(codec_video "$1")" "$index" "$refusal" "${found#*refusal *, }" "$decode" "$share" \
        "$judged" "$(measured)"
}

# The Windows build under Wine against the Linux build, where it is built
# (scripts/windows.sh): both are the same export, so the ratio shows what
# the Windows libraries cost (FFmpeg's assembly and threads among them).
windows_cli=build/windows-mingw-x64/src/cli/frame-export-cli.exe
windows_built() { scripts/windows_libs.sh --check; }
# One Wine user at a time on a shared machine: another one's programs would
# skew the times, or share the prefix. -o: Wine's server, which outlives its
# programs, does not inherit the lock.
wine_locked() {  # command...
    flock -o /tmp/wine.lock "$@"
}
windows_start() {
    # Unpacks the libraries where they are only packed; builds nothing where
    # the check passed.
    scripts/windows_libs.sh >&2
    FRAME_EXPORT_WINDOWS_LIBS=$(scripts/windows_libs.sh --path)
    export FRAME_EXPORT_WINDOWS_LIBS
    cmake --preset windows-mingw-x64 >/dev/null
    cmake --build --preset windows-mingw-x64 --target frame-export-cli >&2
    local prefix
    prefix=$(dirname "$FRAME_EXPORT_WINDOWS_LIBS")/wine
    # Made the first time, by Wine programs of its own.
    wine_locked bash -c 'source scripts/wine_env.sh "$1"' - "$prefix" >&2
    source scripts/wine_env.sh "$prefix"
    export WINEPATH="Z:$FRAME_EXPORT_WINDOWS_LIBS/bin"
    wine_locked wineserver --persistent=60  # one Wine start for all runs
}
windows_row() {  # name, the Linux program's command: the same export by both, paired
    local json=$work/windows-$1.json r
    wine_locked hyperfine --style basic --runs "$runs" --warmup 1 --prepare "$fresh" \
        --export-json "$json" -n windows "wine $windows_cli ${2#"$cli "}" -n linux "$2" >&2
    r=$(ratio "$(median "$json" 0)" "$(median "$json" 1)")
    printf '| %s | %.3f s | %s | %.3f s | %s | %s | at most 1.15 | %s | %s |\n' "$1" \
        "$(median "$json" 0)" "$(busy "$json" 0)" "$(median "$json" 1)" "$(busy "$json" 1)" \
        "$r" "$(verdict "$r" 1.15)" "$(measured)"
}
windows_hevc_row() {
    windows_row "10 s at 25:00 of 30 min 720p, $(codec_video hevc) (case 9)" \
        "$(late_ours "$(codec_clip hevc)" 00:25:00 00:25:10)"
}

# The colours' cost: every frame of 1080p tagged BT.709 against the same
# untagged (case 1's clip), and of 10 s of 10-bit HEVC in HLG against the
# same in SDR (BT.709), all on the photo workers.
colour_clip() {  # name filter tags encoder-options...
    local file=$work/$1.mp4 filter=$2 tags=$3
    shift 3
    # shellcheck disable=SC2086
    [ -f "$file" ] || ffmpeg -loglevel error -f lavfi \
        -i "testsrc2=size=1920x1080:rate=30:duration=${seconds:-20}" -vf "$filter" $tags "$@" "$file"
    echo "$file"
}
colour_rows() {
    local tagged sdr10 hlg
    # Case 1's very stream, only its tags changed: the same decoding.
    tagged=$work/clip20-bt709.mp4
    [ -f "$tagged" ] || ffmpeg -loglevel error -i "$clip20" -c copy -bsf:v \
        h264_metadata=video_full_range_flag=0:colour_primaries=1:transfer_characteristics=1:matrix_coefficients=1 \
        "$tagged"
    sdr10=$(seconds=10 colour_clip clip10-sdr10 \
        "format=gbrp,zscale=min=gbr:tin=709:pin=709:m=709:t=709:p=709:r=tv,format=yuv420p10le" \
        "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv" \
        -c:v libx265 -preset ultrafast -x265-params log-level=error)
    hlg=$(seconds=10 colour_clip clip10-hlg \
        "format=gbrp,zscale=min=gbr:tin=709:pin=709:m=2020_ncl:t=arib-std-b67:p=2020:r=tv:npl=203,format=yuv420p10le" \
        "-colorspace bt2020nc -color_primaries bt2020 -color_trc arib-std-b67 -color_range tv" \
        -c:v libx265 -preset ultrafast -x265-params log-level=error)
    compare "$colour_c1" "$(ours "$tagged" 1 0:0:0 0:0:0 all)" \
        "$(ours "$clip20" 1 0:0:0 0:0:0 all)" 1.05
    compare "$colour_c2" "$(ours "$hlg" 1 0:0:0 0:0:0 all)" "$(ours "$sdr10" 1 0:0:0 0:0:0 all)" 1.50
}
colour_c1="C1. all frames, BT.709 against untagged"
colour_c2="C2. all frames, HLG 10-bit HEVC against SDR 10-bit"
# The CPU time (user and system, mean of the runs) of a row's two commands
# and their ratio: on a shared machine steadier than the wall time.
cpu_times() {  # row name
    python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))["results"]
cpu = [x["user"] + x["system"] for x in r]
print("%.2f s against %.2f s, %.2f" % (cpu[0], cpu[1], cpu[0] / cpu[1]))
' "$work/$1.json"
}
colour_section() {  # rows
    cat <<END
## Colours

The conversion as the video's tags say, on the photo workers: case 1's stream tagged BT.709
(limited range; \`h264_metadata\`, the same packets) against case 1's untagged clip, which keeps
today's conversion; 10 s of 1080p 10-bit HEVC (x265 ultrafast, \`testsrc2\` by \`zscale\`) in HLG
(BT.2020, reference white at 203 cd/m²) against the same in SDR (BT.709). Paired in one
hyperfine run, medians of $runs runs after one warm-up; $(nproc) cores.

| case | export | median | cores busy | against | median | cores busy | ratio | target | verdict | measured (UTC) |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
$1

CPU time of the same runs (user and system, mean): C1 $(cpu_times "$colour_c1"); C2
$(cpu_times "$colour_c2").
END
}

# Interlaced video and the photos' shapes: every frame of 10 s of 1080i
# H.264 (top field first, x264 in its interlaced mode) against the same
# content encoded progressive; 20 s of a 16:9 PAL DVD (MPEG-2, 720x576 at
# 64:45) at its display shape, 1024x576, against its stored grid; case 1's
# clip 640 wide against its full size.
shape_rows() {
    local interlaced progressive dvd
    interlaced=$work/clip10-1080i.mp4
    progressive=$work/clip10-1080p25.mp4
    dvd=$work/clip20-dvd.mpg
    # 50 fields a second: each frame's two fields from two moments.
    [ -f "$interlaced" ] || ffmpeg -loglevel error -f lavfi \
        -i "testsrc2=size=1920x1080:rate=50:duration=10" \
        -vf tinterlace=mode=interleave_top,setfield=tff -flags +ildct+ilme \
        -c:v libx264 -preset veryfast -x264-params interlaced=1:tff=1 -pix_fmt yuv420p "$interlaced"
    [ -f "$progressive" ] || ffmpeg -loglevel error -f lavfi \
        -i "testsrc2=size=1920x1080:rate=25:duration=10" -c:v libx264 -preset veryfast \
        -pix_fmt yuv420p "$progressive"
    [ -f "$dvd" ] || ffmpeg -loglevel error -f lavfi -i "testsrc2=size=720x576:rate=25:duration=20" \
        -vf setsar=64/45 -c:v mpeg2video -b:v 6M -maxrate 9M -bufsize 1835k -g 15 -pix_fmt yuv420p \
        "$dvd"
    compare "$shape_s1" "$(ours "$interlaced" 1 0:0:0 0:0:0 all)" \
        "$(ours "$progressive" 1 0:0:0 0:0:0 all)" 1.30
    compare "$shape_s2" "$(ours "$dvd" 1 0:0:0 0:0:0 all)" \
        "$(ours "$dvd" 1 0:0:0 0:0:0 all) --stored-size" 1.15
    compare "$shape_s3" "$(ours "$clip20" 1 0:0:0 0:0:0 all) --width 640" \
        "$(ours "$clip20" 1 0:0:0 0:0:0 all)" 0.70
    # scdet scores every frame on the reading thread; the scenes' photos alone are converted.
    compare "$shape_s5" "$(ours "$clip20" 1 0:0:0 0:0:0 all) --scenes" \
        "$(ours "$clip20" 1000000000 0:0:0 0:0:0 all)" 1.15
    if [ -n "${FRAME_EXPORT_BENCH_BEFORE:-}" ]; then
        # The command line as it was: its source at that commit, built apart.
        local before=$work/before-$FRAME_EXPORT_BENCH_BEFORE
        if [ ! -x "$before/build/src/cli/frame-export-cli" ]; then
            rm -rf "$before" && mkdir -p "$before/src"
            git archive "$FRAME_EXPORT_BENCH_BEFORE" | tar -x -C "$before/src"
            cmake -S "$before/src" -B "$before/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
                -DFRAME_EXPORT_TESTS=OFF >/dev/null
            cmake --build "$before/build" --target frame-export-cli >/dev/null
        fi
        local old_cli=$before/build/src/cli/frame-export-cli
        compare "$shape_s4" "$(ours "$clip20" 1 0:0:0 0:0:0 all)" \
            "$old_cli $(export_args 1 0:0:0 0:0:0 all) $clip20" 1.05
    fi
}
shape_s1="S1. all frames, 1080i against 1080p"
shape_s2="S2. all frames of a 16:9 PAL DVD, 1024x576 against --stored-size"
shape_s3="S3. all frames, --width 640 against the full size"
shape_s4="S4. case 1 against the build before deinterlacing and shapes"
shape_s5="S5. all frames, --scenes against decoding alone"
shape_section() {  # rows
    cat <<END
## Interlaced video and the photos' shapes

S1: every frame of 10 s of 1080i H.264 (\`testsrc2\` at 50 fields a second, x264 veryfast,
interlaced, top field first) against the same content encoded progressive at 25 frames a second; the deinterlacer
(bwdif) runs on the reading thread. S2: 20 s of a 16:9 PAL DVD (MPEG-2, 720×576 at 64:45,
progressive) at its display shape, 1024×576, against its stored grid. S3: case 1's clip
640 wide against its full size. S5: case 1's clip with \`--scenes\` (scdet over every
frame) against decoding it alone (\`-n 1000000000\`). S4, where measured: case 1 against the command line built
from the commit before. Paired in one hyperfine run, medians of $runs runs after one
warm-up; $(nproc) cores.

| case | export | median | cores busy | against | median | cores busy | ratio | target | verdict | measured (UTC) |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
$1
END
}

# Frames chosen by keyframes, seconds and scenes: case 1's clip re-encoded
# with a keyframe every 2 s; every second of case 1's 30 fps clip; and late
# ranges of a minute of 720p (a keyframe every 4 s) with each option,
# against the same 10 s cut out as a clip of its own.
choice_rows() {
    local gop2 minute range
    gop2=$work/clip20-gop2.mp4
    [ -f "$gop2" ] || ffmpeg -loglevel error -i "$clip20" -c:v libx264 -preset veryfast -g 60 \
        -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p "$gop2"
    compare "$choice_k1" "$(ours "$gop2" 1 0:0:0 0:0:0 all) --keyframes" \
        "$(ours "$gop2" 30 0:0:0 0:0:0 all)" 0.20
    compare "$choice_k2" "$(ours "$gop2" 1 0:0:0 0:0:0 all) --keyframes" \
        "ffmpeg -loglevel error -skip_frame nokey -i $gop2 -fps_mode passthrough -q:v 2 $out/%d.jpg" \
        1.50
    compare "$choice_e1" "$(ours "$clip20" 1 0:0:0 0:0:0 all) --every-seconds 1" \
        "$(ours "$clip20" 30 0:0:0 0:0:0 all)" 1.10
    compare "$choice_d1" "$(ours "$clip20" 1 0:0:0 0:0:0 all) --scenes" \
        "ffmpeg -loglevel error -i $clip20 -f null -" 1.30
    compare "$choice_p1" "$(ours "$clip20" 1 0:0:0 0:0:0 all) --skip-similar" \
        "$(ours "$clip20" 1 0:0:0 0:0:0 all)" 1.30
    minute=$work/minute720-gop4.mp4
    [ -f "$minute" ] || encode_minute 1280x720 -c:v libx264 -preset ultrafast -g 120 "$minute"
    range=$work/minute720-40s.mp4
    # The range 00:00:40 to 00:00:50 on its own, its keyframe first.
    [ -f "$range" ] || ffmpeg -loglevel error -ss 40 -i "$minute" -t 11 -c:v libx264 \
        -preset ultrafast -g 120 "$range"
    local option
    for option in "--keyframes" "--every-seconds 1" "--scenes" "--skip-similar"; do
        compare "L. 10 s at 0:40 of 1 min 720p, $option" \
            "$(late_ours "$minute" 00:00:40 00:00:50) $option" \
            "$(ours "$range" 1 0:0:0 0:0:0 all) $option" 2.00
    done
}
choice_k1="K1. --keyframes, 2 s GOP, against -n 30"
choice_k2="K2. --keyframes, 2 s GOP, against ffmpeg -skip_frame nokey"
choice_e1="E1. --every-seconds 1 at 30 fps against -n 30"
choice_d1="D1. --scenes against decoding alone by ffmpeg"
choice_p1="P1. --skip-similar with -n 1 against -n 1"
choice_section() {  # rows
    cat <<END
## Frames chosen by keyframes, seconds and scenes

K1, K2: case 1's clip re-encoded with a keyframe every 2 s (x264 veryfast), its keyframes
alone against every 30th frame and against \`ffmpeg -skip_frame nokey\`. E1: case 1's clip, a
photo a second, against every 30th frame. D1: \`--scenes\` against ffmpeg decoding it alone.
P1: case 1's clip, every frame with \`--skip-similar\` (mpdecimate against the last photo) against every frame.
L: a late range of a minute of 720p (x264, a keyframe every 4 s) with each option, against
the same 11 s made a clip of its own. Paired in one hyperfine run, medians of $runs runs
after one warm-up; $(nproc) cores; $wine_services Wine services (winedevice.exe) running.

| case | export | median | cores busy | against | median | cores busy | ratio | target | verdict | measured (UTC) |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
$1
END
}

# A section's text in place of the one a run wrote before, or after the rest.
put_section() {  # heading, text
    python3 -c '
import sys
path, heading, new = sys.argv[1], sys.argv[2], sys.argv[3]
text = open(path).read()
at = text.find(heading + "\n")
if at < 0:
    text = text.rstrip("\n") + "\n\n" + new + "\n"
else:
    end = text.find("\n## ", at + 1)
    text = text[:at] + new + "\n" + (text[end + 1:] if end >= 0 else "")
open(path, "w").write(text)
' bench/RESULTS.md "$1" "$2"
}

if [ "$only" = colours ] || [ "$only" = shapes ] || [ "$only" = choices ]; then
    if [ "$only" = colours ]; then
        section=$(colour_section "$(colour_rows)")
        heading="## Colours"
    elif [ "$only" = choices ]; then
        section=$(choice_section "$(choice_rows)")
        heading="## Frames chosen by keyframes, seconds and scenes"
    else
        section=$(shape_section "$(shape_rows)")
        heading="## Interlaced video and the photos' shapes"
    fi
    rm -rf "$out"
    echo "$section"
    put_section "$heading" "$section"
    exit 0
fi

if [ -n "$only" ]; then
    rows=$(
        for codec in $codecs; do codec_late_row "$codec"; done
        for codec in $codecs; do codec_index_row "$codec"; done
        if [[ " $codecs " == *" hevc "* ]] && windows_built; then
            windows_start
            windows_hevc_row
            wineserver --kill
        fi
    )
    rm -rf "$out"
    echo "$rows"
    replace_rows bench/RESULTS.md <<<"$rows"
    exit 0
fi

all_frames=$(ours "$clip20" 1 0:0:0 0:0:0 all)
ffmpeg_all="ffmpeg -loglevel error -i $clip20 -q:v 2 $out/%d.jpg"
every30=$(ours "$clip20" 30 0:0:0 0:0:0 all)
ffmpeg_png="ffmpeg -loglevel error -i $clip20 $out/%d.png"
# Range 00:00:15 to 00:00:16 at 30 fps ends at frame (16 + 1) x 30 + 1 = 511.
rows=$(
    compare "1. all frames" "$all_frames" "$ffmpeg_all"
    compare "2. interval 30" "$(ours "$clip20" 30 0:0:0 0:0:0 all)" \
        "ffmpeg -loglevel error -i $clip20 -f null -"
    compare "3. late range" "$(ours "$clip20" 1 00:00:15 00:00:16)" \
        "ffmpeg -loglevel error -i $clip20 -frames:v 511 -f null -"
    # The same range, decoded and also written as JPEG by ffmpeg: frames 450
    # to 510 are its 0-based frames 449 to 509.
    compare "3b. late range" "$(ours "$clip20" 1 00:00:15 00:00:16)" \
        "ffmpeg -loglevel error -i $clip20 -vf 'select=between(n\,449\,509)' -fps_mode passthrough -frames:v 61 -q:v 2 $out/%d.jpg"
    # PNG, against ffmpeg's own PNG at its defaults, and every 30th against decoding alone.
    compare "6. all frames as PNG" "$all_frames -f png" "$ffmpeg_png"
    compare "7. interval 30 as PNG" "$every30 -f png" "ffmpeg -loglevel error -i $clip20 -f null -"
    # OpenCV's default JPEG quality is 95: the same photos, at the same cost.
    compare "8. all frames, --quality 95" "$all_frames -Q 95" "$all_frames"
)
colour_table=$(colour_section "$(colour_rows)")
shape_table=$(shape_section "$(shape_rows)")
choice_table=$(choice_section "$(choice_rows)")
# Case 8 writes the very bytes of case 1; and the sizes of the PNG photos.
q95=$work/q95
rm -rf "$q95" "$out" && mkdir -p "$q95" "$out"
$cli -q -o "$q95" -a -n 10 -Q 95 "$clip20"
$cli -q -o "$out" -a -n 10 "$clip20"
same_bytes=$(diff -r -q "$q95" "$out" >/dev/null && echo "the same bytes" || echo "DIFFERENT bytes")
rm -rf "$q95"
png_kib() {  # command...: the mean size of the photos it writes, in KiB
    eval "$fresh"
    "$@" >/dev/null
    python3 -c "import os,sys; f=[os.path.getsize(os.path.join(sys.argv[1], n)) for n in os.listdir(sys.argv[1])]; print('%.0f' % (sum(f) / len(f) / 1024))" "$out"
}
png_ours=$(png_kib $(ours "$clip20" 10 0:0:0 0:0:0 all) -f png)
png_ffmpeg=$(png_kib ffmpeg -loglevel error -i "$clip20" -vf "select=not(mod(n+1\,10))" -fps_mode passthrough "$out/%d.png")
jpeg_kib=$(png_kib $(ours "$clip20" 10 0:0:0 0:0:0 all))
# A phone's default: 4K HEVC in 10 bits, 6 s of it.
clip4k=$work/clip4k-hevc10.mp4
[ -f "$clip4k" ] || ffmpeg -loglevel error -f lavfi -i "testsrc2=size=3840x2160:rate=30:duration=6" \
    -c:v libx265 -preset ultrafast -pix_fmt yuv420p10le -tag:v hvc1 \
    -x265-params log-level=error "$clip4k"
all4k=$(ours "$clip4k" 1 0:0:0 0:0:0 all)
ffmpeg4k="ffmpeg -loglevel error -i $clip4k -q:v 2 $out/%d.jpg"
rows4k=$(compare "12. all frames of 6 s 4K HEVC 10-bit" "$all4k" "$ffmpeg4k" 0.60)
peak4k=$(peak_mib $all4k)
peak4k_ffmpeg=$(peak_mib $ffmpeg4k)
long720=$(long_clip long720 1280x720 30 mp4 1 -c:v libx264 -preset ultrafast -g 120)
long1080=$(long_clip long1080 1920x1080 60 mp4 1 -c:v libx264 -preset ultrafast -g 120)
late_rows=$(
    compare "4. 10 s at 25:00 of 30 min 720p" "$(late_ours "$long720" 00:25:00 00:25:10)" \
        "$(late_ffmpeg "$long720" 1500)"
    compare "5. 10 s at 50:00 of 1 h 1080p" "$(late_ours "$long1080" 00:50:00 00:50:10)" \
        "$(late_ffmpeg "$long1080" 3000)"
)
codec_late_rows=$(for codec in $codecs; do codec_late_row "$codec"; done)
# The index pass alone, against decoding the whole 30 minutes once (every
# frame decoded, none written).
index_json=$work/index.json
hyperfine --style basic --runs "$runs" --warmup 1 --export-json "$index_json" \
    -n "index 720p" "$index_pass $long720" -n "index 1080p" "$index_pass $long1080" >&2
index720=$(printf %.3f "$(median "$index_json" 0)")
index1080=$(printf %.3f "$(median "$index_json" 1)")
decode_json=$work/decode720.json
hyperfine --style basic --runs 1 --prepare "$fresh" --export-json "$decode_json" \
    -n "decode 720p" "$cli -q -o $out -a -n 1000000000 $long720" >&2
decode720=$(printf %.1f "$(median "$decode_json" 0)")
codec_index_rows=$(for codec in $codecs; do codec_index_row "$codec"; done)

# Case 1 on one core and on all of them, ours and ffmpeg's, in one run.
scaling_json=$work/scaling.json
hyperfine --style basic --runs "$runs" --warmup 1 --prepare "$fresh" --export-json "$scaling_json" \
    -n "export, 1 core" "taskset -c 0 $all_frames" -n "export, $cores cores" "$all_frames" \
    -n "ffmpeg, 1 core" "taskset -c 0 $ffmpeg_all" -n "ffmpeg, $cores cores" "$ffmpeg_all" >&2
scaling_row() {  # name, index of the one-core run
    local one all
    one=$(median "$scaling_json" "$2")
    all=$(median "$scaling_json" $(($2 + 1)))
    # Wall time against the CPU time spread evenly over every core: 1.00 is
    # every core busy for the whole run.
    local spread
    spread=$(python3 -c "
import json; r = json.load(open('$scaling_json'))['results'][$2 + 1]
print('%.2f' % (r['mean'] / ((r['user'] + r['system']) / $cores)))")
    printf '| %s | %.3f s | %.3f s | %s | %s | %s |\n' "$1" "$one" "$all" "$(ratio "$one" "$all")" \
        "$(busy "$scaling_json" $(($2 + 1)))" "$spread"
}
scaling_rows=$(
    scaling_row export 0
    scaling_row ffmpeg 2
)
ms_per_written_frame() {  # (case 1 - decoding all frames) / 600, from the JSON files
    python3 -c "import json; m=lambda f,i: json.load(open(f))['results'][i]['median']; print('%.1f' % ((m('$work/1. all frames.json',0) - m('$work/2. interval 30.json',1)) / 600 * 1000))"
}
windows_rows=
if windows_built; then
    windows_start
    windows_rows=$(
        windows_row "every 1 frame(s)" "$all_frames"
        windows_row "every 30 frame(s)" "$every30"
        windows_row "10 s at 25:00 of 30 min 720p (case 4)" \
            "$(late_ours "$long720" 00:25:00 00:25:10)"
        windows_hevc_row
    )
    wineserver --kill
fi

# Calls that flush a file to the disk, in all threads of one export of case 1.
flush_calls() {
    eval "$fresh"
    strace -f -qq -c -o "$work/strace.txt" \
        -e trace=fsync,fdatasync,sync,syncfs,sync_file_range,msync $all_frames >/dev/null
    awk '$NF == "total" { print $(NF - 2); found = 1 } END { if (!found) print 0 }' "$work/strace.txt"
}
flushes=$(flush_calls)
peak20=$(peak_mib $all_frames)
peak60=$(peak_mib $(ours "$clip60" 1 0:0:0 0:0:0 all))
# The same export seen by a machine of two cores: the program and FFmpeg
# count the cores they may run on.
peak20_two=$(peak_mib taskset -c 0,1 $all_frames)
rm -rf "$out"

cat > bench/RESULTS.md <<EOF
# Benchmark results

Made by \`bench/run.sh $runs\` on $(date -u +%Y-%m-%d): $(nproc) cores,
$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo),
$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),
OpenCV $(pkg-config --modversion opencv4), $(ffmpeg -version | head -n1 | cut -d' ' -f1-3).
Clips: ffmpeg \`testsrc2\`, 1920 x 1080, 30 fps, H.264 yuv420p, 20 s (600 frames) and 60 s.
Medians of $runs runs after one warm-up, the output folder emptied before each run.

| case | export | median | cores busy | against | median | cores busy | ratio |
| --- | --- | --- | --- | --- | --- | --- | --- |
$rows
$late_rows

Cases 4 and 5: ffmpeg \`testsrc2\`, 30 fps, H.264 (x264 ultrafast), a keyframe every 4 s,
one minute copied end to end, made once into \`$long_cache\`. The export reads the packets
once (the index pass), checks the first two keyframe intervals from the start, then starts at
a keyframe one interval before the range, every frame checked against the index. The index
pass alone (median of $runs): $index720 s for the 30 minutes of 720p, $index1080 s for the
hour of 1080p; decoding the whole 30 minutes once (every frame, none written): $decode720 s,
so the index pass is $(python3 -c "print('%.1f' % ($index720 / $decode720 * 100))") % of it.

## Late ranges in HEVC, VP9 and AV1

Cases 9 to 11 are case 4 in the codecs that phones, cameras and downloads come in: the same
30 minutes of 720p (\`testsrc2\`, 30 fps, a keyframe every 4 s at a fixed interval, one minute
copied end to end, made once into \`$long_cache\`). HEVC in MP4 by x265 (ultrafast, its
default open GOPs: CRA keyframes with leading pictures; tag \`hvc1\`), VP9 in WebM by libvpx
(two passes, good, speed 5: hidden alt-ref frames in superframes), AV1 in MP4 by libaom (good,
speed 6: hidden frames, shown later by \`show_existing_frame\`). The export and \`ffmpeg -ss\`
on the same range, paired in one hyperfine run, medians of $runs runs after one warm-up.
Target: at most 2.00.

| case | export | median | cores busy | against | median | cores busy | ratio | target | verdict | measured (UTC) |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
$codec_late_rows

The index pass alone (\`bench/index_pass.cpp\`, median of $runs) on the same clips, and what it
found (a refusal by its number in \`src/export/video_index.h\`: that range reads from the first
frame), against decoding the whole 30 minutes once by the command line (every frame decoded, one
written; one run). Target: at most 5 %.

| video | index pass | found | decoding the whole video | index pass / decoding | target | verdict | measured (UTC) |
| --- | --- | --- | --- | --- | --- | --- | --- |
$codec_index_rows

Case 1 on one core (\`taskset -c 0\`) and on all $cores, in one hyperfine run. Spread is the wall
time over the CPU time divided by the cores: 1.00 when every core is busy all the time.

| program | 1 core | $cores cores | speed-up | cores busy | spread |
| --- | --- | --- | --- | --- | --- |
$scaling_rows

Peak resident memory of case 1: $peak20 MiB on the 20 s clip, $peak60 MiB on the 60 s clip,
$peak20_two MiB on the 20 s clip on two of the cores (\`taskset -c 0,1\`).

Case 12: ffmpeg \`testsrc2\`, 3840 x 2160, 30 fps, 6 s (180 frames), HEVC Main 10 (x265
ultrafast, yuv420p10le), every frame as JPEG, against \`ffmpeg -q:v 2\`. Target: at most 0.60,
peak memory no higher than 627 MiB. Peak resident memory: $peak4k MiB ours, $peak4k_ffmpeg MiB
ffmpeg's.

| case | export | median | cores busy | against | median | cores busy | ratio | target | verdict | measured (UTC) |
| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |
$rows4k
Calls that flush a file to the disk during case 1 (\`strace -f -c\`): $flushes.

$colour_table

$shape_table

$choice_table

$(if [ -n "$windows_rows" ]; then cat <<WINDOWS
## The Windows build under Wine

The same export of the 20 s clip, all frames and every 30th, and cases 4 and 9 (H.264 and
HEVC), by the Windows program (\`scripts/windows.sh\`, MinGW-w64, the libraries of
\`scripts/windows_libs.sh\`) under Wine $(wine --version) and by the Linux program, paired in
one hyperfine run each. Target: at most 1.15.

| frames written | Windows under Wine | cores busy | Linux | cores busy | ratio | target | verdict | measured (UTC) |
| --- | --- | --- | --- | --- | --- | --- | --- | --- |
$windows_rows

WINDOWS
fi)

PNG (cases 6 and 7): FFmpeg's \`png\` encoder at zlib level 1 with the "up" filter, against
ffmpeg's defaults (level 6, no filter). Every 10th frame of the 20 s clip: $png_ours KiB a photo
ours, $png_ffmpeg KiB ffmpeg's, $jpeg_kib KiB as JPEG at the default quality. Case 8 against
case 1, every 10th frame into two folders: $same_bytes.

## Targets

- Case 1 at most 0.50, with at least 7 of 8 cores busy; case 2 at most 1.05, case 3 at most
  1.10 (ratios above).
- Case 6 at most 0.50, case 7 at most 1.10; case 8 the same bytes as case 1, at a ratio of 0.95
  to 1.05.
- Case 12 at most 0.60, its peak memory at most 627 MiB.
- Cases 4 and 5 at most 2.00; the index pass at most 5 % of decoding the whole video; case 4
  under Wine at most 1.15 of the Linux build.
- Cases 9 to 11 (HEVC, VP9, AV1) at most 2.00, named by their times too (aim: 1.5), the
  index pass of each at most 5 % of decoding the whole video, case 9 under Wine at most 1.15
  of the Linux build (their tables say met or MISSED); cases 1 to 5 unchanged within noise.
- Case 1: a spread of at most 1.15, and a speed-up of at least 1.8 from one core to two.
- No flush call in an export.
- Peak memory at most 200 MiB, the 60 s clip at most 5 % above the 20 s clip, and no more on
  all the cores than on two.
- The Windows build under Wine, all frames, at most 1.15 of the Linux build.

## Where the time of case 3 goes

Case 3 reads 511 frames and writes 61 of them (frames 450 to 510), while its
reference only decodes. Case 1 against case 2's reference gives the cost of a
written frame on top of decoding (conversion to BGR, JPEG encoding, the
write): $(ms_per_written_frame) ms a frame here. 61 of them account for the gap
between case 3 and decoding alone; case 3b compares against ffmpeg doing the
same work (decoding 511 frames, encoding 61).

$(cat bench/notes.md)
EOF
cat bench/RESULTS.md
