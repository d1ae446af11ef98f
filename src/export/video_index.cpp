#include "video_index.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace frame_export {

struct IndexBuilder {
    static void add(VideoIndex& index, double ms, std::int64_t pts, std::int64_t packet, bool key) {
        index.ms_.push_back(ms);
        index.pts_.push_back(pts);
        index.packet_.push_back(packet);
        if (key) index.keys_.push_back(index.frames());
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

// Exp-Golomb and fixed-width fields of an H.264 unit's header, with the
// bytes that keep start codes out of it removed.
class Bits {
public:
    // `escaped`: H.264's and HEVC's units, not VP9's frames.
    Bits(const std::uint8_t* data, std::int64_t size, std::size_t most = 64, bool escaped = true) {
        int zeros = 0;
        for (std::int64_t n = 0; n < size && bytes_.size() < most; ++n) {
            if (escaped && zeros >= 2 && data[n] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[n] == 0 ? zeros + 1 : 0;
            bytes_.push_back(data[n]);
        }
    }
    bool failed() const { return failed_; }
    std::size_t position() const { return position_; }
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
    // Only a value no greater than `most`: anything else fails the read.
    std::uint32_t ue(std::uint32_t most) {
        const std::uint32_t value = ue();
        if (value > most) failed_ = true;
        return failed_ ? 0 : value;
    }
    std::int64_t se() {
        const std::uint32_t value = ue();
        return value % 2 != 0 ? (std::int64_t{value} + 1) / 2 : -(std::int64_t{value} / 2);
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

// What a sequence parameter set says about the slices' headers.
struct Sequence {
    bool known = false;
    int frame_num_bits = 0;  // 4 to 16
    bool colour_planes = false;
    bool frames_only = false;  // frame_mbs_only_flag: no fields, no field macroblocks
    bool gaps = false;         // frame numbers may skip
};

// The parameter sets of an H.264 stream, from its header (avcC) and from the
// packets, where they may come anew. libavcodec's own reader (the
// h264_metadata filter) has accepted every unit before this reads it: this
// keeps only the few fields that the frame-number check needs, which no
// public API gives.
struct ParameterSets {
    std::array<Sequence, 32> sequences{};
    std::array<int, 256> pictures{};  // the sequence each names, or -1

    ParameterSets() { pictures.fill(-1); }

    bool read_sequence(const std::uint8_t* unit, std::int64_t size) {
        Bits sps(unit + 1, size - 1, 4096);
        const std::uint32_t profile = sps.bits(8);
        sps.bits(16);  // constraints, level
        const std::uint32_t id = sps.ue(31);
        Sequence s;
        static constexpr std::uint32_t high[] = {100, 110, 122, 244, 44,  83, 86,
                                                 118, 128, 138, 139, 134, 135};
        if (std::find(std::begin(high), std::end(high), profile) != std::end(high)) {
            const std::uint32_t chroma = sps.ue(3);
            if (chroma == 3) s.colour_planes = sps.bits(1) != 0;
            sps.ue(6);  // bit depths
            sps.ue(6);
            sps.bits(1);
            if (sps.bits(1) != 0) {  // scaling matrices
                for (int list = 0; list < (chroma != 3 ? 8 : 12) && !sps.failed(); ++list) {
                    if (sps.bits(1) == 0) continue;
                    std::int64_t last = 8;
                    std::int64_t next = 8;
                    for (int n = 0; n < (list < 6 ? 16 : 64) && !sps.failed(); ++n) {
                        if (next != 0) next = ((last + sps.se()) % 256 + 256) % 256;
                        last = next == 0 ? last : next;
                    }
                }
            }
        }
        // Coded as an unsigned number that only 0 to 12 may be: anything
        // else would make the width of every slice's frame number nonsense.
        s.frame_num_bits = static_cast<int>(sps.ue(12)) + 4;
        const std::uint32_t poc_type = sps.ue(2);
        if (poc_type == 0) {
            sps.ue(12);
        } else if (poc_type == 1) {
            sps.bits(1);
            sps.se();
            sps.se();
            const std::uint32_t cycle = sps.ue(255);
            for (std::uint32_t n = 0; n < cycle && !sps.failed(); ++n) sps.se();
        }
        sps.ue();  // reference frames
        s.gaps = sps.bits(1) != 0;
        sps.ue();  // width and height in macroblocks
        sps.ue();
        s.frames_only = sps.bits(1) != 0;
        if (sps.failed()) return false;
        s.known = true;
        sequences[id] = s;
        return true;
    }

    bool read_picture(const std::uint8_t* unit, std::int64_t size) {
        Bits pps(unit + 1, size - 1);
        const std::uint32_t id = pps.ue(255);
        const std::uint32_t sequence = pps.ue(31);
        if (pps.failed()) return false;
        pictures[id] = static_cast<int>(sequence);
        return true;
    }

    // From the MP4 form's header: its sequence and picture parameter sets.
    bool read_header(const std::uint8_t* data, int size) {
        if (size < 7 || data[0] != 1) return false;
        int at = 5;
        for (int kind = 0; kind < 2; ++kind) {
            const int count = kind == 0 ? data[at++] & 0x1f : data[at++];
            for (int n = 0; n < count; ++n) {
                if (at + 2 > size) return false;
                const int length = (data[at] << 8) | data[at + 1];
                at += 2;
                if (length < 2 || length > size - at) return false;
                const std::uint8_t* unit = data + at;
                if (!(kind == 0 ? read_sequence(unit, length) : read_picture(unit, length))) {
                    return false;
                }
                at += length;
            }
            if (at >= size && kind == 0) return false;
        }
        return true;
    }
};

// An H.264 packet in length-prefixed form, after libavcodec's reader has
// accepted its units: the picture it holds, as its slices say. Every slice
// must belong to one picture: a second picture in one packet, which a
// decoder shows as a frame of its own, would number every later frame
// otherwise.
struct Picture {
    Refusal refusal = Refusal::damaged_packet;
    bool idr = false;
    bool reference = false;
    std::uint32_t frame_num = 0;
    int frame_num_bits = 0;
};
Picture h264_picture(const AVPacket& packet, int length_size, ParameterSets& sets) {
    Picture picture;
    const std::uint8_t* data = packet.data;
    std::int64_t left = packet.size;
    int slices = 0;
    std::uint32_t previous_mb = 0;
    std::uint32_t first_pps = 0;
    while (left > 0) {
        if (left <= length_size) return picture;
        std::int64_t length = 0;
        for (int n = 0; n < length_size; ++n) length = (length << 8) | data[n];
        data += length_size;
        left -= length_size;
        if (length <= 0 || length > left || (data[0] & 0x80) != 0) return picture;
        const int type = data[0] & 0x1f;
        if (type == 1 || type == 5) {
            const bool idr = type == 5;
            const bool reference = (data[0] & 0x60) != 0;
            Bits header(data + 1, length - 1);
            const std::uint32_t first_mb = header.ue();
            const std::uint32_t slice_type = header.ue(9);
            const std::uint32_t pps = header.ue(255);
            if (header.failed()) return picture;
            const int id = sets.pictures[pps];
            if (id < 0 || !sets.sequences[id].known) return picture;
            const Sequence& sequence = sets.sequences[id];
            if (!sequence.frames_only) {
                picture.refusal = Refusal::interlaced;
                return picture;
            }
            if (sequence.gaps) {
                picture.refusal = Refusal::codec;
                return picture;
            }
            if (sequence.colour_planes) header.bits(2);
            const std::uint32_t frame_num = header.bits(sequence.frame_num_bits);
            if (header.failed()) return picture;
            if (idr && slice_type % 5 != 2 && slice_type % 5 != 4) return picture;
            if (slices == 0) {
                // The first slice starts the picture.
                if (first_mb != 0) return picture;
                picture.idr = idr;
                picture.reference = reference;
                picture.frame_num = frame_num;
                picture.frame_num_bits = sequence.frame_num_bits;
                first_pps = pps;
            } else if (first_mb <= previous_mb || idr != picture.idr ||
                       reference != picture.reference || frame_num != picture.frame_num ||
                       pps != first_pps) {
                // Another picture, or slices out of order.
                return picture;
            }
            previous_mb = first_mb;
            ++slices;
        } else if (type == 7) {
            if (!sets.read_sequence(data, length)) return picture;
        } else if (type == 8) {
            if (!sets.read_picture(data, length)) return picture;
        } else if (type < 6 || (type > 13 && type != 19)) {
            return picture;  // partitions, extensions, reserved and unknown units
        }
        data += length;
        left -= length;
    }
    if (slices > 0) picture.refusal = Refusal::none;
    return picture;
}

// libavcodec's own reading of every unit of a packet: h264_metadata and
// hevc_metadata, which change nothing with no options, parse each unit's
// header as the decoder's reader does, and fail where one does not parse.
// Enough for a slice's header: reference lists, weights and entry points.
constexpr std::int64_t kept_bytes = 1024;

class UnitReader {
public:
    bool open(const AVStream& stream, const char* name) {
        const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
        if (!filter || av_bsf_alloc(filter, &bsf_) < 0) return false;
        if (avcodec_parameters_copy(bsf_->par_in, stream.codecpar) < 0) return false;
        bsf_->time_base_in = stream.time_base;
        return av_bsf_init(bsf_) >= 0 && (in_ = av_packet_alloc()) && (out_ = av_packet_alloc());
    }
    ~UnitReader() {
        av_packet_free(&in_);
        av_packet_free(&out_);
        av_bsf_free(&bsf_);
    }
    bool accepts(const AVPacket& packet) {
        if (av_packet_ref(in_, &packet) < 0) return false;
        return filter();
    }

    // The same for the headers of a packet of length-prefixed units: each
    // slice cut to its first `kept` bytes, where its header lies. The reader
    // copies and unescapes every byte it is given, which for whole slices
    // would cost a sizeable part of decoding them; a header longer than that
    // fails, and the run reads from the first frame.
    bool accepts_headers(const AVPacket& packet, int length_size, bool (*slice)(std::uint8_t),
                         std::int64_t kept) {
        std::int64_t size = 0;
        for (std::int64_t at = 0; at + length_size <= packet.size;) {
            std::int64_t length = 0;
            for (int n = 0; n < length_size; ++n) length = (length << 8) | packet.data[at + n];
            at += length_size;
            if (length <= 0 || length > packet.size - at) return false;
            size += length_size + (slice(packet.data[at]) ? std::min(length, kept) : length);
            at += length;
        }
        if (size > std::numeric_limits<int>::max() ||
            av_new_packet(in_, static_cast<int>(size)) < 0) {
            return false;
        }
        if (av_packet_copy_props(in_, &packet) < 0) {
            av_packet_unref(in_);
            return false;
        }
        std::uint8_t* out = in_->data;
        for (std::int64_t at = 0; at + length_size <= packet.size;) {
            std::int64_t length = 0;
            for (int n = 0; n < length_size; ++n) length = (length << 8) | packet.data[at + n];
            at += length_size;
            const std::int64_t cut = slice(packet.data[at]) ? std::min(length, kept) : length;
            for (int n = length_size - 1; n >= 0; --n)
                *out++ = static_cast<std::uint8_t>(cut >> (8 * n));
            std::memcpy(out, packet.data + at, static_cast<std::size_t>(cut));
            out += cut;
            at += length;
        }
        return filter();
    }

private:
    bool filter() {
        if (av_bsf_send_packet(bsf_, in_) < 0) {
            av_packet_unref(in_);
            return false;
        }
        for (;;) {
            const int got = av_bsf_receive_packet(bsf_, out_);
            if (got == AVERROR(EAGAIN)) return true;
            if (got < 0) return false;
            av_packet_unref(out_);
        }
    }

    AVBSFContext* bsf_ = nullptr;
    AVPacket* in_ = nullptr;
    AVPacket* out_ = nullptr;
};

// A codec's packets as the index pass checks them: each must give one frame
// in a read from the start, and a decoder must be able to start at each
// keyframe after a seek.
class Pictures {
public:
    virtual ~Pictures() = default;
    virtual Refusal packet(const AVPacket& packet, bool key, bool first) = 0;
};

class H264Pictures final : public Pictures {
public:
    Refusal open(const AVStream& stream) {
        const AVCodecParameters& codec = *stream.codecpar;
        // The MP4 form only, whose units have lengths.
        if (codec.extradata_size < 7 || codec.extradata[0] != 1) return Refusal::codec;
        length_size_ = (codec.extradata[4] & 3) + 1;
        if (!units_.open(stream, "h264_metadata") ||
            !sets_.read_header(codec.extradata, codec.extradata_size)) {
            return Refusal::codec;
        }
        return Refusal::none;
    }
    Refusal packet(const AVPacket& packet, bool key, bool first) override {
        if (!units_.accepts_headers(packet, length_size_, slice, kept_bytes)) {
            return Refusal::damaged_packet;
        }
        const Picture picture = h264_picture(packet, length_size_, sets_);
        if (picture.refusal != Refusal::none) return picture.refusal;
        if (key && !picture.idr) return Refusal::unclean_keyframe;
        // Frame numbers count the reference pictures, from 0 at each IDR:
        // libavcodec's reader checks each against its width, not the
        // sequence, which shows a picture lost or added.
        const std::uint32_t expected =
            picture.idr ? 0
                        : (previous_reference_ + 1) % (std::uint32_t{1} << picture.frame_num_bits);
        // A stream that starts between keyframes is left to the decoder's check.
        if (!first && picture.frame_num != expected) return Refusal::damaged_packet;
        if (picture.reference) previous_reference_ = picture.frame_num;
        return Refusal::none;
    }

private:
    static bool slice(std::uint8_t header) {
        const int type = header & 0x1f;
        return type >= 1 && type <= 5;
    }

    UnitReader units_;
    ParameterSets sets_;
    int length_size_ = 4;
    std::uint32_t previous_reference_ = 0;
};

// HEVC in its MP4 form (hvcC; hvc1 or hev1, whose packets may carry the
// parameter sets anew). libavcodec's reader (hevc_metadata) has accepted
// every unit before this reads the few bits that decide whether a read from
// the start shows every picture, which no public API gives.
class HevcPictures final : public Pictures {
public:
    Refusal open(const AVStream& stream) {
        const AVCodecParameters& codec = *stream.codecpar;
        const std::uint8_t* data = codec.extradata;
        const int size = codec.extradata_size;
        if (size < 23 || data[0] != 1) return Refusal::codec;
        length_size_ = (data[21] & 3) + 1;
        if (!units_.open(stream, "hevc_metadata")) return Refusal::codec;
        sequences_.fill(-1);
        pictures_.fill(-1);
        int at = 23;
        for (int array = 0; array < data[22]; ++array) {
            if (at + 3 > size) return Refusal::codec;
            const int count = (data[at + 1] << 8) | data[at + 2];
            at += 3;
            for (int n = 0; n < count; ++n) {
                if (at + 2 > size) return Refusal::codec;
                const int length = (data[at] << 8) | data[at + 1];
                at += 2;
                if (length < 3 || length > size - at) return Refusal::codec;
                if (parameter_set(data + at, length) != Refusal::none) return Refusal::codec;
                at += length;
            }
        }
        return Refusal::none;
    }

    Refusal packet(const AVPacket& packet, bool key, bool first) override {
        if (!units_.accepts_headers(packet, length_size_, slice, kept_bytes)) {
            return Refusal::damaged_packet;
        }
        const std::uint8_t* data = packet.data;
        std::int64_t left = packet.size;
        int slices = 0;
        int type = -1;
        while (left > 0) {
            if (left <= length_size_) return Refusal::damaged_packet;
            std::int64_t length = 0;
            for (int n = 0; n < length_size_; ++n) length = (length << 8) | data[n];
            data += length_size_;
            left -= length_size_;
            if (length < 2 || length > left || (data[0] & 0x80) != 0 || (data[1] & 7) == 0) {
                return Refusal::damaged_packet;
            }
            const int unit = (data[0] >> 1) & 0x3f;
            const int layer = ((data[0] & 1) << 5) | (data[1] >> 3);
            // Units of other layers are not decoded: they change nothing.
            if (layer == 0) {
                if (unit <= 9 || (unit >= 16 && unit <= 21)) {
                    Bits header(data + 2, length - 2);
                    const bool first_in_picture = header.bits(1) != 0;
                    const bool prior_pictures_dropped = unit >= 16 && header.bits(1) != 0;
                    const std::uint32_t pps = header.ue(63);
                    if (header.failed() || pictures_[pps] < 0) return Refusal::damaged_packet;
                    if (output_flag_[pps]) return Refusal::codec;  // pictures that are not shown
                    if (interlaced_[static_cast<std::size_t>(pictures_[pps])]) {
                        return Refusal::interlaced;
                    }
                    // One picture a packet, its slices all of one type.
                    if (first_in_picture != (slices == 0) || (slices > 0 && unit != type)) {
                        return Refusal::damaged_packet;
                    }
                    // A picture that drops those not yet shown, after the first.
                    if (prior_pictures_dropped && !first) return Refusal::codec;
                    type = unit;
                    ++slices;
                } else if (unit >= 32 && unit <= 34) {
                    const Refusal read = parameter_set(data, length);
                    if (read != Refusal::none) return read;
                } else if (unit == 36 || unit == 37 || (unit >= 10 && unit <= 31)) {
                    // The end of a sequence makes the next CRA drop its leading
                    // pictures in a read from the start too; reserved kinds of
                    // pictures are not decoded.
                    return Refusal::codec;
                }
            }
            data += length;
            left -= length;
        }
        if (slices == 0) return Refusal::damaged_packet;
        const bool irap = type >= 16;
        // A decoder drops the leading pictures (RASL) after a BLA, and after
        // a CRA it starts at: in a read from the start too, where the stream
        // starts with one or was spliced. Those after a CRA it did not start
        // at are shown there, and dropped after the jump only where they lie
        // before the range.
        if (type >= 16 && type <= 18) return Refusal::unclean_keyframe;
        if (key && !irap) return Refusal::unclean_keyframe;
        if (irap) first_irap_is_cra_ = first && type == 21;
        if (type == 8 || type == 9) {
            if (first || first_irap_is_cra_) return Refusal::unclean_keyframe;
        }
        if (irap && !first) first_irap_is_cra_ = false;
        return Refusal::none;
    }

private:
    static bool slice(std::uint8_t header) { return ((header >> 1) & 0x3f) < 32; }

    // Of a VPS, SPS or PPS: what the checks of the pictures need.
    Refusal parameter_set(const std::uint8_t* unit, std::int64_t size) {
        const int type = (unit[0] >> 1) & 0x3f;
        Bits bits(unit + 2, size - 2, 256);
        if (type == 33) {
            bits.bits(4);  // its VPS
            const std::uint32_t sub_layers = bits.bits(3);
            bits.bits(1);
            // profile_tier_level: the general part, then the sub-layers'.
            bits.bits(8);
            bits.bits(32);
            bits.bits(1);  // progressive_source_flag
            const bool interlaced = bits.bits(1) != 0;
            bits.bits(30);
            bits.bits(16);
            bits.bits(8);  // level
            std::array<bool, 8> profile{};
            std::array<bool, 8> level{};
            for (std::uint32_t n = 0; n < sub_layers; ++n) {
                profile[n] = bits.bits(1) != 0;
                level[n] = bits.bits(1) != 0;
            }
            if (sub_layers > 0) {
                for (std::uint32_t n = sub_layers; n < 8; ++n) bits.bits(2);
            }
            for (std::uint32_t n = 0; n < sub_layers; ++n) {
                if (profile[n]) {
                    bits.bits(32);
                    bits.bits(32);
                    bits.bits(24);
                }
                if (level[n]) bits.bits(8);
            }
            const std::uint32_t id = bits.ue(15);
            if (bits.failed() || sub_layers > 6) return Refusal::codec;
            sequences_[id] = 1;
            interlaced_[id] = interlaced;
        } else if (type == 34) {
            const std::uint32_t id = bits.ue(63);
            const std::uint32_t sequence = bits.ue(15);
            bits.bits(1);  // dependent slice segments
            const bool output_flag = bits.bits(1) != 0;
            if (bits.failed() || sequences_[sequence] < 0) return Refusal::codec;
            pictures_[id] = static_cast<int>(sequence);
            output_flag_[id] = output_flag;
        }
        return Refusal::none;
    }

    UnitReader units_;
    int length_size_ = 4;
    std::array<int, 16> sequences_{};
    std::array<bool, 16> interlaced_{};
    std::array<int, 64> pictures_{};  // the SPS each names, or -1
    std::array<bool, 64> output_flag_{};
    bool first_irap_is_cra_ = false;  // the latest IRAP is the stream's first, a CRA
};

// VP9, whose packets hold one frame, or in WebM a superframe: hidden frames
// (alt-refs) packed with the one frame shown. libavcodec's reader
// (vp9_metadata) has accepted every frame's header; this counts the frames
// shown, which no public API does for a packet that is not a superframe.
class Vp9Pictures final : public Pictures {
public:
    Refusal open(const AVStream& stream) {
        return units_.open(stream, "vp9_metadata") ? Refusal::none : Refusal::codec;
    }

    Refusal packet(const AVPacket& packet, bool key, bool) override {
        if (!units_.accepts(packet)) return Refusal::damaged_packet;
        const std::uint8_t* data = packet.data;
        const int size = packet.size;
        if (size <= 0) return Refusal::damaged_packet;
        std::array<int, 8> sizes{size};
        int frames = 1;
        const std::uint8_t marker = data[size - 1];
        if ((marker & 0xe0) == 0xc0) {
            const int bytes = ((marker >> 3) & 3) + 1;
            frames = (marker & 7) + 1;
            const int index = 2 + frames * bytes;
            // Without the same byte before it, a frame's last byte.
            if (size < index || data[size - index] != marker) frames = 1;
        }
        if (frames > 1) {
            const int bytes = ((marker >> 3) & 3) + 1;
            const int index = 2 + frames * bytes;
            std::int64_t total = 0;
            for (int n = 0; n < frames; ++n) {
                sizes[n] = 0;
                for (int b = 0; b < bytes; ++b) {
                    sizes[n] |= data[size - index + 1 + n * bytes + b] << (8 * b);
                }
                if (sizes[n] <= 0) return Refusal::damaged_packet;
                total += sizes[n];
            }
            if (total != size - index) return Refusal::damaged_packet;
        }
        int shown = 0;
        for (int n = 0, at = 0; n < frames; at += sizes[n++]) {
            const Frame frame = read_frame(data + at, sizes[n]);
            if (!frame.whole) return Refusal::damaged_packet;
            // A decoder starts at a packet whose first frame is a key frame,
            // which replaces every reference.
            if (key && n == 0 && !frame.key) return Refusal::unclean_keyframe;
            shown += frame.shown ? 1 : 0;
        }
        // Each packet one frame shown, as a read from the start counts them.
        return shown == 1 ? Refusal::none : Refusal::damaged_packet;
    }

private:
    struct Frame {
        bool whole = false;
        bool key = false;
        bool shown = false;
    };

    // A frame's uncompressed header, to where its compressed header and
    // tiles start, whose sizes and marker bits the decoder checks before it
    // decodes anything: a frame that fails them is refused, and a read from
    // the start ends there.
    Frame read_frame(const std::uint8_t* data, int size) {
        Frame frame;
        Bits bits(data, size, 256, false);    // the uncompressed header is far shorter
        if (bits.bits(2) != 2) return frame;  // frame_marker
        const std::uint32_t low = bits.bits(1);
        const std::uint32_t profile = low | bits.bits(1) << 1;
        if (profile == 3 && bits.bits(1) != 0) return frame;
        if (bits.bits(1) != 0) {  // show_existing_frame
            bits.bits(3);
            frame.whole = !bits.failed();
            frame.shown = true;
            return frame;
        }
        frame.key = bits.bits(1) == 0;
        frame.shown = bits.bits(1) != 0;
        const bool error_resilient = bits.bits(1) != 0;
        std::uint32_t refresh = 0;
        int width = 0;
        int height = 0;
        const auto frame_size = [&] {
            width = static_cast<int>(bits.bits(16)) + 1;
            height = static_cast<int>(bits.bits(16)) + 1;
        };
        const auto render_size = [&] {
            if (bits.bits(1) != 0) bits.bits(32);
        };
        const auto colour = [&] {
            if (profile >= 2) bits.bits(1);
            if (bits.bits(3) != 7) {  // not sRGB
                bits.bits(1);
                if (profile == 1 || profile == 3) bits.bits(3);
            } else if (profile == 1 || profile == 3) {
                bits.bits(1);
            }
        };
        if (frame.key) {
            if (bits.bits(24) != 0x498342) return frame;
            colour();
            frame_size();
            render_size();
            refresh = 0xff;
        } else {
            const bool intra_only = !frame.shown && bits.bits(1) != 0;
            if (!error_resilient) bits.bits(2);  // reset_frame_context
            if (intra_only) {
                if (bits.bits(24) != 0x498342) return frame;
                if (profile > 0) colour();
                refresh = bits.bits(8);
                frame_size();
                render_size();
            } else {
                refresh = bits.bits(8);
                std::array<std::uint32_t, 3> refs{};
                for (auto& ref : refs) {
                    ref = bits.bits(3);
                    bits.bits(1);
                }
                bool found = false;
                for (const std::uint32_t ref : refs) {
                    if (bits.bits(1) != 0) {
                        width = sizes_[ref].first;
                        height = sizes_[ref].second;
                        found = true;
                        break;
                    }
                }
                if (!found) frame_size();
                render_size();
                bits.bits(1);                         // allow_high_precision_mv
                if (bits.bits(1) == 0) bits.bits(2);  // interp_filter
            }
        }
        if (!error_resilient) bits.bits(2);
        bits.bits(2);  // frame_context_idx
        // Loop filter.
        bits.bits(9);
        if (bits.bits(1) != 0 && bits.bits(1) != 0) {
            for (int n = 0; n < 6; ++n) {
                if (bits.bits(1) != 0) bits.bits(7);
            }
        }
        // Quantisation.
        bits.bits(8);
        for (int n = 0; n < 3; ++n) {
            if (bits.bits(1) != 0) bits.bits(5);
        }
        // Segmentation.
        if (bits.bits(1) != 0) {
            if (bits.bits(1) != 0) {
                for (int n = 0; n < 7; ++n) {
                    if (bits.bits(1) != 0) bits.bits(8);
                }
                if (bits.bits(1) != 0) {
                    for (int n = 0; n < 3; ++n) {
                        if (bits.bits(1) != 0) bits.bits(8);
                    }
                }
            }
            if (bits.bits(1) != 0) {
                bits.bits(1);
                static constexpr int feature_bits[] = {8, 6, 2, 0};
                static constexpr int feature_signed[] = {1, 1, 0, 0};
                for (int segment = 0; segment < 8; ++segment) {
                    for (int f = 0; f < 4; ++f) {
                        if (bits.bits(1) != 0) bits.bits(feature_bits[f] + feature_signed[f]);
                    }
                }
            }
        }
        if (width <= 0 || height <= 0 || bits.failed()) return frame;
        // Tiles.
        const int sb64_cols = (((width + 7) >> 3) + 7) >> 3;
        int min_log2 = 0;
        while ((64 << min_log2) < sb64_cols) ++min_log2;
        int max_log2 = 1;
        while ((sb64_cols >> max_log2) >= 4) ++max_log2;
        --max_log2;
        int cols_log2 = min_log2;
        while (cols_log2 < max_log2 && bits.bits(1) != 0) ++cols_log2;
        int rows_log2 = static_cast<int>(bits.bits(1));
        if (rows_log2 != 0) rows_log2 += static_cast<int>(bits.bits(1));
        const std::int64_t compressed = bits.bits(16);
        if (bits.failed()) return frame;
        std::int64_t at = static_cast<std::int64_t>((bits.position() + 7) / 8);
        // The compressed header, then every tile but the last with its size.
        if (compressed == 0 || compressed > size - at || data[at] >= 128) return frame;
        at += compressed;
        const int tiles = (1 << cols_log2) << rows_log2;
        for (int tile = 0; tile < tiles; ++tile) {
            std::int64_t length = size - at;
            if (tile + 1 < tiles) {
                if (size - at < 4) return frame;
                length = (std::int64_t{data[at]} << 24) | (data[at + 1] << 16) |
                         (data[at + 2] << 8) | data[at + 3];
                at += 4;
            }
            if (length <= 0 || length > size - at || data[at] >= 128) return frame;
            at += length;
        }
        for (int slot = 0; slot < 8; ++slot) {
            if (refresh & (1u << slot)) sizes_[slot] = {width, height};
        }
        frame.whole = true;
        return frame;
    }

    UnitReader units_;
    std::array<std::pair<int, int>, 8> sizes_{};  // of the frames in the reference slots
};

// AV1 temporal units as MP4 and Matroska store them: OBUs, each with its
// size. libavcodec's reader (av1_metadata) has parsed every OBU's header and
// every frame header as the decoder's reader does; this counts the frames a
// unit shows, which no public API does.
class Av1Pictures final : public Pictures {
public:
    Refusal open(const AVStream& stream) {
        if (!units_.open(stream, "av1_metadata")) return Refusal::codec;
        // av1C: four bytes, then the sequence header among its OBUs.
        const AVCodecParameters& codec = *stream.codecpar;
        if (codec.extradata_size > 4 && (codec.extradata[0] & 0x80) != 0) {
            Frames configuration;
            if (read(codec.extradata + 4, codec.extradata_size - 4, configuration) !=
                    Refusal::none ||
                configuration.frames != 0) {
                return Refusal::codec;
            }
        }
        return Refusal::none;
    }

    Refusal packet(const AVPacket& packet, bool key, bool) override {
        if (!units_.accepts(packet)) return Refusal::damaged_packet;
        Frames unit;
        const Refusal read_unit = read(packet.data, packet.size, unit);
        if (read_unit != Refusal::none) return read_unit;
        // A decoder starts at a unit whose first frame is a key frame shown
        // at once, which replaces every reference.
        if (key && !unit.starts_with_shown_key) return Refusal::unclean_keyframe;
        // Each unit one frame shown, as a read from the start counts them:
        // hidden frames (alt-refs) and show_existing_frame counted.
        return unit.shown == 1 ? Refusal::none : Refusal::damaged_packet;
    }

private:
    struct Frames {
        int frames = 0;
        int shown = 0;
        bool starts_with_shown_key = false;
    };

    Refusal read(const std::uint8_t* data, std::int64_t size, Frames& unit) {
        bool awaiting_tiles = false;  // a frame header whose tiles have not come
        for (std::int64_t at = 0; at < size;) {
            const std::uint8_t header = data[at++];
            if ((header & 0x80) != 0) return Refusal::damaged_packet;
            const int type = (header >> 3) & 0xf;
            // Layers: a decoder shows the frames of one operating point, not all.
            if ((header & 4) != 0) return Refusal::codec;
            std::int64_t length = size - at;
            if ((header & 2) != 0) {  // its size follows, in LEB128
                length = 0;
                for (int n = 0;; ++n) {
                    if (at >= size || n == 8) return Refusal::damaged_packet;
                    const std::uint8_t byte = data[at++];
                    length |= std::int64_t{byte & 0x7f} << (7 * n);
                    if ((byte & 0x80) == 0) break;
                }
            }
            if (length > size - at) return Refusal::damaged_packet;
            const std::uint8_t* payload = data + at;
            at += length;
            if (type == 1) {  // sequence header
                Bits bits(payload, length, 1, false);
                bits.bits(3);  // seq_profile
                bits.bits(1);  // still_picture
                reduced_still_picture_ = bits.bits(1) != 0;
                if (bits.failed()) return Refusal::damaged_packet;
                sequence_known_ = true;
            } else if (type == 3 || type == 6) {  // a frame's header, alone or with its tiles
                if (awaiting_tiles || !sequence_known_) return Refusal::damaged_packet;
                bool existing = false;
                bool key = true;
                bool shown = true;
                if (!reduced_still_picture_) {
                    Bits bits(payload, length, 1, false);
                    existing = bits.bits(1) != 0;  // show_existing_frame
                    if (!existing) {
                        key = bits.bits(2) == 0;  // KEY_FRAME
                        shown = bits.bits(1) != 0;
                    }
                    if (bits.failed()) return Refusal::damaged_packet;
                }
                if (unit.frames == 0) unit.starts_with_shown_key = !existing && key && shown;
                ++unit.frames;
                unit.shown += existing || shown ? 1 : 0;
                awaiting_tiles = type == 3 && !existing;
            } else if (type == 4) {  // tile group
                if (unit.frames == 0) return Refusal::damaged_packet;
                awaiting_tiles = false;
            } else if (type == 8) {
                return Refusal::codec;  // a tile list: tiles decoded apart, not frames
            }
            // Temporal delimiters, redundant frame headers, metadata, padding
            // and reserved kinds change no frame.
        }
        return awaiting_tiles ? Refusal::damaged_packet : Refusal::none;
    }

    UnitReader units_;
    bool sequence_known_ = false;
    bool reduced_still_picture_ = false;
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
    std::unique_ptr<Pictures> pictures;
    Refusal opened_codec = Refusal::codec;
    if (codec->codec_id == AV_CODEC_ID_H264) {
        auto h264 = std::make_unique<H264Pictures>();
        opened_codec = h264->open(*stream);
        pictures = std::move(h264);
    } else if (codec->codec_id == AV_CODEC_ID_HEVC) {
        auto hevc = std::make_unique<HevcPictures>();
        opened_codec = hevc->open(*stream);
        pictures = std::move(hevc);
    } else if (codec->codec_id == AV_CODEC_ID_VP9) {
        auto vp9 = std::make_unique<Vp9Pictures>();
        opened_codec = vp9->open(*stream);
        pictures = std::move(vp9);
    } else if (codec->codec_id == AV_CODEC_ID_AV1) {
        auto av1 = std::make_unique<Av1Pictures>();
        opened_codec = av1->open(*stream);
        pictures = std::move(av1);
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
