#include "pictures.h"

#include "bits.h"
#include "unit_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <memory>

namespace frame_export::index {
namespace {

// What a sequence parameter set says about the slices' headers.
struct Sequence {
    bool known = false;
    int frame_num_bits = 0;  // 4 to 16
    bool colour_planes = false;
    bool frames_only = false;  // frame_mbs_only_flag: no fields, no field macroblocks
    bool gaps = false;         // frame numbers may skip
    bool full_chroma = false;  // 4:4:4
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
            s.full_chroma = chroma == 3;
            if (s.full_chroma) s.colour_planes = sps.bits(1) != 0;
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
    bool full_chroma = false;
    bool parameter_sets = false;  // which a decoder keeps for later pictures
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
                picture.full_chroma = sequence.full_chroma;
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
        if (type == 7 || type == 8) picture.parameter_sets = true;
        data += length;
        left -= length;
    }
    if (slices > 0) picture.refusal = Refusal::none;
    return picture;
}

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
        // libavcodec marks key the IDR pictures and the recovery points its
        // SEI names, which libavformat's parser flags key too. An IDR picture
        // decodes from its own packet and the parameter sets before it; the
        // SEI of other packets holds for their own pictures, but for the
        // build of x264 that wrote them, by which libavcodec decodes 4:4:4
        // from before build 151 (and which only the first packet names).
        if (picture.full_chroma || (!key && (picture.idr || picture.parameter_sets))) {
            apart_ = false;
        }
        // A decoder started at a keyframe sees neither: the parameter sets
        // of the packets before it, nor that first packet's x264 build.
        if (picture.full_chroma || (!key && picture.parameter_sets)) afresh_ = false;
        return Refusal::none;
    }

    bool keys_apart() const override { return apart_; }
    bool keys_start_afresh() const override { return afresh_; }

private:
    static bool slice(std::uint8_t header) {
        const int type = header & 0x1f;
        return type >= 1 && type <= 5;
    }

    UnitReader units_;
    ParameterSets sets_;
    int length_size_ = 4;
    std::uint32_t previous_reference_ = 0;
    bool apart_ = true;
    bool afresh_ = true;
};

}  // namespace

std::unique_ptr<Pictures> h264_pictures(const AVStream& stream, Refusal& opened) {
    auto h264 = std::make_unique<H264Pictures>();
    opened = h264->open(stream);
    return h264;
}

}  // namespace frame_export::index
