#include "pictures.h"

#include "bits.h"
#include "unit_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <memory>

namespace frame_export::index {
namespace {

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
        // dav1d marks key a frame shown of a key frame's header: one shown
        // at once, or a hidden one shown again, which only a unit before
        // decodes.
        if (unit.hidden_key || unit.shown_key != key) apart_ = false;
        // Each unit one frame shown, as a read from the start counts them:
        // hidden frames (alt-refs) and show_existing_frame counted.
        return unit.shown == 1 ? Refusal::none : Refusal::damaged_packet;
    }

private:
    struct Frames {
        int frames = 0;
        int shown = 0;
        bool starts_with_shown_key = false;
        bool shown_key = false;   // a key frame shown at once
        bool hidden_key = false;  // a key frame not shown, to be shown later
    };

    bool keys_apart() const override { return apart_; }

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
                if (!existing && key) (shown ? unit.shown_key : unit.hidden_key) = true;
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
    bool apart_ = true;
};

}  // namespace

std::unique_ptr<Pictures> av1_pictures(const AVStream& stream, Refusal& opened) {
    auto av1 = std::make_unique<Av1Pictures>();
    opened = av1->open(stream);
    return av1;
}

}  // namespace frame_export::index
