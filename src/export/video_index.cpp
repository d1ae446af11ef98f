#include "video_index.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <memory>
#include <string_view>

namespace frame_export {

struct IndexBuilder {
    static void add(VideoIndex& index, double seconds, bool zero, std::int64_t packet, bool key) {
        index.ms_.push_back(seconds * 1000);
        index.zero_.push_back(zero);
        index.packet_.push_back(packet);
        if (key) index.keys_.push_back(index.frames());
    }
};

std::optional<double> VideoIndex::position_ms(std::int64_t ordinal) const {
    if (ordinal < 1 || ordinal > frames() || zero_[ordinal - 1]) return std::nullopt;
    return ms_[ordinal - 1];
}

std::int64_t VideoIndex::ordinal_at(double ms) const {
    const auto found = std::lower_bound(ms_.begin(), ms_.end(), ms);
    if (found == ms_.end() || *found != ms) return 0;
    const std::int64_t ordinal = found - ms_.begin() + 1;
    return zero_[ordinal - 1] ? 0 : ordinal;
}

double VideoIndex::seek_target(std::int64_t ordinal, double fps) const {
    // OpenCV numbers a frame by its time at the average rate, counted from
    // the first frame's number.
    const auto number = [&](std::int64_t o) { return std::floor(fps * (ms_[o - 1] / 1000) + 0.5); };
    return std::max(0.0, number(ordinal) - number(1));
}

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Containers that keep a timestamp and key flag for every sample.
bool indexed_container(std::string_view name) {
    return name == "mov,mp4,m4a,3gp,3g2,mj2" || name == "matroska,webm";
}

// An H.264 packet in length-prefixed form: whether its units fill it as
// their lengths say, each with a valid header, and whether one is an IDR
// picture, at which the decoder's state is reset. A decoder refuses a packet
// whose units do not fill it, and a read from the start ends there.
struct Units {
    bool whole = false;
    bool idr = false;
};
Units h264_units(const AVPacket& packet, int length_size) {
    Units units;
    const std::uint8_t* data = packet.data;
    std::int64_t left = packet.size;
    if (left <= 0) return units;
    while (left > 0) {
        if (left <= length_size) return units;
        std::int64_t length = 0;
        for (int n = 0; n < length_size; ++n) length = (length << 8) | data[n];
        data += length_size;
        left -= length_size;
        if (length <= 0 || length > left || (data[0] & 0x80) != 0) return units;
        if ((data[0] & 0x1f) == 5) units.idr = true;
        data += length;
        left -= length;
    }
    units.whole = true;
    return units;
}

struct Packet {
    std::int64_t pts;
    std::int64_t order;
    bool key;
};

}  // namespace

IndexResult index_video(const std::string& library_path, const std::atomic<bool>* stop) {
    IndexResult result;
    const auto refuse = [&](Refusal why) {
        result.refusal = why;
        result.index = {};
        return result;
    };
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, library_path.c_str(), nullptr, nullptr) < 0) return result;
    const std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return result;
    if (!indexed_container(input->iformat->name)) return refuse(Refusal::container);

    // OpenCV reads the first video stream; a second one leaves doubt.
    int video = -1;
    for (unsigned n = 0; n < input->nb_streams; ++n) {
        if (input->streams[n]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        if (video >= 0) return refuse(Refusal::container);
        video = static_cast<int>(n);
    }
    if (video < 0) return result;
    const AVStream* stream = input->streams[video];
    const AVCodecParameters* codec = stream->codecpar;
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return refuse(Refusal::container);

    int length_size = 0;  // of H.264's NAL units
    if (codec->codec_id == AV_CODEC_ID_H264) {
        // Only the MP4 form, whose packets the index pass can look into.
        if (codec->extradata_size < 7 || codec->extradata[0] != 1) return refuse(Refusal::codec);
        length_size = (codec->extradata[4] & 3) + 1;
    } else if (codec->codec_id != AV_CODEC_ID_MPEG4) {
        return refuse(Refusal::codec);
    }
    // Where the container does not tell the field order, the first picture does.
    std::unique_ptr<AVCodecContext, CodecFree> probe;
    if (codec->field_order == AV_FIELD_UNKNOWN) {
        const AVCodec* decoder = avcodec_find_decoder(codec->codec_id);
        probe.reset(decoder ? avcodec_alloc_context3(decoder) : nullptr);
        if (!probe || avcodec_parameters_to_context(probe.get(), codec) < 0) return result;
        probe->thread_count = 1;
        if (avcodec_open2(probe.get(), decoder, nullptr) < 0) return result;
    } else if (codec->field_order != AV_FIELD_PROGRESSIVE) {
        return refuse(Refusal::interlaced);
    }
    const std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
    if (!picture) return result;
    if (stream->start_time == AV_NOPTS_VALUE || stream->time_base.num <= 0 ||
        stream->time_base.den <= 0) {
        return refuse(Refusal::missing_timestamp);
    }

    for (unsigned n = 0; n < input->nb_streams; ++n) {
        if (static_cast<int>(n) != video) input->streams[n]->discard = AVDISCARD_ALL;
    }
    std::vector<Packet> packets;
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet) return result;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) return result;
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF) break;
        if (read < 0) return result;
        const std::unique_ptr<AVPacket, decltype(&av_packet_unref)> unref(packet.get(),
                                                                          av_packet_unref);
        if (packet->stream_index != video) continue;
        if (packet->pts == AV_NOPTS_VALUE) return refuse(Refusal::missing_timestamp);
        if (packet->flags & (AV_PKT_FLAG_CORRUPT | AV_PKT_FLAG_DISCARD)) {
            return refuse(Refusal::flagged_packet);
        }
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (length_size) {
            const Units units = h264_units(*packet, length_size);
            if (!units.whole) return refuse(Refusal::damaged_packet);
            if (key && !units.idr) return refuse(Refusal::unclean_keyframe);
        }
        packets.push_back({packet->pts, static_cast<std::int64_t>(packets.size()), key});
        if (probe && avcodec_send_packet(probe.get(), packet.get()) >= 0 &&
            avcodec_receive_frame(probe.get(), picture.get()) >= 0) {
            if (picture->interlaced_frame) return refuse(Refusal::interlaced);
            probe.reset();
        } else if (probe && packets.size() >= 16) {
            return refuse(Refusal::interlaced);
        }
    }
    if (packets.empty()) return result;
    if (probe) return refuse(Refusal::interlaced);

    std::sort(packets.begin(), packets.end(),
              [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    // OpenCV's position of a frame: its time from the stream's start.
    const double unit = static_cast<double>(stream->time_base.num) / stream->time_base.den;
    double previous = -INFINITY;
    for (std::size_t n = 0; n < packets.size(); ++n) {
        const Packet& p = packets[n];
        if (n > 0 && p.pts == packets[n - 1].pts) return refuse(Refusal::duplicate_timestamp);
        const double seconds = static_cast<double>(p.pts - stream->start_time) * unit;
        // Two frames OpenCV would report at the same position cannot be told apart.
        if (!(seconds * 1000 > previous)) return refuse(Refusal::duplicate_timestamp);
        previous = seconds * 1000;
        IndexBuilder::add(result.index, seconds, p.pts == 0, p.order, p.key);
    }
    result.refusal = Refusal::none;
    return result;
}

}  // namespace frame_export
