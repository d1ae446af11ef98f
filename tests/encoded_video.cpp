/*
 * Makes small videos for the tests: painted frames are encoded with libavcodec and muxed with
 * libavformat into the container that the file name asks for. In write(), encode() or load() fills
 * a Stream with codec parameters and packets timed in milliseconds, save() may record it, and
 * mux() puts the packets through the test's changes into the file. Because the Stream knows
 * nothing of those changes, one made on one machine can be muxed on another; described() and
 * stream_name() tie a recorded stream to its options and its test. The functions after write()
 * build on finished files: they pick out a parameter set, copy packets through bitstream filters
 * or invert bytes inside packets.
 */
#include "encoded_video.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "test_video.h"
#include "video/frame_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace encoded_video {

namespace {

// The libav functions take the address of a pointer and null it. Here that is the deleter's own
// parameter, which is enough, as the unique_ptr gives up its copy anyway.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct InputClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct FilterFree {
    void operator()(AVBSFContext* f) const { av_bsf_free(&f); }
};
struct OutputFree {
    void operator()(AVFormatContext* f) const {
        // A file opened with avio_open() is not closed by avformat_free_context(), so it has to go
        // first. pb is still null when mux() or filtered_copy() fails before opening the file.
        if (f->pb) avio_closep(&f->pb);
        avformat_free_context(f);
    }
};

// The parameter sets of an H.264 or HEVC header, in the form of the
// encoder's packets: after start codes, or each with a 4-byte length (avcC).
QByteArray parameter_sets(const AVCodecParameters& codec) {
    QByteArray units;
    const std::uint8_t* data = codec.extradata;
    const int size = codec.extradata_size;
    // libx264 and libx265 write their headers, and their packets, with
    // start codes, which the muxer turns into lengths.
    if (size > 4 && data[0] == 0 && data[1] == 0) {
        // Start codes of three and of four bytes both begin with two zeros, while avcC begins with
        // its version, 1, so two bytes tell the forms apart. The header is returned whole.
        return QByteArray(reinterpret_cast<const char*>(data), size);
    }
    // Any other form, an HEVC header with lengths among them, gives an empty result, which mux()
    // takes as a failure if the sets are wanted in the packets.
    if (codec.codec_id != AV_CODEC_ID_H264 || size < 7 || data[0] != 1) return units;
    // Byte 5 of avcC holds the number of sequence parameter sets in its low five bits, below three
    // reserved ones. The number of picture parameter sets follows those sets and fills its byte,
    // hence the mask for the first kind alone.
    int at = 5;
    for (int kind = 0; kind < 2 && at < size; ++kind) {
        const int count = kind == 0 ? data[at++] & 0x1f : data[at++];
        for (int n = 0; n < count && at + 2 <= size; ++n) {
            const int length = (data[at] << 8) | data[at + 1];
            at += 2;
            // A length that runs past the header makes the whole result empty, so that no half set
            // is handed on.
            if (length > size - at) return {};
            // avcC gives a set a 2-byte length, the packets use four, so two zero bytes go in
            // front: a set of 25 bytes gets 00 00 00 19.
            const char prefix[] = {0, 0, static_cast<char>(length >> 8), static_cast<char>(length)};
            units.append(prefix, 4).append(reinterpret_cast<const char*>(data + at), length);
            at += length;
        }
    }
    return units;
}

// The change works on a copy and may make the header longer or shorter. The new buffer comes from
// av_mallocz() because the parameters' owner releases it with av_free(), and its zeroed padding is
// there for libav's readers, which may read past the end.
bool replace_header(AVCodecParameters& codec, const std::function<void(QByteArray&)>& change) {
    QByteArray header(reinterpret_cast<const char*>(codec.extradata), codec.extradata_size);
    change(header);
    auto* data =
        static_cast<std::uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    // The old header is still in place here, so a failure leaves the parameters valid.
    if (!data) return false;
    std::memcpy(data, header.constData(), header.size());
    av_free(codec.extradata);
    codec.extradata = data;
    codec.extradata_size = static_cast<int>(header.size());
    return true;
}

// An 8-bit I420 picture into a 10-bit frame, each sample times 4.
void fill_ten_bit(AVFrame& frame, const cv::Mat& yuv) {
    // The Mat is read as one run of bytes, w * h of luma and then two chroma planes of w/2 * h/2,
    // so it must have no gaps between rows, and the width and height must be even.
    const int w = frame.width;
    const int h = frame.height;
    const unsigned char* samples = yuv.ptr(0);
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane == 0 ? w : w / 2;
        const int ph = plane == 0 ? h : h / 2;
        for (int y = 0; y < ph; ++y) {
            auto* row =
                reinterpret_cast<std::uint16_t*>(frame.data[plane] + y * frame.linesize[plane]);
            // White at 235 becomes 940, the same level in 10 bits. linesize counts bytes, which is
            // why the row's offset is added before the cast to 16-bit samples.
            for (int x = 0; x < pw; ++x) row[x] = static_cast<std::uint16_t>(*samples++ << 2);
        }
    }
}

