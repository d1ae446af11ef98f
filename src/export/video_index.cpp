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

// Exp-Golomb and fixed-width fields of an H.264 unit's header, with the
// bytes that keep start codes out of it removed.
class Bits {
public:
    Bits(const std::uint8_t* data, std::int64_t size) {
        int zeros = 0;
        for (std::int64_t n = 0; n < size && bytes_.size() < 64; ++n) {
            if (zeros >= 2 && data[n] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[n] == 0 ? zeros + 1 : 0;
            bytes_.push_back(data[n]);
        }
    }
    bool failed() const { return failed_; }
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int n = 0; n < count; ++n) {
            if (position_ >= bytes_.size() * 8) {
                failed_ = true;
                return 0;
            }
            value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1);
            ++position_;
        }
        return value;
    }
    std::uint32_t ue() {
        int zeros = 0;
        while (bits(1) == 0 && !failed_) {
            if (++zeros > 31) failed_ = true;
        }
        if (failed_) return 0;
        return ((std::uint32_t{1} << zeros) - 1) + bits(zeros);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// What the stream's parameter sets say about the slices' headers.
struct Parameters {
    int frame_num_bits = 0;
    bool colour_planes = false;
    std::vector<std::uint32_t> pps_ids;
};

// From the MP4 form's header (avcC): false for anything this does not read,
// such as scaling matrices or frame numbers allowed to skip.
bool read_parameters(const std::uint8_t* data, int size, Parameters& out) {
    if (size < 7) return false;
    int at = 6;
    int sps_count = data[5] & 0x1f;
    if (sps_count != 1 || at + 2 > size) return false;
    const int sps_size = (data[at] << 8) | data[at + 1];
    at += 2;
    if (sps_size < 4 || at + sps_size > size) return false;
    Bits sps(data + at + 1, sps_size - 1);
    const std::uint32_t profile = sps.bits(8);
    sps.bits(16);  // constraints, level
    sps.ue();      // its id
    static constexpr std::uint32_t high[] = {100, 110, 122, 244, 44,  83, 86,
                                             118, 128, 138, 139, 134, 135};
    if (std::find(std::begin(high), std::end(high), profile) != std::end(high)) {
        if (sps.ue() == 3) out.colour_planes = sps.bits(1) != 0;
        sps.ue();  // bit depths
        sps.ue();
        sps.bits(1);
        if (sps.bits(1) != 0) return false;  // scaling matrices
    }
    out.frame_num_bits = static_cast<int>(sps.ue()) + 4;
    const std::uint32_t poc_type = sps.ue();
    if (poc_type == 0) {
        sps.ue();
    } else if (poc_type == 1) {
        sps.bits(1);
        sps.ue();
        sps.ue();
        const std::uint32_t cycle = sps.ue();
        if (cycle > 255) return false;
        for (std::uint32_t n = 0; n < cycle; ++n) sps.ue();
    }
    sps.ue();                            // reference frames
    if (sps.bits(1) != 0) return false;  // gaps in frame numbers allowed
    if (sps.failed() || out.frame_num_bits > 16) return false;
    at += sps_size;
    if (at >= size) return false;
    const int pps_count = data[at++];
    for (int n = 0; n < pps_count; ++n) {
        if (at + 2 > size) return false;
        const int pps_size = (data[at] << 8) | data[at + 1];
        at += 2;
        if (pps_size < 2 || at + pps_size > size) return false;
        Bits pps(data + at + 1, pps_size - 1);
        out.pps_ids.push_back(pps.ue());
        if (pps.failed()) return false;
        at += pps_size;
    }
    return !out.pps_ids.empty();
}

// An H.264 packet in length-prefixed form: whether its units fill it as
// their lengths say, each with a valid header, and its picture's header
// reads as the parameter sets and the frame before it say. A decoder
// refuses a packet whose units do not fill it, and one whose header is
// damaged can make it drop or add a frame: a read from the start would then
// end there, or number every later frame otherwise.
struct Picture {
    bool whole = false;
    bool idr = false;
    bool reference = false;
    std::uint32_t frame_num = 0;
};
Picture h264_picture(const AVPacket& packet, int length_size, const Parameters& parameters) {
    Picture picture;
    const std::uint8_t* data = packet.data;
    std::int64_t left = packet.size;
    bool slice = false;
    while (left > 0) {
        if (left <= length_size) return picture;
        std::int64_t length = 0;
        for (int n = 0; n < length_size; ++n) length = (length << 8) | data[n];
        data += length_size;
        left -= length_size;
        if (length <= 0 || length > left || (data[0] & 0x80) != 0) return picture;
        const int type = data[0] & 0x1f;
        if ((type == 1 || type == 5) && !slice) {
            slice = true;
            picture.idr = type == 5;
            picture.reference = (data[0] & 0x60) != 0;
            Bits header(data + 1, length - 1);
            if (header.ue() != 0) return picture;  // the first slice starts the picture
            const std::uint32_t slice_type = header.ue();
            const std::uint32_t pps = header.ue();
            if (parameters.colour_planes) header.bits(2);
            picture.frame_num = header.bits(parameters.frame_num_bits);
            if (header.failed() || slice_type > 9) return picture;
            if (picture.idr && slice_type % 5 != 2 && slice_type % 5 != 4) return picture;
            if (std::find(parameters.pps_ids.begin(), parameters.pps_ids.end(), pps) ==
                parameters.pps_ids.end()) {
                return picture;
            }
        } else if (type == 0 || (type >= 2 && type <= 4) || type > 23) {
            return picture;  // partitions, reserved and unknown units
        }
        data += length;
        left -= length;
    }
    picture.whole = slice;
    return picture;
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

    // H.264 in the MP4 form only, whose packets the index pass can look into.
    // MPEG-4 Part 2 is left out: a damaged header before the range ends a
    // read from the start there, which no index sees.
    if (codec->codec_id != AV_CODEC_ID_H264) return refuse(Refusal::codec);
    if (codec->extradata_size < 7 || codec->extradata[0] != 1) return refuse(Refusal::codec);
    const int length_size = (codec->extradata[4] & 3) + 1;  // of its units
    Parameters parameters;
    if (!read_parameters(codec->extradata, codec->extradata_size, parameters)) {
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
    const std::unique_ptr<AVFrame, FrameFree> decoded(av_frame_alloc());
    if (!decoded) return result;
    if (stream->start_time == AV_NOPTS_VALUE || stream->time_base.num <= 0 ||
        stream->time_base.den <= 0) {
        return refuse(Refusal::missing_timestamp);
    }

    for (unsigned n = 0; n < input->nb_streams; ++n) {
        if (static_cast<int>(n) != video) input->streams[n]->discard = AVDISCARD_ALL;
    }
    std::vector<Packet> packets;
    std::uint32_t previous_reference = 0;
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
        const Picture picture = h264_picture(*packet, length_size, parameters);
        if (!picture.whole) return refuse(Refusal::damaged_packet);
        if (key && !picture.idr) return refuse(Refusal::unclean_keyframe);
        // Frame numbers count the reference pictures, from 0 at each IDR.
        const std::uint32_t expected =
            picture.idr
                ? 0
                : (previous_reference + 1) % (std::uint32_t{1} << parameters.frame_num_bits);
        // A stream that starts between keyframes is left to the decoder's check.
        if (!packets.empty() && picture.frame_num != expected) {
            return refuse(Refusal::damaged_packet);
        }
        if (picture.reference) previous_reference = picture.frame_num;
        packets.push_back({packet->pts, static_cast<std::int64_t>(packets.size()), key});
        if (probe && avcodec_send_packet(probe.get(), packet.get()) >= 0 &&
            avcodec_receive_frame(probe.get(), decoded.get()) >= 0) {
            if (decoded->interlaced_frame) return refuse(Refusal::interlaced);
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
