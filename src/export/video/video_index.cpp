#include "video/video_index.h"

#include "video/index/pictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <string_view>

namespace frame_export {

struct IndexBuilder {
    static void add(VideoIndex& index, double ms, std::int64_t pts, std::int64_t packet, bool key) {
        index.ms_.push_back(ms);
        index.pts_.push_back(pts);
        index.packet_.push_back(packet);
        if (key) index.keys_.push_back(index.frames());
    }
    static void keys_apart(VideoIndex& index, bool apart) { index.keys_apart_ = apart; }
    static void keys_start_afresh(VideoIndex& index, bool afresh) {
        index.keys_start_afresh_ = afresh;
    }
};

std::optional<double> VideoIndex::position_ms(std::int64_t ordinal) const {
    if (ordinal < 1 || ordinal > frames()) return std::nullopt;
    return ms_[ordinal - 1];
}

std::int64_t VideoIndex::ordinal_at(double ms) const {
    const auto found = std::lower_bound(ms_.begin(), ms_.end(), ms);
    if (found == ms_.end() || *found != ms) return 0;
    return found - ms_.begin() + 1;
}

std::optional<std::int64_t> since_start(std::int64_t pts, std::int64_t start) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t least = std::numeric_limits<std::int64_t>::min();
    if (start > 0 ? pts < least + start : pts > most + start) return std::nullopt;
    return pts - start;
}

double ticks_ms(std::int64_t ticks, int num, int den) {
    const double unit = static_cast<double>(num) / den;
    return static_cast<double>(ticks) * unit * 1000;
}

namespace {

struct InputCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// Containers that keep a timestamp and key flag for every sample.
bool indexed_container(std::string_view name) {
    return name == "mov,mp4,m4a,3gp,3g2,mj2" || name == "matroska,webm";
}

// Each codec's conditions live in index/; a codec not listed is refused.
struct Codec {
    AVCodecID id;
    std::unique_ptr<index::Pictures> (*open)(const AVStream&, Refusal&);
};
constexpr Codec codecs[] = {
    {AV_CODEC_ID_H264, index::h264_pictures},
    {AV_CODEC_ID_HEVC, index::hevc_pictures},
    {AV_CODEC_ID_VP9, index::vp9_pictures},
    {AV_CODEC_ID_AV1, index::av1_pictures},
};

struct Packet {
    std::int64_t pts;
    std::int64_t order;
    bool key;
};

// Polled by FFmpeg during every read, in opening the file as in reading it.
int interrupted(void* stop) {
    return stop && static_cast<const std::atomic<bool>*>(stop)->load(std::memory_order_relaxed);
}

IndexResult index_input(AVFormatContext* opened, const char* path, const std::atomic<bool>* stop,
                        const IndexLimits& limits) {
    IndexResult result;
    const auto refuse = [&](Refusal why) {
        result.refusal = why;
        result.index = {};
        return result;
    };
    if (!opened) return result;
    opened->interrupt_callback = {interrupted, const_cast<std::atomic<bool>*>(stop)};
    // On failure avformat_open_input frees the context.
    if (avformat_open_input(&opened, path, nullptr, nullptr) < 0) return result;
    const std::unique_ptr<AVFormatContext, InputCloser> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) return result;
    if (!indexed_container(input->iformat->name)) return refuse(Refusal::container);

    // The run reads the first video stream; a second one leaves doubt.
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

    // H.264 and HEVC in their MP4 forms, VP9 and AV1, whose packets the
    // index pass can look into. AV1's decoder also refuses damaged tile data,
    // which no index sees: a read from the start ends there, where the jump
    // passes by. MPEG-4 Part 2 is left out: a damaged header before the range
    // ends a read from the start there, which no index sees.
    std::unique_ptr<index::Pictures> pictures;
    Refusal opened_codec = Refusal::codec;
    for (const Codec& known : codecs) {
        if (known.id != codec->codec_id) continue;
        pictures = known.open(*stream, opened_codec);
        break;
    }
    if (opened_codec != Refusal::none) return refuse(opened_codec);
    // The sequence parameter sets tell fields apart (frame_mbs_only_flag,
    // interlaced_source_flag); a container that says otherwise leaves doubt.
    if (codec->field_order != AV_FIELD_UNKNOWN && codec->field_order != AV_FIELD_PROGRESSIVE) {
        return refuse(Refusal::interlaced);
    }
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
        if (interrupted(const_cast<std::atomic<bool>*>(stop))) return result;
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
        if (static_cast<std::int64_t>(packets.size()) >= limits.max_packets) {
            return refuse(Refusal::too_many_packets);
        }
        const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
        const Refusal checked = pictures->packet(*packet, key, packets.empty());
        if (checked != Refusal::none) return refuse(checked);
        packets.push_back({packet->pts, static_cast<std::int64_t>(packets.size()), key});
    }
    if (packets.empty()) return result;

    std::sort(packets.begin(), packets.end(),
              [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    // A frame's time from the stream's start, as the decoder gives it.
    double previous = -INFINITY;
    for (std::size_t n = 0; n < packets.size(); ++n) {
        const Packet& p = packets[n];
        if (n > 0 && p.pts == packets[n - 1].pts) return refuse(Refusal::duplicate_timestamp);
        const auto ticks = since_start(p.pts, stream->start_time);
        if (!ticks) return refuse(Refusal::timestamp_range);
        const double ms = ticks_ms(*ticks, stream->time_base.num, stream->time_base.den);
        // Two frames at the same millisecond time cannot be told apart.
        if (!(ms > previous)) return refuse(Refusal::duplicate_timestamp);
        previous = ms;
        IndexBuilder::add(result.index, ms, p.pts, p.order, p.key);
    }
    IndexBuilder::keys_apart(result.index, pictures->keys_apart());
    IndexBuilder::keys_start_afresh(result.index, pictures->keys_start_afresh());
    result.refusal = Refusal::none;
    return result;
}

// Where the index does not fit, the run reads from the first frame.
template <typename Index>
IndexResult without_running_out(Index index) {
    try {
        return index();
    } catch (const std::bad_alloc&) {
        IndexResult result;
        result.refusal = Refusal::no_memory;
        return result;
    }
}

}  // namespace

IndexResult index_video(const std::string& library_path, const std::atomic<bool>* stop,
                        const IndexLimits& limits) {
    return without_running_out(
        [&] { return index_input(avformat_alloc_context(), library_path.c_str(), stop, limits); });
}

IndexResult index_video(AVIOContext* bytes, const IndexLimits& limits) {
    return without_running_out([&] {
        AVFormatContext* opened = avformat_alloc_context();
        if (opened) opened->pb = bytes;
        return index_input(opened, nullptr, nullptr, limits);
    });
}

}  // namespace frame_export