// Windows' libavcodec has none of the encoders the late-range tests need.
// There the streams are made beforehand on Linux with Debian's encoders,
// by the same tests (FRAME_EXPORT_RECORD_STREAMS), and read from this folder.
// FRAME_EXPORT_STREAMS names another, from which every stream is read.
QString handed_over_streams() {
    // A variable that is set but empty counts as not set.
    const QByteArray chosen = qgetenv("FRAME_EXPORT_STREAMS");
    if (!chosen.isEmpty()) return QString::fromLocal8Bit(chosen);
#ifdef HANDED_OVER_STREAMS
    return QStringLiteral(HANDED_OVER_STREAMS);
#else
    // An empty name means that there is no folder; has_encoder() and write() both test for it.
    return {};
#endif
}

}  // namespace

// With a folder of handed-over streams every name counts as available, since the files are not
// looked at here. A stream missing from the folder shows up when write() tries to load it.
bool has_encoder(const std::string& name) {
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr ||
           !handed_over_streams().isEmpty();
}

namespace {

// What the encoder gave, before any test's change: times in 1/1000 s.
struct Packet {
    QByteArray data;
    // With B-frames the packets stand in decoding order: dts rises from packet to packet while pts
    // jumps forward and back.
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    int flags = 0;
};

struct ParametersFree {
    void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};

struct Stream {
    // Allocated with the Stream, so encode_pass() and load() can fill it at once. The unique_ptr
    // makes a Stream impossible to copy, hence the references it is passed by.
    std::unique_ptr<AVCodecParameters, ParametersFree> parameters{avcodec_parameters_alloc()};
    std::vector<Packet> packets;
};

// The options a stream is made from, as far as a value shows them: a
// handed-over stream must have been made from the same.
QString described(const Options& options) {
    // FNV-1a over the frames' times.
    std::uint64_t times = 14695981039346656037u;
    // pts_ms is a function and cannot be written down or compared, so a hash of the times it gives
    // stands for it.
    for (int n = 0; n < options.frames; ++n) {
        // The division drops the fraction: at 30 frames a second, frames 0 to 3 fall on 0, 33, 66
        // and 100 ms. encode_pass() uses the same formula, and the two must stay alike.
        const std::int64_t pts =
            options.pts_ms ? options.pts_ms(n) : std::int64_t{n} * 1000 / options.rate;
        // Takes in the 64-bit time in one step, not byte by byte. The product wraps around, which
        // unsigned arithmetic defines.
        times = (times ^ static_cast<std::uint64_t>(pts)) * 1099511628211u;
    }
    QString made =
        QStringLiteral(
            "%1 frames=%2 rate=%3 keyframe_interval=%4 b_frames=%5 times=%6 ten_bit=%7 %8")
            .arg(QString::fromStdString(options.encoder))
            .arg(options.frames)
            .arg(options.rate)
            .arg(options.keyframe_interval)
            .arg(options.b_frames)
            .arg(times, 16, 16, QLatin1Char('0'))
            .arg(options.ten_bit)
            .arg(QString::fromStdString(options.codec_params));
    // From here on a part is added only when its option is in use. A further option added in the
    // same way leaves the other descriptions as they are, so load() still accepts streams already
    // recorded. Options such as rotation are absent because they act in mux(), after loading.
    if (options.aspect_num || options.container_aspect_num) {
        made += QStringLiteral(" aspect=%1:%2/%3:%4")
                    .arg(options.aspect_num)
                    .arg(options.aspect_den)
                    .arg(options.container_aspect_num)
                    .arg(options.container_aspect_den);
    }
    if (options.fields != Options::Fields::progressive) {
        made += options.fields == Options::Fields::top_first
                    ? QStringLiteral(" top_field_first")
                    : QStringLiteral(" bottom_field_first");
    }
    if (options.chroma_422) made += QStringLiteral(" 4:2:2");
    // A paint function cannot be compared either, so options.picture has to name what it paints: a
    // different picture needs a different name, or an old stream would pass as its match.
    if (options.paint || options.moving) {
        made += QStringLiteral(" picture=%1 %2x%3 crf=%4 colours=%5/%6/%7/%8")
                    .arg(QString::fromStdString(options.picture))
                    .arg(options.width)
                    .arg(options.height)
                    .arg(options.crf)
                    .arg(options.matrix)
                    .arg(options.range)
                    .arg(options.primaries)
                    .arg(options.transfer);
    }
    return made;
}

// A stream is named after the test that writes it and how many it wrote
// before: the same test on Linux and on Windows asks for the same stream.
QString stream_name() {
    // Kept between calls: the count goes on while the same test runs and starts again when another
    // one asks. Adding, removing or reordering a test's videos therefore shifts the names of those
    // after them.
    static std::string test;
    static int written = 0;
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    const std::string now =
        info ? std::string(info->test_suite_name()) + '.' + info->name() : std::string();
    if (now != test) {
        test = now;
        written = 0;
    }
    // Counted from 1. Outside a test the first part is empty, and the name starts with the dash.
    QString name = QString::fromStdString(now) + QStringLiteral("-%1").arg(++written);
    for (QChar& c : name) {
        // Parameterised tests have slashes in their names, which would point into subfolders: the
        // first stream of "Video/Cut.Works/0" becomes "Video_Cut.Works_0-1.stream".
        if (!c.isLetterOrNumber() && c != u'.' && c != u'-') c = u'_';
    }
    return name + QStringLiteral(".stream");
}

constexpr quint32 stream_magic = 0x66657331;  // "fes1"

// QSaveFile writes to a temporary file and renames it in commit(), so a failure on the way leaves
// no half stream under the final name.
bool save(const Stream& stream, const QString& description, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QDataStream out(&file);
    // Fixes how strings and byte arrays are laid out, whatever Qt either side is built with.
    // load() has to set the same version.
    out.setVersion(QDataStream::Qt_6_0);
    const AVCodecParameters& p = *stream.parameters;
    // The codec and the pixel format go by name, as their enum numbers can differ between builds
    // of libav. The rest has no labels: the order and the widths are the format, so a change here
    // needs the same change in load(), and a new magic number to turn old files away.
    out << stream_magic << description << QByteArray(avcodec_get_name(p.codec_id))
        << QByteArray(av_get_pix_fmt_name(static_cast<AVPixelFormat>(p.format)))
        << QByteArray(reinterpret_cast<const char*>(p.extradata), p.extradata_size) << p.codec_tag
        << qint32(p.width) << qint32(p.height) << qint32(p.profile) << qint32(p.level)
        << qint32(p.field_order) << qint32(p.video_delay) << qint32(p.bits_per_coded_sample)
        << qint32(p.bits_per_raw_sample) << qint32(p.color_range) << qint32(p.color_primaries)
        << qint32(p.color_trc) << qint32(p.color_space) << qint32(p.chroma_location)
        << qint32(p.sample_aspect_ratio.num) << qint32(p.sample_aspect_ratio.den)
        << qint64(p.bit_rate) << quint64(stream.packets.size());
    for (const Packet& packet : stream.packets) {
        out << packet.data << qint64(packet.pts) << qint64(packet.dts) << qint64(packet.duration)
            << qint32(packet.flags);
    }
    // The stream remembers its first error, so one look at its status covers everything written
    // above.
    return out.status() == QDataStream::Ok && file.commit();
}

bool load(const QString& path, const QString& description, Stream& stream) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::cerr << "No stream " << path.toStdString()
                  << ": scripts/windows.sh test makes the streams with Debian's encoders "
                     "(scripts/windows_test_streams.sh) before the Wine run\n";
        return false;
    }
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0;
    QString made_from;
    QByteArray codec, format, extradata;
    // These have no values of their own and may be used only after the status check below.
    qint32 width, height, profile, level, field_order, video_delay, coded_bits, raw_bits, range,
        primaries, trc, space, chroma, sar_num, sar_den;
    qint64 bit_rate;
    quint64 packets = 0;
    AVCodecParameters& p = *stream.parameters;
    in >> magic >> made_from >> codec >> format >> extradata >> p.codec_tag >> width >> height >>
        profile >> level >> field_order >> video_delay >> coded_bits >> raw_bits >> range >>
        primaries >> trc >> space >> chroma >> sar_num >> sar_den >> bit_rate >> packets;
    // The number of packets is checked before the vector is sized by it, so that a damaged file
    // cannot ask for a huge allocation.
    if (in.status() != QDataStream::Ok || magic != stream_magic || packets > 1'000'000) {
        std::cerr << "Not a stream: " << path.toStdString() << '\n';
        return false;
    }
    // The name stands only for the test and the video's place in it. If the test's options have
    // changed since the stream was recorded, this comparison finds out.
    if (made_from != description) {
        std::cerr << "The stream " << path.toStdString() << " was made for "
                  << made_from.toStdString() << ", the test asks for " << description.toStdString()
                  << '\n';
        return false;
    }
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(codec.constData());
    if (!descriptor) return false;
    p.codec_type = AVMEDIA_TYPE_VIDEO;
    p.codec_id = descriptor->id;
    p.format = av_get_pix_fmt(format.constData());
    // An empty header leaves extradata null with size 0. Otherwise the buffer must come from
    // libav's allocator, because avcodec_parameters_free() releases it.
    if (!extradata.isEmpty()) {
        p.extradata = static_cast<std::uint8_t*>(
            av_mallocz(static_cast<std::size_t>(extradata.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!p.extradata) return false;
        std::memcpy(p.extradata, extradata.constData(), static_cast<std::size_t>(extradata.size()));
        p.extradata_size = static_cast<int>(extradata.size());
    }
    p.width = width;
    p.height = height;
    p.profile = profile;
    p.level = level;
    p.field_order = static_cast<AVFieldOrder>(field_order);
    p.video_delay = video_delay;
    p.bits_per_coded_sample = coded_bits;
    p.bits_per_raw_sample = raw_bits;
    p.color_range = static_cast<AVColorRange>(range);
    p.color_primaries = static_cast<AVColorPrimaries>(primaries);
    p.color_trc = static_cast<AVColorTransferCharacteristic>(trc);
    p.color_space = static_cast<AVColorSpace>(space);
    p.chroma_location = static_cast<AVChromaLocation>(chroma);
    p.sample_aspect_ratio = AVRational{sar_num, sar_den};
    p.bit_rate = bit_rate;
    stream.packets.resize(packets);
    for (Packet& packet : stream.packets) {
        qint64 pts, dts, duration;
        qint32 flags;
        in >> packet.data >> pts >> dts >> duration >> flags;
        packet.pts = pts;
        packet.dts = dts;
        packet.duration = duration;
        packet.flags = flags;
    }
    // An error in any packet stays in the status, so a file that is cut short fails here. The
    // Stream may then be half filled and is not to be used.
    return in.status() == QDataStream::Ok;
}

// x264's and x265's constant quality, where one is asked for.
std::string crf_param(const Options& options) {
    // The colon at the end lets it stand in front of the next setting: 23 gives "crf=23:", and 0
    // gives nothing, which leaves the choice to the encoder.
    return options.crf ? "crf=" + std::to_string(options.crf) + ':' : std::string();
}

// Encodes the painted frames; `global_header` where the container keeps the
// parameter sets out of the packets. `pass` 1 keeps the encoder's statistics
// in `stats`, from which pass 2 encodes; 0 is the one pass.
bool encode_pass(const Options& options, bool global_header, Stream& made, int pass,
                 std::string& stats) {
    const AVCodec* codec = avcodec_find_encoder_by_name(options.encoder.c_str());
    if (!codec) return false;
    const std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
    if (pass == 1) encoder->flags |= AV_CODEC_FLAG_PASS1;
    if (pass == 2) {
        encoder->flags |= AV_CODEC_FLAG_PASS2;
        // Lent, not copied: the string must outlive the opening of the encoder, after which the
        // pointer is taken back.
        encoder->stats_in = stats.data();
    }
    const bool painted = options.paint || options.moving;
    const bool interlaced = options.fields != Options::Fields::progressive;
    const bool top_first = options.fields == Options::Fields::top_first;
    encoder->width = painted ? options.width : test_video::width;
    encoder->height = painted ? options.height : test_video::height;
    encoder->colorspace = static_cast<AVColorSpace>(options.matrix);
    encoder->color_range = static_cast<AVColorRange>(options.range);
    encoder->color_primaries = static_cast<AVColorPrimaries>(options.primaries);
    encoder->color_trc = static_cast<AVColorTransferCharacteristic>(options.transfer);
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // MPEG-1 and 2 count in frames, as their frame rates are coded.
    const AVRational ms{1, 1000};
    const bool in_frames = options.encoder == "mpeg2video";
    // Times are rounded to the nearest frame: at a rate of 30, frame 2 at 66 ms is 1.98 frames and
    // becomes 2.
    encoder->time_base = in_frames ? AVRational{1, options.rate} : ms;
    encoder->framerate = AVRational{options.rate, 1};
    encoder->gop_size = options.keyframe_interval;
    encoder->max_b_frames = options.b_frames;
    encoder->field_order =
        !interlaced ? AV_FIELD_PROGRESSIVE : (top_first ? AV_FIELD_TT : AV_FIELD_BB);
    // field_order only states the order of the fields; these flags have the encoder code the
    // blocks and the motion by field as well.
    if (interlaced) encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
    if (options.aspect_num) encoder->sample_aspect_ratio = {options.aspect_num, options.aspect_den};
    // An encoder's output can vary with its number of threads, and a recorded stream should match
    // one made again.
    encoder->thread_count = 1;
    // Puts the parameter sets into extradata instead of the keyframe packets. mux() can put them
    // back in front of the keyframes.
    if (global_header) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (options.encoder == "libx264") {
        // Options are only stored until avcodec_open2(), which applies the preset first and
        // x264-params after it. That is how the settings below win over the preset.
        av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
        // ultrafast turns B-frames off; these keep them, with IDR keyframes
        // at exactly the interval asked for.
        std::string params = crf_param(options) + "bframes=" + std::to_string(options.b_frames) +
                             ":keyint=" + std::to_string(options.keyframe_interval) +
                             ":min-keyint=" + std::to_string(options.keyframe_interval) +
                             ":scenecut=0:open-gop=0";
        if (interlaced) params += top_first ? ":interlaced=1:tff=1" : ":interlaced=1:bff=1";
        // The test's own settings come last, since the later of two equal keys counts: "bframes=0"
        // here overrules the bframes above.
        if (!options.codec_params.empty()) params += ':' + options.codec_params;
        av_opt_set(encoder->priv_data, "x264-params", params.c_str(), 0);
    } else if (options.encoder == "libx265") {
        // x265's own default is an open GOP: CRA keyframes with leading
        // pictures (RASL) that refer to the interval before.
        std::string params = crf_param(options) +
                             "log-level=error:bframes=" + std::to_string(options.b_frames) +
                             ":keyint=" + std::to_string(options.keyframe_interval) +
                             ":min-keyint=" + std::to_string(options.keyframe_interval) +
                             ":scenecut=0:frame-threads=1:pools=none";
        if (!options.codec_params.empty()) params += ':' + options.codec_params;
        av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
        av_opt_set(encoder->priv_data, "x265-params", params.c_str(), 0);
    } else if (options.encoder == "libvpx-vp9") {
        // Hidden alt-ref frames, which WebM packs with a shown frame into
        // one superframe.
        encoder->bit_rate = options.crf ? 0 : 200000;
        // Together with a bit rate of 0, crf means constant quality in libvpx. With a rate beside
        // it, it would only limit the quality within that rate.
        if (options.crf) av_opt_set_int(encoder->priv_data, "crf", options.crf, 0);
        av_opt_set(encoder->priv_data, "deadline", "good", 0);
        av_opt_set_int(encoder->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(encoder->priv_data, "auto-alt-ref", 1, 0);
        // An alt-ref frame is built from pictures still to come, so the encoder has to hold some
        // back. Without this lag auto-alt-ref would have no effect, and with it packets come late,
        // many of them only at the flush.
        av_opt_set_int(encoder->priv_data, "lag-in-frames", 16, 0);
    } else if (options.encoder == "libaom-av1") {
        // As for VP9, a rate of 0 makes crf constant quality.
        encoder->bit_rate = options.crf ? 0 : 200000;
        if (options.crf) av_opt_set_int(encoder->priv_data, "crf", options.crf, 0);
        av_opt_set_int(encoder->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(encoder->priv_data, "lag-in-frames", 16, 0);
        av_opt_set_int(encoder->priv_data, "auto-alt-ref", 1, 0);
        av_opt_set_int(encoder->priv_data, "row-mt", 0, 0);
    } else {
        // The moving pictures are larger: the same quality for their size.
        encoder->bit_rate = options.moving
                                ? std::int64_t{400000} * encoder->width * encoder->height /
                                      (test_video::width * test_video::height)
                                : 400000;
    }
    // The later choice wins: 4:2:2 replaces this format but keeps its 10 bits, and RGB for PNG
    // replaces both. It has to be settled before the encoder opens, as the frame's buffers take it
    // over too.
    if (options.ten_bit) encoder->pix_fmt = AV_PIX_FMT_YUV420P10LE;
    if (options.chroma_422) {
        encoder->pix_fmt = options.ten_bit ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_YUV422P;
    }
    // PNG holds RGB only.
    const bool rgb = options.encoder == "png";
    if (rgb) encoder->pix_fmt = AV_PIX_FMT_RGB24;
    const int opened = avcodec_open2(encoder.get(), codec, nullptr);
    // Cleared before the result is looked at, so the borrowed pointer is gone on the failing path
    // as well.
    encoder->stats_in = nullptr;  // read while it opens; the caller's
    if (opened < 0) return false;
    // Only after opening: the encoder writes its header into extradata while it opens.
    if (avcodec_parameters_from_context(made.parameters.get(), encoder.get()) < 0) return false;

    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    frame->format = encoder->pix_fmt;
    frame->width = encoder->width;
    frame->height = encoder->height;
    frame->interlaced_frame = interlaced;
    frame->top_field_first = top_first;
    // Needs the format and size set above, from which it works out the planes and their strides.
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;

    // Takes out every packet that is ready. A frame sent in may give none for a while and then
    // several. EAGAIN means that the encoder wants more input, and EOF that it is empty after the
    // flush; both are a normal end.
    const auto drain = [&]() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            // libaom gives its header (the sequence header) with its first packet.
            std::size_t header_size = 0;
            const std::uint8_t* header =
                av_packet_get_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, &header_size);
            AVCodecParameters& parameters = *made.parameters;
            // A header that came with opening the encoder is kept. One from a packet is copied, as
            // the side data goes when the packet is released.
            if (header && parameters.extradata_size == 0) {
                parameters.extradata = static_cast<std::uint8_t*>(
                    av_mallocz(header_size + AV_INPUT_BUFFER_PADDING_SIZE));
                if (!parameters.extradata) return false;
                std::memcpy(parameters.extradata, header, header_size);
                parameters.extradata_size = static_cast<int>(header_size);
            }
            // Back to milliseconds. For encoders that count in frames the rounding shows: frame 2
            // at a rate of 30 went in as 66 ms and comes out as 67.
            av_packet_rescale_ts(packet.get(), encoder->time_base, ms);
            // The bytes are copied because the one AVPacket is emptied and used again for the
            // next.
            made.packets.push_back(
                {QByteArray(reinterpret_cast<const char*>(packet->data), packet->size), packet->pts,
                 packet->dts, packet->duration, packet->flags});
            av_packet_unref(packet.get());
        }
    };
    for (int n = 0; n < options.frames; ++n) {
        if (painted) {
            // The encoder may still hold the last picture for B-frames or its lookahead. This
            // gives the frame fresh buffers in that case; without it, painting would overwrite a
            // picture waiting to be encoded.
            if (av_frame_make_writable(frame.get()) < 0) return false;
            // Read anew for each frame, as the call above may have exchanged the buffers.
            std::uint8_t* const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
            const int strides[3] = {frame->linesize[0], frame->linesize[1], frame->linesize[2]};
            // paint is not told the frame's number, moving is. If both are given, paint is used;
            // false from either ends the encoding.
            if (!(options.paint ? options.paint(planes, strides)
                                : options.moving(n, planes, strides))) {
                return false;
            }
            frame->pts =
                av_rescale_q(std::int64_t{n} * 1000 / options.rate, ms, encoder->time_base);
            if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || !drain()) return false;
            continue;
        }
        cv::Mat yuv;
        // Frame 0 of the stream is painted_frame(1). The I420 result is a single Mat of h * 3 / 2
        // rows: the luma rows, then U and V packed without gaps.
        cv::cvtColor(test_video::painted_frame(n + 1), yuv,
                     rgb ? cv::COLOR_BGR2RGB : cv::COLOR_BGR2YUV_I420);
        if (av_frame_make_writable(frame.get()) < 0) return false;
        const int w = encoder->width;
        const int h = encoder->height;
        if (rgb) {
            // Copied row by row, since a row of the frame may be padded beyond the picture's
            // width.
            for (int y = 0; y < h; ++y)
                std::memcpy(frame->data[0] + y * frame->linesize[0], yuv.ptr(y), 3 * w);
        } else if (options.ten_bit) {
            fill_ten_bit(*frame, yuv);
        } else {
            for (int y = 0; y < h; ++y)
                std::memcpy(frame->data[0] + y * frame->linesize[0], yuv.ptr(y), w);
            // Row h is the first after the luma. For 64x48, U starts at byte 3072 and takes 32 *
            // 24 = 768 bytes, so V starts at byte 3840.
            const unsigned char* u = yuv.ptr(h);
            const unsigned char* v = u + (w / 2) * (h / 2);
            for (int y = 0; y < h / 2; ++y) {
                std::memcpy(frame->data[1] + y * frame->linesize[1], u + y * (w / 2), w / 2);
                std::memcpy(frame->data[2] + y * frame->linesize[2], v + y * (w / 2), w / 2);
            }
        }
        frame->pts =
            av_rescale_q(options.pts_ms ? options.pts_ms(n) : std::int64_t{n} * 1000 / options.rate,
                         ms, encoder->time_base);
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || !drain()) return false;
    }
    // A null frame tells the encoder that no more will come. Without it the pictures it still
    // holds would be missing from the end of the stream.
    if (avcodec_send_frame(encoder.get(), nullptr) < 0 || !drain()) return false;
    if (pass == 1) {
        // Read after the flush, when the statistics are complete, and copied, because stats_out
        // goes with the encoder's context.
        if (!encoder->stats_out) return false;
        stats = encoder->stats_out;
    }
    return true;
}

