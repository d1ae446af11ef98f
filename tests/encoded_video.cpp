#include "encoded_video.h"

#include <QFile>

#include "frame_source.h"
#include "test_video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <opencv2/imgproc.hpp>

#include <cstring>
#include <memory>

namespace encoded_video {

namespace {

struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct OutputFree {
    void operator()(AVFormatContext* f) const {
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
        return QByteArray(reinterpret_cast<const char*>(data), size);
    }
    if (codec.codec_id != AV_CODEC_ID_H264 || size < 7 || data[0] != 1) return units;
    int at = 5;
    for (int kind = 0; kind < 2 && at < size; ++kind) {
        const int count = kind == 0 ? data[at++] & 0x1f : data[at++];
        for (int n = 0; n < count && at + 2 <= size; ++n) {
            const int length = (data[at] << 8) | data[at + 1];
            at += 2;
            if (length > size - at) return {};
            const char prefix[] = {0, 0, static_cast<char>(length >> 8), static_cast<char>(length)};
            units.append(prefix, 4).append(reinterpret_cast<const char*>(data + at), length);
            at += length;
        }
    }
    return units;
}

bool replace_header(AVCodecParameters& codec, const std::function<void(QByteArray&)>& change) {
    QByteArray header(reinterpret_cast<const char*>(codec.extradata), codec.extradata_size);
    change(header);
    auto* data =
        static_cast<std::uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!data) return false;
    std::memcpy(data, header.constData(), header.size());
    av_free(codec.extradata);
    codec.extradata = data;
    codec.extradata_size = static_cast<int>(header.size());
    return true;
}

// An 8-bit I420 picture into a 10-bit frame, each sample times 4.
void fill_ten_bit(AVFrame& frame, const cv::Mat& yuv) {
    const int w = frame.width;
    const int h = frame.height;
    const unsigned char* samples = yuv.ptr(0);
    for (int plane = 0; plane < 3; ++plane) {
        const int pw = plane == 0 ? w : w / 2;
        const int ph = plane == 0 ? h : h / 2;
        for (int y = 0; y < ph; ++y) {
            auto* row =
                reinterpret_cast<std::uint16_t*>(frame.data[plane] + y * frame.linesize[plane]);
            for (int x = 0; x < pw; ++x) row[x] = static_cast<std::uint16_t>(*samples++ << 2);
        }
    }
}

bool prepend(AVPacket& packet, const QByteArray& units) {
    const int size = packet.size;
    if (units.isEmpty() || av_grow_packet(&packet, static_cast<int>(units.size())) < 0)
        return false;
    std::memmove(packet.data + units.size(), packet.data, size);
    std::memcpy(packet.data, units.constData(), units.size());
    return true;
}

}  // namespace

bool has_encoder(const std::string& name) {
    return avcodec_find_encoder_by_name(name.c_str()) != nullptr;
}

