#include "pictures.h"

#include "bits.h"
#include "unit_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <array>
#include <cstdint>
#include <memory>

namespace frame_export::index {
namespace {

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
                    // Kept for the pictures after it, which a decoder started
                    // at a later keyframe decodes without.
                    if (!key) afresh_ = false;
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

    bool keys_start_afresh() const override { return afresh_; }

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
    bool afresh_ = true;
};

}  // namespace

std::unique_ptr<Pictures> hevc_pictures(const AVStream& stream, Refusal& opened) {
    auto hevc = std::make_unique<HevcPictures>();
    opened = hevc->open(stream);
    return hevc;
}

}  // namespace frame_export::index