bool encode(const Options& options, bool global_header, Stream& made) {
    std::string stats;
    if (options.encoder != "libvpx-vp9") return encode_pass(options, global_header, made, 0, stats);
    // libvpx makes hidden alt-ref frames only in a second pass.
    Stream first;
    // The first pass has a Stream of its own, whose packets are thrown away; only its statistics
    // go on, so `made` holds nothing but the second pass.
    return encode_pass(options, global_header, first, 1, stats) &&
           encode_pass(options, global_header, made, 2, stats);
}

// Writes the stream's packets into the container, each through the test's
// change first.
bool mux(const std::string& file, const Options& options, const Stream& made) {
    AVFormatContext* allocated = nullptr;
    // The container follows from the file name's extension.
    if (avformat_alloc_output_context2(&allocated, nullptr, nullptr, file.c_str()) < 0) {
        return false;
    }
    const std::unique_ptr<AVFormatContext, OutputFree> output(allocated);
    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) return false;
    const AVRational ms{1, 1000};
    // Only a wish: avformat_write_header() may put in a time base that suits the container, so
    // times are converted to stream->time_base when packets are written.
    stream->time_base = ms;
    stream->avg_frame_rate = AVRational{options.rate, 1};
    if (avcodec_parameters_copy(stream->codecpar, made.parameters.get()) < 0) return false;
    // Taken from the encoder's header, before options.header changes the container's copy. A test
    // can so have good sets in the packets and changed ones in the container.
    const QByteArray sets = parameter_sets(*made.parameters);
    if (options.header && !replace_header(*stream->codecpar, options.header)) return false;
    if (options.container_aspect_num) {
        stream->sample_aspect_ratio = {options.container_aspect_num, options.container_aspect_den};
        // Set in both places because libavformat refuses to write the header when the two clearly
        // disagree. The aspect in the encoded pictures stays as it is, so container and stream can
        // contradict each other.
        stream->codecpar->sample_aspect_ratio = stream->sample_aspect_ratio;
    }
    if (options.rotation != 0) {
        // The display matrix is 3x3 integers of 32 bits, hence nine. It has to be there before the
        // header is written.
        std::uint8_t* matrix =
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t));
        if (!matrix) return false;
        av_display_rotation_set(reinterpret_cast<std::int32_t*>(matrix), options.rotation);
    }
    if (avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(output.get(), nullptr) < 0) return false;

    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    for (int n = 0; n < static_cast<int>(made.packets.size()); ++n) {
        const Packet& encoded = made.packets[static_cast<std::size_t>(n)];
        // A copy that shares its bytes until it is changed, so the test's changes do not reach
        // `made`.
        QByteArray data = encoded.data;
        std::int64_t pts = encoded.pts;
        std::int64_t dts = encoded.dts;
        // Comes before options.packet, so a test's change sees the packet with its sets already in
        // front.
        if (options.parameter_sets_in_packets && (encoded.flags & AV_PKT_FLAG_KEY)) {
            // Fails rather than write a file that lacks the sets the test asked for.
            if (sets.isEmpty()) return false;
            data.prepend(sets);
        }
        // A false drops the packet. n counts the encoded packets, dropped ones included, so the
        // numbers of later packets do not shift.
        if (options.packet && !options.packet(n, data, pts, dts)) continue;
        // Allocates padded data and resets the packet's other fields, which is why the times and
        // flags are set after it.
        if (av_new_packet(packet.get(), static_cast<int>(data.size())) < 0) return false;
        std::memcpy(packet->data, data.constData(), static_cast<std::size_t>(data.size()));
        packet->pts = pts;
        packet->dts = dts;
        packet->duration = encoded.duration;
        packet->flags = encoded.flags;
        packet->stream_index = stream->index;
        // If the container chose 1/16000, for instance, 40 ms becomes 640.
        av_packet_rescale_ts(packet.get(), ms, stream->time_base);
        const int wrote = av_interleaved_write_frame(output.get(), packet.get());
        av_packet_unref(packet.get());
        if (wrote < 0) return false;
    }
    // Needed for a usable file: formats such as MP4 write their index here.
    return av_write_trailer(output.get()) >= 0;
}

}  // namespace