bool write(const QString& path, const Options& options) {
    const AVCodec* codec = avcodec_find_encoder_by_name(options.encoder.c_str());
    if (!codec) return false;
    av_log_set_level(AV_LOG_ERROR);
    const std::string file = frame_export::library_path(path);
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, nullptr, nullptr, file.c_str()) < 0) return false;
    const std::unique_ptr<AVFormatContext, OutputFree> output(made);

    const std::unique_ptr<AVCodecContext, CodecFree> encoder(avcodec_alloc_context3(codec));
    encoder->width = test_video::width;
    encoder->height = test_video::height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, 1000};
    encoder->framerate = AVRational{options.rate, 1};
    encoder->gop_size = options.keyframe_interval;
    encoder->max_b_frames = options.b_frames;
    encoder->field_order = AV_FIELD_PROGRESSIVE;
    encoder->thread_count = 1;
    if (output->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (options.encoder == "libx264") {
        av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
        // ultrafast turns B-frames off; these keep them, with IDR keyframes
        // at exactly the interval asked for.
        std::string params = "bframes=" + std::to_string(options.b_frames) +
                             ":keyint=" + std::to_string(options.keyframe_interval) +
                             ":min-keyint=" + std::to_string(options.keyframe_interval) +
                             ":scenecut=0:open-gop=0";
        if (!options.codec_params.empty()) params += ':' + options.codec_params;
        av_opt_set(encoder->priv_data, "x264-params", params.c_str(), 0);
    } else if (options.encoder == "libx265") {
        // x265's own default is an open GOP: CRA keyframes with leading
        // pictures (RASL) that refer to the interval before.
        std::string params = "log-level=error:bframes=" + std::to_string(options.b_frames) +
                             ":keyint=" + std::to_string(options.keyframe_interval) +
                             ":min-keyint=" + std::to_string(options.keyframe_interval) +
                             ":scenecut=0:frame-threads=1:pools=none";
        if (!options.codec_params.empty()) params += ':' + options.codec_params;
        av_opt_set(encoder->priv_data, "preset", "ultrafast", 0);
        av_opt_set(encoder->priv_data, "x265-params", params.c_str(), 0);
    } else if (options.encoder == "libvpx-vp9") {
        // Hidden alt-ref frames, which WebM packs with a shown frame into
        // one superframe.
        encoder->bit_rate = 200000;
        av_opt_set(encoder->priv_data, "deadline", "good", 0);
        av_opt_set_int(encoder->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(encoder->priv_data, "auto-alt-ref", 1, 0);
        av_opt_set_int(encoder->priv_data, "lag-in-frames", 16, 0);
    } else if (options.encoder == "libaom-av1") {
        encoder->bit_rate = 200000;
        av_opt_set_int(encoder->priv_data, "cpu-used", 8, 0);
        av_opt_set_int(encoder->priv_data, "lag-in-frames", 16, 0);
        av_opt_set_int(encoder->priv_data, "auto-alt-ref", 1, 0);
        av_opt_set_int(encoder->priv_data, "row-mt", 0, 0);
    } else {
        encoder->bit_rate = 400000;
    }
    if (options.ten_bit) encoder->pix_fmt = AV_PIX_FMT_YUV420P10LE;
    if (avcodec_open2(encoder.get(), codec, nullptr) < 0) return false;

    AVStream* stream = avformat_new_stream(output.get(), nullptr);
    if (!stream) return false;
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = AVRational{options.rate, 1};
    if (avcodec_parameters_from_context(stream->codecpar, encoder.get()) < 0) return false;
    const QByteArray sets = parameter_sets(*stream->codecpar);
    if (options.header && !replace_header(*stream->codecpar, options.header)) return false;
    if (avio_open(&output->pb, file.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(output.get(), nullptr) < 0) return false;

    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    frame->format = encoder->pix_fmt;
    frame->width = encoder->width;
    frame->height = encoder->height;
    if (av_frame_get_buffer(frame.get(), 0) < 0) return false;

    int packets = 0;
    const auto drain = [&]() {
        for (;;) {
            const int got = avcodec_receive_packet(encoder.get(), packet.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
            if (got < 0) return false;
            packet->stream_index = stream->index;
            if (options.parameter_sets_in_packets && (packet->flags & AV_PKT_FLAG_KEY) &&
                !prepend(*packet, sets)) {
                return false;
            }
            bool keep = true;
            if (options.packet) {
                QByteArray data(reinterpret_cast<const char*>(packet->data), packet->size);
                keep = options.packet(packets, data, packet->pts, packet->dts);
                if (keep && data.size() > packet->size &&
                    av_grow_packet(packet.get(), static_cast<int>(data.size()) - packet->size) <
                        0) {
                    return false;
                }
                if (keep && data.size() <= packet->size) {
                    std::memcpy(packet->data, data.constData(), data.size());
                    packet->size = static_cast<int>(data.size());
                }
            }
            av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
            ++packets;
            const int wrote = keep ? av_interleaved_write_frame(output.get(), packet.get()) : 0;
            av_packet_unref(packet.get());
            if (wrote < 0) return false;
        }
    };
    for (int n = 0; n < options.frames; ++n) {
        cv::Mat yuv;
        cv::cvtColor(test_video::painted_frame(n + 1), yuv, cv::COLOR_BGR2YUV_I420);
        if (av_frame_make_writable(frame.get()) < 0) return false;
        const int w = encoder->width;
        const int h = encoder->height;
        if (options.ten_bit) {
            fill_ten_bit(*frame, yuv);
        } else {
            for (int y = 0; y < h; ++y)
                std::memcpy(frame->data[0] + y * frame->linesize[0], yuv.ptr(y), w);
            const unsigned char* u = yuv.ptr(h);
            const unsigned char* v = u + (w / 2) * (h / 2);
            for (int y = 0; y < h / 2; ++y) {
                std::memcpy(frame->data[1] + y * frame->linesize[1], u + y * (w / 2), w / 2);
                std::memcpy(frame->data[2] + y * frame->linesize[2], v + y * (w / 2), w / 2);
            }
        }
        frame->pts = options.pts_ms ? options.pts_ms(n) : std::int64_t{n} * 1000 / options.rate;
        if (avcodec_send_frame(encoder.get(), frame.get()) < 0 || !drain()) return false;
    }
    if (avcodec_send_frame(encoder.get(), nullptr) < 0 || !drain()) return false;
    return av_write_trailer(output.get()) >= 0;
}

}  // namespace encoded_video

namespace encoded_video {

bool damage(const QString& path, int packet, int offset) {
    const std::string file = frame_export::library_path(path);
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, file.c_str(), nullptr, nullptr) < 0) return false;
    std::int64_t position = -1;
    const std::unique_ptr<AVPacket, PacketFree> read(av_packet_alloc());
    for (int n = 0; av_read_frame(input, read.get()) >= 0; ++n) {
        const bool found = n == packet && offset < read->size;
        if (found) position = read->pos + offset;
        av_packet_unref(read.get());
        if (found) break;
    }
    avformat_close_input(&input);
    QFile f(path);
    if (position < 0 || !f.open(QIODevice::ReadWrite) || !f.seek(position)) return false;
    char byte = 0;
    if (!f.getChar(&byte) || !f.seek(position)) return false;
    return f.putChar(static_cast<char>(~byte));
}

}  // namespace encoded_video