bool write(const QString& path, const Options& options) {
    av_log_set_level(AV_LOG_ERROR);
    const std::string file = frame_export::library_path(path);
    // Looked up before any encoding, since the container's flag decides whether the parameter sets
    // stay out of the packets.
    const AVOutputFormat* format = av_guess_format(nullptr, file.c_str(), nullptr);
    if (!format) return false;
    const QString description = described(options);
    // Counted for every video, encoded here or not, so that both sides agree.
    const QString name = stream_name();
    Stream made;
    // FRAME_EXPORT_STREAMS turns the encoder off even where there is one, so recorded streams can
    // be tried on the machine that made them.
    if (avcodec_find_encoder_by_name(options.encoder.c_str()) &&
        qEnvironmentVariableIsEmpty("FRAME_EXPORT_STREAMS")) {
        if (!encode(options, format->flags & AVFMT_GLOBALHEADER, made)) return false;
        const QByteArray record = qgetenv("FRAME_EXPORT_RECORD_STREAMS");
        // Recorded before mux(), so the file holds what the encoder gave, without the test's
        // changes to header or packets.
        if (!record.isEmpty() &&
            !save(made, description, QDir(QString::fromLocal8Bit(record)).filePath(name))) {
            std::cerr << "Could not record the stream in " << record.toStdString() << '\n';
            return false;
        }
    } else {
        const QString folder = handed_over_streams();
        if (folder.isEmpty() || !load(QDir(folder).filePath(name), description, made)) {
            return false;
        }
    }
    // Encoded and loaded streams meet here and get the same changes, so a test sees the same video
    // either way.
    return mux(file, options, made);
}

}  // namespace encoded_video

namespace encoded_video {

// Takes the options by value because it puts its own function in place of options.header; one set
// by the caller is not called. The video is written to the path as well.
QByteArray picture_parameter_set(const QString& path, Options options) {
    // libx264's and libx265's headers: their parameter sets, each after a
    // start code.
    const QByteArray start_code("\0\0\1", 3);
    const bool hevc = options.encoder == "libx265";
    // The type of a NAL unit is in its first byte: HEVC has it in six bits above the lowest, H.264
    // in the low five. 0x44 gives 34 and 0x68 gives 8, the picture parameter sets of the two.
    const auto is_picture_set = [hevc](char header) {
        const auto byte = static_cast<std::uint8_t>(header);
        return hevc ? ((byte >> 1) & 0x3f) == 34 : (byte & 0x1f) == 8;
    };
    QByteArray set;
    // Only reads the header. It runs inside write(), when mux() calls replace_header(), so `set`
    // is filled by the time write() returns.
    options.header = [&](QByteArray& header) {
        for (qsizetype at = header.indexOf(start_code); at >= 0 && at + 3 < header.size();
             at = header.indexOf(start_code, at + 3)) {
            if (!is_picture_set(header[at + 3])) continue;
            // The first picture set is taken, up to the next start code or the end. If that next
            // code has four bytes, its first zero stays with the set: 00 00 01 68 ce 00 00 00 01
            // gives 00 00 01 68 ce 00.
            const qsizetype end = header.indexOf(start_code, at + 3);
            set = header.mid(at, end < 0 ? -1 : end - at);
            return;
        }
    };
    // Empty both when writing fails and when the header has no picture set.
    return write(path, options) ? set : QByteArray();
}

bool filtered_copy(const QString& from, const QString& to, const char* filter) {
    AVFormatContext* opened = nullptr;
    // Frees its context itself when it fails, so the unique_ptr takes over only after success.
    if (avformat_open_input(&opened, frame_export::library_path(from).c_str(), nullptr, nullptr) <
        0) {
        return false;
    }
    const std::unique_ptr<AVFormatContext, InputClose> input(opened);
    // Exactly one stream, because the packets below are all written to stream 0 without a look at
    // where they came from.
    if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams != 1) return false;
    AVStream* in = input->streams[0];

    AVBSFContext* made = nullptr;
    if (av_bsf_list_parse_str(filter, &made) < 0) return false;
    const std::unique_ptr<AVBSFContext, FilterFree> bsf(made);
    // A filter reads its input parameters and time base in av_bsf_init(). The par_out and
    // time_base_out used further down are valid only after that.
    if (avcodec_parameters_copy(bsf->par_in, in->codecpar) < 0) return false;
    bsf->time_base_in = in->time_base;
    if (av_bsf_init(bsf.get()) < 0) return false;

    AVFormatContext* allocated = nullptr;
    const std::string file = frame_export::library_path(to);
    if (avformat_alloc_output_context2(&allocated, nullptr, nullptr, file.c_str()) < 0) {
        return false;
    }
    const std::unique_ptr<AVFormatContext, OutputFree> output(allocated);
    AVStream* out = avformat_new_stream(output.get(), nullptr);
    // From the filter's output, not from the input file, as a filter may rewrite the header too.
    if (!out || avcodec_parameters_copy(out->codecpar, bsf->par_out) < 0) return false;
    // The tag belongs to the source's container. Zero lets the muxer choose its own, where a
    // foreign tag could be refused.
    out->codecpar->codec_tag = 0;
    out->time_base = bsf->time_base_out;
    out->avg_frame_rate = in->avg_frame_rate;
    if (avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(output.get(), nullptr) < 0) {
        return false;
    }
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    // Shares `packet` with the reading loop. That works because av_bsf_send_packet() takes over
    // the contents and leaves the packet blank, ready to receive the filter's output.
    const auto drain = [&] {
        for (;;) {
            const int got = av_bsf_receive_packet(bsf.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            packet->stream_index = 0;
            av_packet_rescale_ts(packet.get(), bsf->time_base_out, out->time_base);
            if (av_interleaved_write_frame(output.get(), packet.get()) < 0) return false;
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (av_bsf_send_packet(bsf.get(), packet.get()) < 0 || !drain()) return false;
    }
    // The null packet marks the end, so a filter that holds packets back gives them up before the
    // trailer.
    if (av_bsf_send_packet(bsf.get(), nullptr) < 0 || !drain()) return false;
    return av_write_trailer(output.get()) >= 0;
}

// Inverts one byte of the file in place; packets and offsets count from 0. The file keeps its
// size, so the container's own index and lengths still fit.
bool damage(const QString& path, int packet, int offset) {
    const std::string file = frame_export::library_path(path);
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return false;
    std::int64_t position = -1;
    const std::unique_ptr<AVPacket, PacketFree> read(av_packet_alloc());
    for (int n = 0; av_read_frame(input, read.get()) >= 0; ++n) {
        // A packet too short for the offset is not found. Reading then goes on to the end,
        // position stays -1 and the result is false, with the file unchanged.
        const bool found = n == packet && offset < read->size;
        // pos is where the packet starts in the file, so this is the right byte where the
        // container stores the packet's bytes as they were read.
        if (found) position = read->pos + offset;
        av_packet_unref(read.get());
        if (found) break;
    }
    // The reader lets go of the file before it is opened for writing.
    avformat_close_input(&input);
    QFile f(path);
    if (position < 0 || !f.open(QIODevice::ReadWrite) || !f.seek(position)) return false;
    char byte = 0;
    // getChar() moves on by one byte, so the position is set again before writing.
    if (!f.getChar(&byte) || !f.seek(position)) return false;
    // Inverting is certain to change the byte, whatever it was: 0x65 becomes 0x9a. Done twice at
    // one place it would restore it.
    return f.putChar(static_cast<char>(~byte));
}

}  // namespace encoded_video

namespace encoded_video {

// Writes the bytes to the path and damages one to three places there. The choices come from the
// caller's generator alone, so the same seed gives the same damage; adding or reordering a draw
// would change it for every seed.
bool damaged_copy(const QByteArray& bytes, const QString& path, int packets, std::mt19937& random) {
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly) || copy.write(bytes) != bytes.size()) return false;
    // Brings the bytes to the file before damage() opens it by its path.
    copy.close();
    const int damages = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < damages; ++k) {
        // Runs from 1 to `packets`, which must be above zero for the remainder. Packet 0 is left
        // out, so the first picture's data stays whole.
        const int packet = 1 + static_cast<int>(random() % static_cast<unsigned>(packets));
        // From 0 to 63, near the start of the packet. The plain remainder gives the same numbers
        // with every standard library, which uniform_int_distribution does not promise.
        const int offset = static_cast<int>(random() % 64);
        damage(path, packet, offset);  // false for a packet shorter than that: none damaged
    }
    return true;
}

}  // namespace encoded_video
